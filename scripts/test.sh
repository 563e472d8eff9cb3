#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh             the release build in build/
#   scripts/test.sh --sanitize  an AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   scripts/test.sh --tsan      the threaded tests in a ThreadSanitizer build in build-tsan/
#   --werror (with any of them) makes every compiler warning an error, as CI does
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
werror=OFF
for option in "$@"; do
  case "$option" in
    --sanitize) preset=sanitize ;;
    --tsan) preset=tsan ;;
    --werror) werror=ON ;;
    *) echo "usage: scripts/test.sh [--sanitize|--tsan] [--werror]" >&2; exit 2 ;;
  esac
done
if [ "$preset" = tsan ]; then scripts/deps.sh tsan; else scripts/deps.sh test; fi
cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
