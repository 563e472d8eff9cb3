// kvsave with every tone on the terminal bell, whatever sound devices the
// machine has: the end-to-end tests run it to count the tones as bells.
#include "app/run.hpp"

int main(int argc, char** argv) {
  return kvsave::runProgram(argc, argv, {.soundRoute = kvsave::SoundRoute::TerminalBell});
}
