#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them for a given time.
#   scripts/fuzz.sh TARGET [SECONDS]     e.g. scripts/fuzz.sh scan_number_fuzz 60
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "$target"
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
exec "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
