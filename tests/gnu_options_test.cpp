#include "app/gnu_options.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/version.hpp"

namespace kvsave {
namespace {

TEST(GnuOption, OnlyTheExactOptionAloneIsAnOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<GnuOption> expected;
  };
  const Case cases[] = {
      {{"--help"}, GnuOption::Help},
      {{"--version"}, GnuOption::Version},
      // Everything else stays the command tail, read as the DOS program read it.
      {{}, std::nullopt},
      {{"000", "--help"}, std::nullopt},
      {{"--help", "x"}, std::nullopt},
      {{"--version", "--help"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"--help "}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"-V"}, std::nullopt},
      {{"--he"}, std::nullopt},
      {{"/?"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make blanks and argument borders visible in a failure: "--help " shows as [--help
    // ], while the empty list shows nothing.
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(gnuOption(c.arguments), c.expected) << shown;
  }
}

TEST(GnuOptionText, VersionIsNameAndVersionThenOneCopyrightLine) {
  const std::string text(gnuOptionText(GnuOption::Version));
  // The + 1 keeps the newline in the compared line. Without any newline npos + 1 wraps to 0, the
  // substring is empty and the comparison fails.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "kvsave " + std::string(kVersion) + "\n");
  const std::string rest = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(rest.starts_with("Copyright (C) ")) << rest;
  EXPECT_NE(rest.find("MIT License"), std::string::npos) << rest;
  // The first newline of the rest is also its last byte, so exactly one terminated line follows
  // the first.
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
}

TEST(GnuOptionText, HelpFitsTheTerminalAndNamesUsageStatusesAndManual) {
  const std::string text(gnuOptionText(GnuOption::Help));
  EXPECT_TRUE(text.starts_with("Usage: kvsave [x [y]]\n")) << text;
  EXPECT_TRUE(text.ends_with("Full documentation: man kvsave\n")) << text;
  for (const char* needle : {"--help", "--version", "Exit status:", "\n  0 ", "\n  1 ", "000", "020"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // The keys of the entry, an example and the list, for the player who is stuck.
  for (const char* needle :
       {"Enter alone, or 0    keeps the stored amount", "Esc                  clears the line",
        "Backspace, Left", "Ctrl-C               ends kvsave", "kvsave 000 save2.sav", "kvsave --list [x]",
        "\n  --list [x]  ", "\n  2       --list"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79U) << line;
    for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "not plain ASCII: " << line;
  }
}

// Reads what was written into a pipe whose write end is closed.
std::string drain(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

TEST(AnswerGnuOption, WritesTheTextWholeAndSucceeds) {
  for (const GnuOption option : {GnuOption::Help, GnuOption::Version}) {
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    // Nobody reads the pipe until the call returns, so the text has to fit the pipe's buffer; a
    // longer one would block here.
    EXPECT_EQ(answerGnuOption(option, out[1], err[1]), 0);
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_EQ(drain(out[0]), gnuOptionText(option));
    EXPECT_EQ(drain(err[0]), "");
    ::close(out[0]);
    ::close(err[0]);
  }
}

// A full disk behind standard output is a failure, not a silent success.
TEST(AnswerGnuOption, FailsWithOneLineOnStandardErrorWhenTheWriteFails) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "needs /dev/full";
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  EXPECT_EQ(answerGnuOption(GnuOption::Help, full, err[1]), 1);
  ::close(full);
  ::close(err[1]);
  // /dev/full refuses each write with ENOSPC, and that error's message ends the line.
  EXPECT_EQ(drain(err[0]), "kvsave: write error: No space left on device\n");
  ::close(err[0]);
}

}  // namespace
}  // namespace kvsave
