#!/usr/bin/env bash
# Compares the two forms of Extended (x87 long double and the software form)
# on many random cases; x86-64 only. Every test run compares 100000.
#   scripts/differential.sh [CASES] [SEED]     default: 10000000 cases, seed 2
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default --target extended_differential_test
KVSAVE_DIFFERENTIAL_CASES=${1:-10000000} KVSAVE_DIFFERENTIAL_SEED=${2:-2} \
  exec build/tests/extended_differential_test
