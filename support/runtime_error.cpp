/*
 * Turns a code and place into a thrown exception; control never returns.
 */
#include "support/runtime_error.hpp"

namespace kvsave {

void raiseRuntimeError(int code, Place place) {
  throw RuntimeError(code, place);
}

}  // namespace kvsave
