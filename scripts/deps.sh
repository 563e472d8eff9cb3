#!/usr/bin/env bash
# Makes sure the Debian packages that one or more tasks need are installed.
#   scripts/deps.sh build|test|lint|fuzz|tsan|coverage|package ...    e.g. scripts/deps.sh test lint
# As root, missing packages are installed with apt-get; otherwise the script
# prints the command that installs them (as root, or through sudo) and fails.
# A package that another one provides counts as installed (libasound2t64 for
# libasound2), and apt is asked for the name the release has.
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"

build_packages=(cmake ninja-build g++ pkg-config)
test_packages=(libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev libasound2 sox util-linux mount screen tmux mandoc zsh ncurses-term)
# clang-format and clang-tidy of one release: the layout and the checks are pinned to it.
lint_packages=(clang-format-14 clang-tidy-14)
fuzz_packages=(clang libclang-rt-14-dev libvterm-dev)
package_packages=(dpkg-dev debhelper lintian git)
# clang's source-based coverage and the tools that read it.
coverage_packages=(clang llvm-14)
# g++'s ThreadSanitizer runtime.
tsan_packages=(libtsan2)

wanted=("${build_packages[@]}")
for task in "${@:-build}"; do
  case "$task" in
    build) ;;
    test) wanted+=("${test_packages[@]}") ;;
    lint) wanted+=("${lint_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    tsan) wanted+=("${test_packages[@]}" "${tsan_packages[@]}") ;;
    coverage) wanted+=("${test_packages[@]}" "${coverage_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    *) echo "usage: scripts/deps.sh build|test|lint|fuzz|tsan|coverage|package ..." >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  if ! kv_installed "$package"; then
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The names of this release, from apt's package lists (read after the update
# when running as root).
release_names() {
  local package
  for package in "${missing[@]}"; do kv_release_name "$package"; done
}

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  apt-get update -qq
  mapfile -t missing < <(release_names)
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  mapfile -t missing < <(release_names)
  echo "Missing Debian packages. Install them as root with:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  echo "(or, where sudo is set up: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
