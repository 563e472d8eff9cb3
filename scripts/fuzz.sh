#!/usr/bin/env bash
# Builds the whole tree instrumented with clang (the fuzz preset) and runs
# libFuzzer targets for a given time each, from the committed seeds in
# fuzz/corpus/TARGET/; what they find is kept in build-fuzz/corpus/TARGET/.
# Targets whose every input does much work are given short inputs (their
# flags below).
#   scripts/fuzz.sh TARGET [SECONDS]   e.g. scripts/fuzz.sh scan_number_fuzz 60
#   scripts/fuzz.sh --all [SECONDS]    every target in turn
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET|--all [SECONDS]}
seconds=${2:-60}
if [ "$target" = "--all" ]; then
  targets=()
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
else
  targets=("$target")
fi
declare -A flags=(
  [key_decoder_fuzz]=-max_len=128
  [renderer_fuzz]=-max_len=256
  [editing_fuzz]=-max_len=512
)
scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in "${targets[@]}"; do
  found=build-fuzz/corpus/$target
  mkdir -p "$found" "fuzz/corpus/$target"
  echo "== $target: ${seconds} s from the seeds in fuzz/corpus/$target"
  # shellcheck disable=SC2086 # the flags are words of their own
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 ${flags[$target]:-} \
    -artifact_prefix=build-fuzz/ "$found" "fuzz/corpus/$target"
done
