#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/gnu_options.hpp"
#include "app/run.hpp"
#include "app/set_id_refusal.hpp"

int main(int argc, char** argv) {
  // A set-ID run is refused before anything is answered, read or opened.
  if (kvsave::refuseSetIdRun(STDERR_FILENO)) return 1;
  // --help and --version alone are answered on standard output, before anything
  // of the terminal is touched; every other command line is the command tail.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (const auto option = kvsave::gnuOption(arguments))
    return kvsave::answerGnuOption(*option, STDOUT_FILENO, STDERR_FILENO);
  return kvsave::runProgram(argc, argv);
}
