#!/usr/bin/env bash
# Builds the editor and starts it on a copy of the bundled demo savegame, so the
# bundled one never changes. Extra arguments replace the default "000 save2.sav".
# Its build (build-demo/) has no tests, so it needs and names no test library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset demo >/dev/null
cmake --build build-demo --target kvsave demo_savegame
rm -rf scratch/demo
mkdir -p scratch/demo
cp build-demo/demo/save2.sav scratch/demo/save2.sav
cd scratch/demo
if [ $# -eq 0 ]; then set -- 000 save2.sav; fi
status=0
../../build-demo/kvsave "$@" || status=$?
echo "kvsave ended with status $status; the edited copy is scratch/demo/save2.sav"
exit $status
