#!/usr/bin/env bash
# Line coverage of the production code by every test: builds the coverage
# preset (clang's source-based coverage) in build-coverage/, runs the tests,
# and prints the lines executed per room and in all, over each room's sources.
# Every process writes a profile of its own (the tests start the editor many
# times, and end some of its runs by signals or _exit), merged afterwards. The
# profiles are in continuous mode (%c in the preset's LLVM_PROFILE_FILE, with
# the counters relocated at run time, as ELF needs for it): the counters live
# in the mapped file, so a process killed by a signal, or one that leaves by
# _exit, still counts to its last line. A figure to look at, not a gate.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh coverage
cmake --preset coverage >/dev/null
cmake --build --preset coverage
rm -rf build-coverage/profiles
# The tests also run the editor as another user: that user writes here too.
mkdir -p build-coverage/profiles && chmod 1777 build-coverage/profiles
# The file-size limit that one test runs the editor under also stops that run's
# profile from being written, and the profile library's complaint lands on the
# test's screen: that test stays out here.
ctest --preset coverage -E '^FileSizeLimit\.' >/dev/null ||
  echo "coverage: some tests failed; the figures count what ran"
llvm-profdata-14 merge --sparse --failure-mode=all -o build-coverage/tests.profdata \
  build-coverage/profiles/*.profraw 2>/dev/null
objects=(build-coverage/kvsave)
for program in build-coverage/tests/*; do
  [[ -f $program && -x $program ]] && objects+=(-object "$program")
done
# llvm-cov's report: one row a file; the lines' count and missed ones are the
# 8th and 9th fields.
llvm-cov-14 report -instr-profile=build-coverage/tests.profdata "${objects[@]}" \
  -ignore-filename-regex='/(tests|tools|usr)/' 2>/dev/null |
  awk -v root="$PWD/" '
    /\.(cpp|hpp) / { file = $1; if (index(file, root) == 1) file = substr(file, length(root) + 1)
      split(file, part, "/")
      if (NF >= 10 && part[1] ~ /^(support|number|console|savegame|terminal|sound|files|app)$/) {
        lines[part[1]] += $8; missed[part[1]] += $9; all += $8; allMissed += $9 } }
    END { for (room in lines)
            printf "%-9s %5d of %5d lines  %5.1f%%\n", room, lines[room] - missed[room], lines[room],
                   100 * (lines[room] - missed[room]) / lines[room]
          printf "%-9s %5d of %5d lines  %5.1f%%\n", "all", all - allMissed, all, 100 * (all - allMissed) / all }' |
  sort
