#!/usr/bin/env bash
# Line coverage of the production code by every test: builds the coverage
# preset (gcov instrumentation) in build-coverage/, runs the tests, and prints
# the lines executed per room and in all, counted over each room's .cpp files.
# A figure to look at, not a gate.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset coverage >/dev/null
cmake --build --preset coverage
find build-coverage -name '*.gcda' -delete
ctest --preset coverage >/dev/null || echo "coverage: some tests failed; the figures count what ran"
rooms=(support number console savegame terminal sound files app)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for room in "${rooms[@]}"; do
  objects=build-coverage/CMakeFiles/kvsave_${room}_objects.dir/$room
  [ -d "$objects" ] || continue
  for source in "$room"/*.cpp; do
    # gcov's summary of the source itself: "Lines executed:P% of N" (0% when
    # no test ran it and only the notes file is there).
    gcov -n -o "$objects" "$source" 2>/dev/null |
      awk -v room="$room" -v src="$source" '
        $0 ~ "^File .*" src "'"'"'$" { mine = 1; next }
        mine && /^Lines executed:/ { split($2, p, ":"); sub("%", "", p[2]);
          printf "%s %d %d %s\n", room, $4, int(p[2] * $4 / 100 + 0.5), src; exit }' >>"$report"
  done
done
awk '{ lines[$1] += $2; hit[$1] += $3; all += $2; allhit += $3 }
  END { for (r in lines) printf "%-9s %5d of %5d lines  %5.1f%%\n", r, hit[r], lines[r], 100 * hit[r] / lines[r]
        printf "%-9s %5d of %5d lines  %5.1f%%\n", "all", allhit, all, 100 * allhit / all }' "$report" | sort
