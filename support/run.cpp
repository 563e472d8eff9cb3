/*
 * Returns 0 on every call and leaves both arguments unread.
 */
#include "support/run.hpp"

namespace kvsave {

int runProgram(int, char**) { return 0; }

}  // namespace kvsave
