#!/usr/bin/env bash
# The version of project() is the one the program prints, the manual page
# carries and the package's changelog names.
#   version_test.sh VERSION PROGRAM PAGE CHANGELOG    (KVSAVE_RUNNER: an emulator to run the program with)
set -euo pipefail
version=$1 program=$2 page=$3 changelog=$4
status=0
printed=$(${KVSAVE_RUNNER:-} "$program" --version | head -n 1)
[ "$printed" = "kvsave $version" ] || { echo "kvsave --version says \"$printed\", not \"kvsave $version\""; status=1; }
grep -q "^\.TH KVSAVE 1 .* \"kvsave $version\"" "$page" ||
  { echo "the manual page's .TH line does not name kvsave $version: $(grep '^\.TH' "$page")"; status=1; }
packaged=$(sed -n '1s/^kvsave (\([^)]*\)).*/\1/p' "$changelog")
[ "$packaged" = "$version" ] ||
  { echo "debian/changelog's latest entry is \"$packaged\", not $version: add an entry for it"; status=1; }
[ "$status" = 0 ] && echo "version $version in the program, the manual page and debian/changelog"
exit $status
