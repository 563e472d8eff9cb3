#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh             the release build in build/
#   scripts/test.sh --sanitize  an AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   scripts/test.sh --tsan      the threaded tests in a ThreadSanitizer build in build-tsan/
#   --werror (with any of them) makes every compiler warning an error
#   --ci     as CI builds: --werror, and debug info of line tables only (-g1):
#            backtraces keep their files and lines, and the build takes a third
#            less time
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
werror=OFF
debug_info=-g
for option in "$@"; do
  case "$option" in
    --sanitize) preset=sanitize ;;
    --tsan) preset=tsan ;;
    --werror) werror=ON ;;
    --ci) werror=ON debug_info=-g1 ;;
    *) echo "usage: scripts/test.sh [--sanitize|--tsan] [--werror|--ci]" >&2; exit 2 ;;
  esac
done
if [ "$preset" = tsan ]; then scripts/deps.sh tsan; else scripts/deps.sh test; fi
# The build types' flags as CMake sets them for GCC and Clang, with the chosen
# debug info; given every time, so that a build directory never keeps another run's.
cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug_info" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debug_info -DNDEBUG" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
