#include "app/gnu_options.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/version.hpp"

namespace kvsave {

namespace {

// Kept short: the manual page is the full reference. No line is wider than 79
// columns, so help2man and an 80-column terminal show it unbroken.
constexpr std::string_view kHelpText =
    "Usage: kvsave [x [y]]\n"
    "  or:  kvsave --list [x]\n"
    "  or:  kvsave --help | --version\n"
    "Edit the gold, lumber and oil amounts of a Kelvaris savegame in the terminal.\n"
    "\n"
    "  x  the level offset, three characters: 000 for levels 1 to 7, 020 from\n"
    "     level 8 on; try others when the amounts shown look wrong\n"
    "  y  the savegame's file name in the current directory; capitals and small\n"
    "     letters do not matter\n"
    "\n"
    "Without y, or with /?, /h or /help as y, the game's own help text is shown\n"
    "(in German). Else type a new amount of gold, lumber and oil in turn:\n"
    "  0 to 800000, Enter   the amount, written into the savegame at once\n"
    "  Enter alone, or 0    keeps the stored amount\n"
    "  Backspace, Left      erase the last character\n"
    "  Esc                  clears the line\n"
    "  Ctrl-C               ends kvsave; the amounts written so far stay\n"
    "\n"
    "Example, in the folder DOSBox mounts, while the game is not saving (keep a\n"
    "copy of the savegame first):  kvsave 000 save2.sav\n"
    "\n"
    "  --list [x]  list the savegames here that kvsave would edit, with their\n"
    "              descriptions and amounts at x, or at 000 and at 020, so that\n"
    "              the offset that gives sensible amounts shows; tab-separated\n"
    "              records when the output is no terminal\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0       the editing ended, or a help text or the list was shown\n"
    "  1       y is no savegame of the current directory, there is no terminal, or\n"
    "          the program was started with set-ID rights (never install it so)\n"
    "  2       --list: a usage error, or the folder cannot be read\n"
    "  5 to 76 the code of an error report such as \"Error 75 at pgm-ctr: 28\", one\n"
    "          of 5, 6, 7, 51, 53, 57, 61, 63, 64, 67, 68, 70, 72, 74, 75, 76\n"
    "          (72: the medium failed, lost a write or kept answering \"interrupted\")\n"
    "  128+N   in the shell: ended by signal N (Ctrl-C gives 130)\n"
    "After a refusal one line on standard error says why and what to do.\n"
    "\n"
    "Full documentation: man kvsave\n";

// One literal, so the program holds the text whole, as it is printed.
constexpr std::string_view kVersionText =
    "kvsave " KVSAVE_VERSION
    "\n"
    "Copyright (C) 2026 the kvsave developers; MIT License, with no warranty.\n";

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<GnuOption> gnuOption(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return std::nullopt;
  if (arguments.front() == "--help") return GnuOption::Help;
  if (arguments.front() == "--version") return GnuOption::Version;
  return std::nullopt;
}

std::string_view gnuOptionText(GnuOption option) {
  return option == GnuOption::Help ? kHelpText : kVersionText;
}

int answerGnuOption(GnuOption option, int outFd, int errFd) {
  errno = 0;
  if (writeAll(outFd, gnuOptionText(option))) return 0;
  const int reason = errno;
  const std::string message =
      std::string("kvsave: write error: ") + (reason != 0 ? std::strerror(reason) : "nothing written") + "\n";
  writeAll(errFd, message);
  return 1;
}

}  // namespace kvsave
