#!/usr/bin/env bash
# Captures the editor's tone, 3000 Hz for one clock tick, through ALSA into a
# WAV file and measures it: the test's own figures from the samples (pitch by
# the square wave's edges, length by the run of non-silent samples), then sox's.
#   scripts/measure_tone_capture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target sound_capture_test >/dev/null
capture=$(mktemp --suffix=.wav)
trap 'rm -f "$capture"' EXIT
KVSAVE_KEEP_CAPTURE=$capture "$build/tests/sound_capture_test" \
  --gtest_filter='SoundCapture.OneTick*' | grep '^captured tone:'
lead=$(( 48000 * 20 / 1000 ))
echo "sox, after the ${lead}-sample lead of silence:"
sox "$capture" -n trim "${lead}s" stat 2>&1 | grep -E 'Samples read|Length|Maximum amplitude'
# Zero crossings of the raw samples: two per cycle of the square wave.
sox "$capture" -t s16 - trim "${lead}s" | od -An -v -td2 -w2 | awk '
  $1 != 0 { n++; if (last != "" && ($1 > 0) != (last > 0)) z++; last = $1 }
  END { printf "zero crossings: %d in %d non-silent samples: %.1f Hz over %.3f ms\n",
        z, n, z / 2 / (n / 48000), n / 48 }'
