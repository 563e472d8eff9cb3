#!/usr/bin/env bash
# Checks the C++ sources as CI does: clang-format 14 must leave every file as
# it is (.clang-format), and clang-tidy 14 must report nothing (.clang-tidy).
#   scripts/lint.sh              every tracked file
#   scripts/lint.sh --changed    the files changed against main, committed or not
#   scripts/lint.sh FILE...      the given files
#   scripts/lint.sh --fix ...    reformats the files in place first
#   scripts/lint.sh --ci         every file's format, and clang-tidy over all but
#                                the test programs (tests/**/*_test.cpp): those cost
#                                four fifths of the tidy time, and --changed covers
#                                them as they change
# Headers are tidied through the sources that include them.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
tidy_test_programs=true
if [ "${1:-}" = "--fix" ]; then
  fix=true
  shift
fi
if [ "${1:-}" = "--ci" ]; then
  tidy_test_programs=false
  shift
fi
if [ "${1:-}" = "--changed" ]; then
  mapfile -t files < <({ git diff --name-only main...HEAD; git diff --name-only HEAD; } |
    sort -u | grep -E '\.(cpp|hpp)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
elif [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no C++ files to check"
  exit 0
fi

scripts/deps.sh test lint fuzz

if $fix; then clang-format-14 -i "${files[@]}"; fi
echo "== clang-format: ${#files[@]} files laid out as .clang-format says"
clang-format-14 --dry-run --Werror "${files[@]}"

# The compile commands of the program and the tests, and of the fuzz targets
# (their own clang build): configuring is enough, nothing is built.
cmake --preset default >/dev/null
cmake --preset fuzz >/dev/null
sources=()
fuzz_sources=()
for f in "${files[@]}"; do
  case "$f" in
    fuzz/*.cpp) fuzz_sources+=("$f") ;;
    tests/*_test.cpp) if $tidy_test_programs; then sources+=("$f"); fi ;;
    *.cpp) sources+=("$f") ;;
  esac
done
echo "== clang-tidy: ${#sources[@]} + ${#fuzz_sources[@]} sources with the checks of .clang-tidy, no findings"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
tidy() {
  local database=$1
  shift
  [ $# -eq 0 ] && return 0
  printf '%s\0' "$@" | xargs -0 -P "$(nproc)" -n 1 \
    clang-tidy-14 -p "$database" --quiet --warnings-as-errors='*' >>"$log" 2>&1 || status=1
}
tidy build "${sources[@]}"
tidy build-fuzz "${fuzz_sources[@]}"
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' "$log" || true
if [ $status -ne 0 ]; then
  echo "clang-tidy reported findings (above)" >&2
  exit 1
fi
echo "lint: clean"
