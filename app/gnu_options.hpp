#pragma once
// --help and --version, the two options every GNU-style command answers. They
// are recognised only as the one and only argument; any other command line is
// the DOS-style command tail, read as before. Answering needs no terminal.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsave {

enum class GnuOption { Help, Version };

// arguments: the program's arguments without its own name.
std::optional<GnuOption> gnuOption(const std::vector<std::string>& arguments);

// The English text printed for the option, ending in a line end.
std::string_view gnuOptionText(GnuOption option);

// Writes all of bytes to fd, going on after a signal and after a short
// write; false when the descriptor takes no more.
bool writeAll(int fd, std::string_view bytes);

// Writes the option's text to outFd. Returns the exit status: 0, or 1 after a
// one-line message on errFd when the text could not be written whole.
int answerGnuOption(GnuOption option, int outFd, int errFd);

}  // namespace kvsave
