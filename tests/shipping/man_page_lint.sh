#!/usr/bin/env bash
# Checks the manual page's form with every formatter there is: mandoc's lint
# (all its messages, style included), groff's warnings, and man(1) formatting it
# without a warning, as lintian runs it.
#   man_page_lint.sh PAGE
set -euo pipefail
page=$1
checked=0
if command -v mandoc >/dev/null; then
  out=$(mandoc -Tlint -Wall "$page" 2>&1) || true
  [ -z "$out" ] || { echo "mandoc -Tlint -Wall:"; echo "$out"; exit 1; }
  checked=1
fi
if command -v groff >/dev/null; then
  out=$(groff -t -man -ww -z "$page" 2>&1) || true
  [ -z "$out" ] || { echo "groff -ww:"; echo "$out"; exit 1; }
  checked=1
fi
if command -v man >/dev/null && command -v groff >/dev/null; then
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
  [ -z "$out" ] || { echo "man --warnings:"; echo "$out"; exit 1; }
  checked=1
fi
if [ "$checked" = 0 ]; then
  echo "SKIPPED: needs mandoc or groff to check the manual page (scripts/deps.sh package)"
  exit 77
fi
echo "manual page: no warnings"
