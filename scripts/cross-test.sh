#!/usr/bin/env bash
# Cross-builds the editor and its tests for other Debian architectures and runs
# them under qemu-user: the unit tests, the golden-file check and the shipping
# checks, then the cross-built program in a pty on a made savegame against the
# program of an x86-64 build, byte for byte. i386 runs its unit tests natively
# too (the CPU's own x87, not qemu's).
#   scripts/cross-test.sh ARCH...    ARCH: arm64 (or aarch64), armel, armhf,
#                                    i386, mips64el, mipsel, ppc64el, s390x,
#                                    riscv64, all
# As root, the missing Debian packages (the cross compilers, qemu-user and the
# foreign architectures' test libraries) are installed with apt-get, the
# foreign architectures added to dpkg first; otherwise the script prints the
# commands that install them and fails. Running it again changes nothing.
# Ends with a line per architecture: passed or failed, tests, seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

all_archs=(arm64 armel armhf i386 mips64el mipsel ppc64el s390x riscv64)
# The prefix of each architecture's cross compilers.
declare -A compiler=([arm64]=aarch64-linux-gnu [armel]=arm-linux-gnueabi [armhf]=arm-linux-gnueabihf
  [i386]=i686-linux-gnu [mips64el]=mips64el-linux-gnuabi64 [mipsel]=mipsel-linux-gnu [ppc64el]=powerpc64le-linux-gnu
  [s390x]=s390x-linux-gnu [riscv64]=riscv64-linux-gnu)
# The emulator command of its programs (as its toolchain file sets it).
declare -A runner=([arm64]=qemu-aarch64 [armel]=qemu-arm [armhf]=qemu-arm [i386]=qemu-i386
  [mips64el]=qemu-mips64el [mipsel]=qemu-mipsel [ppc64el]=qemu-ppc64le [s390x]=qemu-s390x
  [riscv64]="qemu-riscv64 -L /usr/riscv64-linux-gnu")

usage() {
  echo "usage: scripts/cross-test.sh ARCH...   (${all_archs[*]}, aarch64 = arm64, or all)" >&2
  exit 2
}
archs=()
[ $# -gt 0 ] || usage
for name in "$@"; do
  case $name in
    all) archs+=("${all_archs[@]}") ;;
    aarch64) archs+=(arm64) ;;
    *) [ -n "${compiler[$name]:-}" ] || usage; archs+=("$name") ;;
  esac
done

# The packages that the architectures need and that are not installed yet.
missing_packages() {
  local host_arch arch package
  host_arch=$(dpkg --print-architecture)
  for arch in "${archs[@]}"; do
    local wanted=("g++-${compiler[$arch]}" qemu-user)
    if [ "$arch" = riscv64 ]; then
      # Debian 12 has no riscv64 architecture: the cross sysroot's C library
      # and C++ runtime, and GoogleTest built from its sources.
      wanted+=(libc6-dev-riscv64-cross libstdc++-12-dev-riscv64-cross googletest)
    else
      wanted+=("libgtest-dev:$arch" "libgmock-dev:$arch" "libasound2:$arch" "libc6:$arch" "libstdc++6:$arch")
    fi
    # The tests' 64-bit atomics are library calls there.
    case $arch in armel | mipsel) wanted+=("libatomic1:$arch") ;; esac
    for package in "${wanted[@]}"; do
      kv_installed "$package" && continue
      package=$(kv_release_name "$package")
      case $package in
        # The target's C library and C++ runtime at the host's versions (multiarch
        # packages of one name share their version; a newer one would upgrade the host's).
        libc6:* | libstdc++6:* | libatomic1:*)
          package+="=$(dpkg-query -W -f='${Version}' "${package%%:*}:$host_arch")" ;;
      esac
      echo "$package"
    done
  done | sort -u
}

# The foreign architectures that dpkg does not know yet.
missing_architectures() {
  local arch
  for arch in "${archs[@]}"; do
    [ "$arch" = riscv64 ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || echo "$arch"
  done | sort -u
}

install_packages() {
  local missing new_archs arch
  mapfile -t missing < <(missing_packages)
  [ ${#missing[@]} -eq 0 ] && return 0
  mapfile -t new_archs < <(missing_architectures)
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    for arch in "${new_archs[@]}"; do dpkg --add-architecture "$arch"; done
    apt-get update -qq
    # Again with the package lists of the added architectures: their names.
    mapfile -t missing < <(missing_packages)
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages. Install them with:" >&2
    for arch in "${new_archs[@]}"; do echo "  sudo dpkg --add-architecture $arch" >&2; done
    echo "  sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

# GoogleTest for riscv64 from the sources of Debian's googletest package,
# installed where the cross-riscv64 preset looks for it.
build_riscv64_googletest() {
  local tree=build-googletest-riscv64
  [ -f "$tree/install/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  cmake -S /usr/src/googletest -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/riscv64.cmake" -DCMAKE_INSTALL_PREFIX="$PWD/$tree/install" \
    >/dev/null
  cmake --build "$tree" -j "${KVSAVE_JOBS:-6}" >/dev/null
  cmake --install "$tree" >/dev/null
}

# The N of each CTest run's "... tests failed out of N" in the log, as N+M.
test_count() {
  sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$1" | paste -sd+
}

# One architecture: its build, its tests, the program against the host's. The
# unit and shipping tests run (labels unit, shipping); the end-to-end tests
# start programs in a pty themselves, which the kernel cannot run without a
# binfmt entry for qemu (the program check below puts the emulator in front).
# Two unit tests need what qemu-user does not emulate, the TIOCVHANGUP ioctl
# and the highest real-time signal: the preset leaves them out. riscv64 has no
# ALSA library (Debian 12 has no riscv64 packages): its preset leaves out the
# tests that capture ALSA's output too.
test_arch() {
  local arch=$1 log=$2 preset=cross-$1
  [ "$arch" = riscv64 ] && build_riscv64_googletest
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${KVSAVE_JOBS:-6}"
  ctest --preset "$preset" | tee "$log"
  if [ "$arch" = i386 ] && "build-$arch/kvsave" --version >/dev/null 2>&1; then
    echo "== i386: the unit tests natively"
    KVSAVE_NATIVE_I386=1 ctest --preset "$preset" -L '^unit$' | tee -a "$log"
  fi
  echo "== $arch: the program through ${runner[$arch]} against x86-64's"
  KVSAVE_CROSS_PROGRAM="$PWD/build-$arch/kvsave" KVSAVE_CROSS_RUNNER="${runner[$arch]}" \
    build/tests/cross_program_test | tee -a "$log"
}

scripts/deps.sh test
install_packages
# The x86-64 program and the program check, from the default build.
cmake --preset default >/dev/null
cmake --build --preset default -j "${KVSAVE_JOBS:-6}" --target kvsave cross_program_test

summary=()
status=0
for arch in "${archs[@]}"; do
  echo
  echo "=== $arch"
  log=$(mktemp)
  start=$SECONDS
  # In a subshell of its own, so that the first failure ends this
  # architecture only (errexit does not act in the condition of an if).
  set +e
  (
    set -e
    test_arch "$arch" "$log"
  )
  rc=$?
  set -e
  result=passed
  [ $rc -eq 0 ] || { result=FAILED; status=1; }
  summary+=("$(printf '%-9s %-7s %s tests of CTest, %d s' "$arch" "$result" "$(test_count "$log")" \
    $((SECONDS - start)))")
  rm -f "$log"
done
echo
printf '%s\n' "${summary[@]}"
exit $status
