#!/usr/bin/env bash
# Builds the release tarball for systems without apt from a clean copy of the
# committed tree (HEAD): dist/kvsave-VERSION-linux-ARCH.tar.gz, and
# dist/SHA256SUMS over every tarball in dist/.
#   scripts/tarball.sh [ARCH...]  ARCH: a Debian architecture, the build
#                                 machine's (the default) or one of
#                                 scripts/cross-test.sh, cross-built with
#                                 cmake/toolchains/ARCH.cmake; all: each of them
# The program is built as the package builds it (dpkg-buildflags with
# hardening=+all, as debian/rules sets it; no tests, no benchmarks), with the
# C++ run-time and libgcc linked in and the C library linked dynamically
# (KVSAVE_STATIC_RUNTIME); ALSA is loaded at run time as always. The script
# fails unless the program names no library but the C library, libm and the
# loader, and asks the C library for nothing newer than GLIBC_2.34 (glibc
# 2.34 or later, from Debian 12, Ubuntu 22.04 and Fedora 35 on). The tarball
# holds the stripped program, the manual page, both shell completions, the
# README and the copyright, and install.sh (scripts/tarball-install.sh).
# As root, a missing cross compiler is installed with apt-get; otherwise the
# script prints the command that installs it and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh

# The newest C library symbol version the program may ask for.
newest_glibc=2.34

host_arch=$(dpkg --print-architecture)
# Several architectures: one run each, then a line per architecture.
if [ $# -gt 1 ] || [ "${1:-}" = all ]; then
  archs=("$@")
  if [ "$1" = all ]; then
    mapfile -t archs < <(echo "$host_arch"; for file in cmake/toolchains/*.cmake; do
      name=$(basename "$file" .cmake)
      [ "$name" = cross-linux-gnu ] || [ "$name" = "$host_arch" ] || echo "$name"
    done)
  fi
  status=0
  results=()
  for arch in "${archs[@]}"; do
    if "$0" "$arch"; then results+=("$arch: passed"); else results+=("$arch: FAILED"); status=1; fi
  done
  printf '%s\n' "${results[@]}"
  exit $status
fi
arch=${1:-$host_arch}
[ "$arch" = aarch64 ] && arch=arm64
toolchain=
compiler=
if [ "$arch" != "$host_arch" ]; then
  toolchain=$root/cmake/toolchains/$arch.cmake
  if [ ! -f "$toolchain" ]; then
    echo "scripts/tarball.sh: no cross toolchain for $arch (cmake/toolchains/$arch.cmake)" >&2
    exit 2
  fi
  compiler=$(sed -n 's/^set(KVSAVE_CROSS_COMPILER \(.*\))$/\1/p' "$toolchain")
fi

scripts/deps.sh build package
if [ -n "$compiler" ] && ! command -v "$compiler-g++" >/dev/null; then
  package=$(kv_release_name "g++-$compiler")
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: $package"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
  else
    echo "Missing the cross compiler. Install it as root with:" >&2
    echo "  apt-get install $package" >&2
    exit 1
  fi
fi

version=$(sed -n 's/^project(kvsave VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
name=kvsave-$version-linux-$arch
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: uncommitted changes are not in the tarball; it is built from HEAD" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
git archive --format=tar HEAD | tar -x -C "$work/source"
# The files' times in the tarball: the commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}

# The package's flags for the target architecture. CMake reads no CPPFLAGS:
# they go with the compiler flags, as debhelper passes them.
flags() {
  (cd "$work/source" && DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
cppflags=$(flags CPPFLAGS)
configure=(-S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF
  -DKVSAVE_BENCH=OFF -DKVSAVE_STATIC_RUNTIME=ON
  "-DCMAKE_C_FLAGS=$(flags CFLAGS) $cppflags" "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $cppflags"
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)")
[ -n "$toolchain" ] && configure+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
cmake "${configure[@]}" >"$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "${KVSAVE_JOBS:-6}" --target kvsave >"$work/build.log" ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" --prefix "$work/install" --strip >/dev/null
program=$work/install/bin/kvsave

# Only the C library, libm and the loader.
status=0
needed=$(readelf -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
while IFS= read -r library; do
  case $library in
    libc.so.* | libm.so.* | ld-*.so* | ld.so.* | ld64.so.*) ;;
    *) echo "the program needs $library: only the C library, libm and the loader may be named" >&2; status=1 ;;
  esac
done <<<"$needed"
# Every version it asks for a GLIBC_2.N no newer than the oldest C library served.
versions=$(readelf -V -W "$program" | sed -n '/^Version needs section/,/^$/s/.*Name: \([^ ]*\) .*/\1/p' | sort -uV)
while IFS= read -r wanted; do
  number=${wanted#GLIBC_}
  if [[ ! $wanted =~ ^GLIBC_2(\.[0-9]+)+$ ]] ||
    [ "$(printf '%s\n' "$number" "$newest_glibc" | sort -V | tail -n 1)" != "$newest_glibc" ]; then
    echo "the program asks for $wanted, newer than GLIBC_$newest_glibc or not the C library's:" >&2
    readelf --dyn-syms -W "$program" | grep -F "@$wanted" >&2 || true
    status=1
  fi
done <<<"$versions"
[ $status -eq 0 ] || { echo "scripts/tarball.sh: the $arch program would not run on every glibc $newest_glibc system" >&2; exit 1; }
echo "$arch program: needs $(paste -sd' ' <<<"$needed"); C library versions up to $(tail -n 1 <<<"$versions")"

# It starts: natively, or with the cross compiler's C library under qemu-user.
runner=()
if [ -n "$compiler" ]; then
  qemu=$(sed -n 's/^set(KVSAVE_CROSS_QEMU \([^ )]*\).*/\1/p' "$toolchain")
  [[ $qemu == *i386-run.sh ]] && qemu="qemu-i386"
  runner=("$qemu" -L "/usr/$compiler")
fi
if [ ${#runner[@]} -eq 0 ] || command -v "${runner[0]}" >/dev/null; then
  "${runner[@]}" "$program" --version | head -n 1
  "${runner[@]}" "$program" --help >/dev/null
else
  echo "note: ${runner[0]} is missing (qemu-user): the $arch program was not started" >&2
fi

# The tarball: the install's files, the zsh completion where zsh looks outside
# Debian too (site-functions), the documents at the top, and install.sh.
stage=$work/$name
from=$work/install
install -D -m 755 "$program" "$stage/bin/kvsave"
install -D -m 644 "$from/share/man/man1/kvsave.1" "$stage/share/man/man1/kvsave.1"
install -D -m 644 "$from/share/bash-completion/completions/kvsave" "$stage/share/bash-completion/completions/kvsave"
install -D -m 644 "$from/share/zsh/vendor-completions/_kvsave" "$stage/share/zsh/site-functions/_kvsave"
install -m 644 "$from/share/doc/kvsave/README.md" "$from/share/doc/kvsave/copyright" "$stage/"
install -m 755 "$work/source/scripts/tarball-install.sh" "$stage/install.sh"
mkdir -p "$root/dist"
rm -f "$root"/dist/kvsave-*-linux-"$arch".tar.gz
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$work" -cf - "$name" | gzip -9 -n >"$root/dist/$name.tar.gz"
(cd "$root/dist" && sha256sum kvsave-*-linux-*.tar.gz >SHA256SUMS)
echo "dist/$name.tar.gz: $(stat -c %s "$root/dist/$name.tar.gz") bytes, the program $(stat -c %s "$program") bytes"
