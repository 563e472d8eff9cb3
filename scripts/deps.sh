#!/usr/bin/env bash
# Makes sure the Debian packages that a task needs are installed.
#   scripts/deps.sh build|test|fuzz|package
# As root, missing packages are installed with apt-get; otherwise the script
# prints the one command that installs them and fails.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config)
test_packages=(libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev libasound2 sox util-linux mount screen tmux)
fuzz_packages=(clang libclang-rt-14-dev)
package_packages=(dpkg-dev debhelper lintian git)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  fuzz) wanted=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh build|test|fuzz|package" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
