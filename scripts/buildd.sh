#!/usr/bin/env bash
# Builds the Debian package the way Debian's build machines do: the source
# package from HEAD, then the binary package with sbuild in unshare mode, in a
# clean chroot of the release (made once by mmdebstrap --variant=buildd and
# kept in a cache folder).
#   scripts/buildd.sh [ARCH...] [--release bookworm|trixie|sid] [--nocheck] [--qemu]
# Without ARCH, or with the build machine's own, the package is built natively
# with its tests; any other ARCH is a cross build (sbuild --host=ARCH, with
# sbuild's profiles cross and nocheck), or with --qemu a native build with the
# tests in a chroot of ARCH whose programs run under qemu-user (binfmt_misc).
# riscv64 is no Debian 12 architecture: on bookworm it is built in a trixie
# chroot. --nocheck leaves out the tests of a native build.
# As root, missing Debian packages and the subordinate ids of the user
# namespace are installed; otherwise the script prints the one command that
# does it and fails. It fails too where user namespaces are off.
# Ends with a line per build: built or FAILED, the seconds, and the log's path.
#   KVSAVE_BUILDD_CACHE  the chroots' folder (default ~/.cache/kvsave-buildd)
#   KVSAVE_BUILDD_MIRROR Debian's mirror (default http://deb.debian.org/debian)
#   KVSAVE_JOBS          parallel jobs of each build (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

usage() {
  echo "usage: scripts/buildd.sh [ARCH...] [--release bookworm|trixie|sid] [--nocheck]" >&2
  exit 2
}
release=bookworm
nocheck=no
qemu=no
archs=()
while [ $# -gt 0 ]; do
  case $1 in
    --release) [ $# -ge 2 ] || usage; release=$2; shift 2 ;;
    --release=*) release=${1#--release=}; shift ;;
    --nocheck) nocheck=yes; shift ;;
    --qemu) qemu=yes; shift ;;
    -*) usage ;;
    *) archs+=("$1"); shift ;;
  esac
