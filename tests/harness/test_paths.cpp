/*
 * Returns program and directory paths from macros that must be defined when this source is
 * compiled.
 */
#include "harness/test_paths.hpp"

namespace kvsave::test {

const char* kvsaveBinary() {
  return KVSAVE_BINARY;
}
const char* makeSavegameBinary() {
  return MAKE_SAVEGAME_BINARY;
}
const char* kvsaveBellTonesBinary() {
  return KVSAVE_BELL_TONES_BINARY;
}
const char* framesDirectory() {
  return KVSAVE_FRAMES_DIR;
}

}  // namespace kvsave::test
