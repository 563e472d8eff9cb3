#!/usr/bin/env bash
# The exit statuses as documented are the codes the program has: every error
# code of support/error_codes.hpp is a row of the manual page's EXIT STATUS and
# is named by --help, and neither names a code the program does not have.
#   exit_status_test.sh SOURCE_DIR PROGRAM PAGE    (KVSAVE_RUNNER: an emulator to run the program with)
set -euo pipefail
source_dir=$1 program=$2 page=$3
codes=$(sed -n 's/^inline constexpr int k[A-Za-z]* = \([0-9]*\);.*/\1/p' "$source_dir/support/error_codes.hpp" | sort -nu)
[ -n "$codes" ] || { echo "no codes found in support/error_codes.hpp"; exit 1; }

# The table rows of EXIT STATUS: a number, a tab, the start of a text block.
page_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | sed -n 's/^\([0-9][0-9]*\)\tT{$/\1/p' | grep -vxE '0|1' | sort -nu)
# --help's list: the line of codes after the one that names an error report.
help_codes=$(${KVSAVE_RUNNER:-} "$program" --help | sed -n '/error report/{n;p}' | grep -oE '[0-9]+' | sort -nu)

status=0
for source in page help; do
  documented=${source}_codes
  if [ "${!documented}" != "$codes" ]; then
    echo "the $source names the codes:" ${!documented}
    echo "the program has:" $codes
    status=1
  fi
done
[ "$status" = 0 ] && echo "exit status: the page and --help name the $(wc -w <<<"$codes") codes the program has"
exit $status
