#!/usr/bin/env bash
# The exit statuses as documented are the codes the program has: every error
# code of support/error_codes.hpp is a row of the manual page's EXIT STATUS and
# is named by --help, and neither names a code the program does not have. The
# page's report for a terminal of 8 rows is the one the program gives there.
#   exit_status_test.sh SOURCE_DIR PROGRAM PAGE MAKE_SAVEGAME
#   (KVSAVE_RUNNER: an emulator to run the program with)
# Exits 77 (skipped) where no pty can be opened for the 8-row report.
set -euo pipefail
source "$(dirname "$0")/pty_check.sh"
source_dir=$1 program=$(realpath "$2") page=$3 make_savegame=$4
codes=$(sed -n 's/^inline constexpr int k[A-Za-z]* = \([0-9]*\);.*/\1/p' "$source_dir/support/error_codes.hpp" | sort -nu)
[ -n "$codes" ] || { echo "no codes found in support/error_codes.hpp"; exit 1; }

# The table rows of EXIT STATUS: a number, a tab, the start of a text block.
page_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | sed -n 's/^\([0-9][0-9]*\)\tT{$/\1/p' | grep -vxE '0|1' | sort -nu)
# --help's list: the line of codes after the one that names an error report.
help_codes=$(${KVSAVE_RUNNER:-} "$program" --help | sed -n '/error report/{n;p}' | grep -oE '[0-9]+' | sort -nu)

failures=0
compare() { # WHERE CODES
  [ "$2" = "$codes" ] && return 0
  echo "the $1 names the codes:" $2
  echo "the program has:" $codes
  failures=$((failures + 1))
}
compare "manual page" "$page_codes"
compare "--help text" "$help_codes"

# The editing screen on a terminal of 8 rows, in script(1)'s pseudo-terminal.
claimed=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | grep -o 'Error 5 at pgm\\-ctr: [0-9]*' | sed 's/\\//')
if [ -n "${KVSAVE_RUNNER:-}" ]; then
  echo "an emulator runs the program: the 8-row report is left to the native build"
elif problem=$(pty_missing); then
  without_pty "$problem: the 8-row report is not checked"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$make_savegame" "$scratch/save2.sav"
  run_status=0
  (cd "$scratch" && script -qec "stty rows 8 cols 80; '$program' 000 save2.sav" /dev/null \
    </dev/null >"$scratch/screen.out") || run_status=$?
  reported=$(grep -ao 'Error [0-9]* at pgm-ctr: [0-9]*' "$scratch/screen.out" || true)
  if [ -z "$claimed" ] || [ "$reported" != "$claimed" ] || [ "$run_status" != 5 ]; then
    echo "8 rows: the page says \"$claimed\", the program reported \"$reported\" and exited $run_status"
    failures=$((failures + 1))
  fi
fi
[ "$failures" = 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
echo "exit status: the page and --help name the $(wc -w <<<"$codes") codes the program has; 8 rows give \"$claimed\""
