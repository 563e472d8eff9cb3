#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/directory_listing.hpp"
#include "app/gnu_options.hpp"
#include "app/run.hpp"
#include "app/savegame_list.hpp"
#include "app/set_id_refusal.hpp"
#include "files/leases.hpp"
#include "files/posix_file.hpp"

int main(int argc, char** argv) {
  // A set-ID run is refused before anything is answered, read or opened.
  if (kvsave::refuseSetIdRun(STDERR_FILENO)) return 1;
  // --help and --version alone are answered on standard output, before anything
  // of the terminal is touched; every other command line is the command tail.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  // --list reads the folder's savegames without the terminal: a list for a
  // person on a terminal, records for a script otherwise.
  if (kvsave::isListCommand(arguments)) {
    const kvsave::CurrentDirectory directory;
    kvsave::PosixFileRequests files;
    return kvsave::answerList(arguments, directory, files, kvsave::writeLeaseHeld, STDOUT_FILENO,
                              STDERR_FILENO, isatty(STDOUT_FILENO) == 1);
  }
  if (const auto option = kvsave::gnuOption(arguments))
    return kvsave::answerGnuOption(*option, STDOUT_FILENO, STDERR_FILENO);
  return kvsave::runProgram(argc, argv);
}
