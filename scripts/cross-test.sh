#!/usr/bin/env bash
# Cross-builds the editor and its tests for another CPU and runs the unit tests
# and the golden-file check under qemu-user.
#   scripts/cross-test.sh aarch64|s390x
# As root, the missing Debian packages (the cross compiler, qemu-user and the
# test libraries of the foreign architecture) are installed with apt-get, the
# foreign architecture added to dpkg first; otherwise the script prints the
# commands that install them and fails. Running it again changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  aarch64) debian_arch=arm64 ;;
  s390x) debian_arch=s390x ;;
  *) echo "usage: scripts/cross-test.sh aarch64|s390x" >&2; exit 2 ;;
esac
cpu=$1
triplet=$cpu-linux-gnu

scripts/deps.sh build
host_arch=$(dpkg --print-architecture)
wanted=("g++-$triplet" qemu-user "libgtest-dev:$debian_arch" "libgmock-dev:$debian_arch"
        "libvterm-dev:$debian_arch" "libasound2:$debian_arch" "libc6:$debian_arch" "libstdc++6:$debian_arch")

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    case $package in
      # The target's C library and C++ runtime at the host's versions (multiarch
      # packages of one name share their version; a newer one would upgrade the host's).
      libc6:* | libstdc++6:*)
        package+="=$(dpkg-query -W -f='${Version}' "${package%%:*}:$host_arch")" ;;
    esac
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  add_arch=true
  dpkg --print-foreign-architectures | grep -qx "$debian_arch" && add_arch=false
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}"
    $add_arch && dpkg --add-architecture "$debian_arch"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages. Install them with:" >&2
    $add_arch && echo "  sudo dpkg --add-architecture $debian_arch" >&2
    echo "  sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# The unit and shipping tests run (labels unit, shipping); the end-to-end tests
# start the built program in a pty themselves, which the kernel cannot run
# without a binfmt entry for qemu. Two unit tests need what qemu-user does not
# emulate, the TIOCVHANGUP ioctl and the highest real-time signal: the preset
# leaves them out.
preset=cross-$cpu
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${KVSAVE_JOBS:-6}"
ctest --preset "$preset"