done
case $release in bookworm | trixie | sid) ;; *) usage ;; esac
build_arch=$(dpkg --print-architecture)
[ ${#archs[@]} -gt 0 ] || archs=("$build_arch")
user=$(id -un)

fail() {
  echo "buildd: $*" >&2
  exit 1
}

# The tools: sbuild and mmdebstrap, newuidmap for the user namespace, and
# dpkg-source for the source package.
install_tools() {
  local missing=() package wanted=(sbuild mmdebstrap uidmap dpkg-dev git)
  # The emulator, registered with the kernel for the foreign chroots' programs.
  [ $qemu = yes ] && wanted+=(qemu-user-static binfmt-support arch-test)
  for package in "${wanted[@]}"; do
    kv_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    fail "missing Debian packages. Install them as root with: apt-get install ${missing[*]}"
  fi
}

# A range of subordinate ids of the user in FILE, by name or number.
has_subids() {
  grep -qE "^($user|$(id -u)):" "$1" 2>/dev/null
}

# sbuild's unshare mode maps the chroot's users to the builder's subordinate
# ids (subuid(5)); the kernel must let the builder make a user namespace.
check_namespaces() {
  if ! has_subids /etc/subuid || ! has_subids /etc/subgid; then
    # The next free range of 65536 ids above every range given already.
    local start
    start=$(cat /etc/subuid /etc/subgid 2>/dev/null |
      awk -F: 'BEGIN { end = 100000 } $2 + $3 > end { end = $2 + $3 } END { print end }')
    local add="usermod --add-subuids $start-$((start + 65535)) --add-subgids $start-$((start + 65535)) $user"
    if [ "$(id -u)" -eq 0 ]; then
      echo "Adding subordinate ids for $user: $add"
      $add
    else
      fail "no subordinate ids for $user in /etc/subuid and /etc/subgid (sbuild's unshare mode needs them). Add them as root with: $add"
    fi
  fi
  local problem
  problem=$(unshare --user --map-root-user true 2>&1) ||
    fail "user namespaces are off here (unshare --user: ${problem:-failed}); sbuild's unshare mode needs them (sysctl user.max_user_namespaces, kernel.apparmor_restrict_unprivileged_userns)"
}

# The kernel runs ARCH's programs through qemu-user (arch-test asks it); as
# root the emulators' binfmt_misc entries are switched on where they are off.
check_emulation() {
  arch-test "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -eq 0 ]; then
    [ -e /proc/sys/fs/binfmt_misc/status ] ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || true
    update-binfmts --enable >/dev/null 2>&1 || true
    arch-test "$1" >/dev/null 2>&1 && return 0
  fi
  fail "this machine cannot run $1 programs under qemu-user (arch-test $1 fails): as root, mount binfmt_misc and run update-binfmts --enable"
}

cache=${KVSAVE_BUILDD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvsave-buildd}

# The chroot of SUITE for ARCH, made on first use: the suite alone, as on
# Debian's build machines. (With the security suite, whose builds some
# architectures lack, the build machine's C library could be newer than the
# host architecture's, and a cross build's multiarch packages would not
# install.) A copy of an unstable suite's index may be past its validity date:
# it is not checked there.
chroot_tarball() { # SUITE ARCH
  local suite=$1 arch=$2 tarball=$cache/$1-$2.tar options=(--architectures="$2")
  # mmdebstrap takes the format from the name's ending.
  local partial=$cache/partial-$1-$2.tar
  if [ ! -f "$tarball" ]; then
    mkdir -p "$cache"
    [ "$suite" = sid ] && options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    echo "Making the $suite $arch chroot (mmdebstrap --variant=buildd) in $tarball" >&2
    # apt-utils: apt's own solver, which sbuild's cross resolver calls (else
    # it copies in the build machine's, which a newer release cannot run).
    mmdebstrap --variant=buildd --include=apt-utils --quiet "${options[@]}" "$suite" "$partial" \
      "deb ${KVSAVE_BUILDD_MIRROR:-http://deb.debian.org/debian} $suite main" >&2 ||
      { rm -rf "$partial"; return 1; }
    mv "$partial" "$tarball"
  fi
  echo "$tarball"
}

install_tools
check_namespaces
if [ $qemu = yes ]; then
  for arch in "${archs[@]}"; do [ "$arch" = "$build_arch" ] || check_emulation "$arch"; done
fi

# The source package of HEAD, as scripts/package.sh makes it.
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: uncommitted changes are not in the package; it is built from HEAD" >&2
fi
out=$PWD/dist/buildd
mkdir -p "$out"
source_dir=$(mktemp -d)
trap 'rm -rf "$source_dir"' EXIT
git archive --format=tar --prefix=kvsave/ HEAD | tar -x -C "$source_dir"
(cd "$source_dir" && dpkg-source -b kvsave >/dev/null)
dsc=$(ls "$source_dir"/kvsave_*.dsc)

jobs=${KVSAVE_JOBS:-6}
summary=()
status=0
for arch in "${archs[@]}"; do
  suite=$release kind=native options=() chroot_arch=$build_arch
  if [ "$arch" != "$build_arch" ] && [ $qemu = yes ]; then
    kind="native, qemu"
    chroot_arch=$arch
    options+=(--arch="$arch")
  elif [ "$arch" != "$build_arch" ]; then
    kind=cross
    options+=(--host="$arch")
  fi
  if [ "$arch" = riscv64 ] && [ "$suite" = bookworm ]; then
    echo "riscv64 is no Debian 12 architecture: built in a trixie chroot"
    suite=trixie
  fi
  build_options=${DEB_BUILD_OPTIONS:-}
  if [ "$kind" != cross ] && [ $nocheck = yes ]; then
    kind+=", nocheck"
    options+=(--profiles=nocheck)
    build_options+=" nocheck"
  fi
  dir=$out/$suite-$arch
  [ "$chroot_arch" = "$build_arch" ] || dir+=-qemu
  rm -rf "$dir"
  mkdir -p "$dir"
  log=$dir/sbuild.log
  echo
  echo "=== $suite $arch ($kind)"
  start=$SECONDS
  result=built
  if ! tarball=$(chroot_tarball "$suite" "$chroot_arch"); then
    result=FAILED
    echo "mmdebstrap could not make the $suite chroot" | tee "$log"
  elif ! (cd "$dir" && DEB_BUILD_OPTIONS=$build_options sbuild --chroot-mode=unshare --chroot="$tarball" \
    --dist="$suite" --arch-any --no-arch-all --no-source -j "$jobs" --no-run-lintian \
    --no-run-piuparts --no-run-autopkgtest "${options[@]}" "$dsc") >"$log" 2>&1; then
    result=FAILED
  fi
  # sbuild's own log of the build, beside the .deb files; else its output.
  build_log=$(ls "$dir"/kvsave_*-*.build 2>/dev/null | head -n 1 || true)
  [ -n "$build_log" ] || build_log=$log
  if [ $result = FAILED ]; then
    status=1
    tail -n 30 "$build_log" >&2
  else
    grep -E 'tests passed|tests failed|no tests in this build' "$build_log" | tail -n 2 || true
  fi
  summary+=("$(printf '%-6s %-8s %-9s %-24s %5d s  %s' "$result" "$suite" "$arch" "($kind)" \
    $((SECONDS - start)) "$build_log")")
done
echo
printf '%s\n' "${summary[@]}"
exit $status
