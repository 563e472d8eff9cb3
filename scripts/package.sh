#!/usr/bin/env bash
# Builds the Debian source and binary packages from a clean copy of the
# committed tree (HEAD; uncommitted changes are left out), runs lintian on both,
# and puts the .dsc, the source tarball and the .deb files into dist/.
#   scripts/package.sh
# As root, missing build dependencies are installed with apt-get; otherwise the
# script prints the one command that installs them and fails. The package
# build runs the test suite (DEB_BUILD_OPTIONS=nocheck leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh package

# The build dependencies of debian/control, as dpkg reads them.
build_depends=$(perl -MDpkg::Control::Info -e \
  'my $s = Dpkg::Control::Info->new("debian/control")->get_source; print $s->{"Build-Depends"} =~ s/\s+/ /gr')
if ! dpkg-checkbuilddeps debian/control >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing the build dependencies"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -qq "$build_depends" >/dev/null
  else
    echo "Missing build dependencies. Install them as root with:" >&2
    echo "  apt-get satisfy '$build_depends'" >&2
    echo "(or, where sudo is set up: sudo apt-get satisfy '$build_depends')" >&2
    exit 1
  fi
fi

if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: uncommitted changes are not in the package; it is built from HEAD" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Some tests run the built program as another user, who has to reach it.
chmod 755 "$work"
mkdir "$work/kvsave"
git archive --format=tar HEAD | tar -x -C "$work/kvsave"

jobs=${KVSAVE_JOBS:-6}
start=$SECONDS
(cd "$work/kvsave" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "dpkg-buildpackage failed; the last lines of its log are above" >&2
  exit 1
}
echo "dpkg-buildpackage: $((SECONDS - start)) s"
grep -E 'tests passed|tests failed|SKIPPED|\[  SKIPPED \]' "$work/build.log" | sort -u || true

mkdir -p "$root/dist"
rm -f "$root"/dist/kvsave*_*.deb "$root"/dist/kvsave_*.buildinfo "$root"/dist/kvsave_*.changes \
  "$root"/dist/kvsave_*.dsc "$root"/dist/kvsave_*.tar.*
cp "$work"/*.deb "$work"/*.dsc "$work"/*.tar.* "$work"/*.buildinfo "$work"/*.changes "$root/dist/"
ls "$root"/dist

# The source package and the binary one, each by name: no error and no
# warning; info and pedantic tags are listed, not fatal.
lintian --fail-on error,warning --info --display-info --pedantic "$root"/dist/kvsave_*.changes "$root"/dist/kvsave_*.dsc "$root"/dist/kvsave_*.deb
echo "lintian: no errors, no warnings in the source and binary packages"

# The release tarball of this machine's architecture, for systems without apt.
scripts/tarball.sh
