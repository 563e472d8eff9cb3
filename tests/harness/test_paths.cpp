#include "harness/test_paths.hpp"

namespace kvsave::test {

const char* kvsaveBinary() {
  return KVSAVE_BINARY;
}
const char* makeSavegameBinary() {
  return MAKE_SAVEGAME_BINARY;
}

}  // namespace kvsave::test
