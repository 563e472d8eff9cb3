#!/usr/bin/env bash
# Every tracked file is named in a file map: a line "- `PATH` — ..." under a
# "## File map" heading of README.md or HACKING.md, where PATH may hold one
# {a,b} group, a * or a <name> (any characters), may end in / for everything
# below it, and several paths may share the line.
#   file_map_test.sh SOURCE_DIR
# Skipped (77) outside a git checkout, as in a source package.
set -euo pipefail
source_dir=$1
if ! command -v git >/dev/null || ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: no list of tracked files"
  exit 77
fi

# The map's patterns: the backticked words before the dash of each map line,
# with their {a,b} group expanded.
patterns=()
while IFS= read -r word; do
  if [[ $word =~ ^(.*)\{([^}]*)\}(.*)$ ]]; then
    IFS=, read -ra choices <<<"${BASH_REMATCH[2]}"
    for choice in "${choices[@]}"; do patterns+=("${BASH_REMATCH[1]}$choice${BASH_REMATCH[3]}"); done
  else
    patterns+=("$word")
  fi
done < <(for map in README.md HACKING.md; do
  [ -f "$source_dir/$map" ] && sed -n '/^## File map/,/^## /p' "$source_dir/$map"
done | sed -n 's/^- \(`[^—]*\) —.*/\1/p' | grep -o '`[^`]*`' | tr -d '`' | sed 's/<[^>]*>/*/g')
[ "${#patterns[@]}" -gt 0 ] || { echo "no file map found"; exit 1; }

status=0
while IFS= read -r file; do
  named=no
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $file == $pattern || ($pattern == */ && $file == $pattern*) ]]; then named=yes; break; fi
  done
  [ $named = yes ] || { echo "not in a file map: $file"; status=1; }
done < <(git -C "$source_dir" ls-files)
exit $status
