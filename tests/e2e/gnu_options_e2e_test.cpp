// --help and --version as a user or a tool such as help2man meets them: alone
// on the command line they print to standard output and exit 0 without a
// terminal and without touching one; anywhere else they stay the command tail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version.hpp"
#include "harness/pty_session.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave::test {
namespace {

// A synthetic savegame, long enough for the three amounts at offset 000.
std::string savegameBytes() {
  std::string bytes(1024, '\0');
  bytes.replace(0, 20, std::string("Optionen Level 2    "));
  return bytes;
}

struct OptionCase {
  const char* name;
  const char* argument;
  std::string firstLine;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class GnuOptionE2eTest : public ::testing::TestWithParam<OptionCase> {};

// As in a pipe or under cron: no controlling terminal at all.
TEST_P(GnuOptionE2eTest, PrintsToStandardOutputWithoutATerminal) {
  SessionOptions options;
  options.args = {GetParam().argument};
  PtySession session(withoutTerminal(options));
  ASSERT_TRUE(session.start());
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.stderrText();
  const std::string& text = session.stdoutText();
  EXPECT_EQ(text.substr(0, text.find('\n')), GetParam().firstLine) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(session.stderrText(), "");
  EXPECT_EQ(session.output(), "");
}

// Started from a terminal with its output in a pipe: the terminal keeps its
// screen and its modes, nothing is cleared.
TEST_P(GnuOptionE2eTest, LeavesTheTerminalAsItIs) {
  SessionOptions options;
  options.args = {GetParam().argument};
  options.stdoutStream = Stream::Pipe;
  options.screenBefore = "$ kvsave | less\r\n";
  PtySession session(options);
  ASSERT_TRUE(session.start());
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  EXPECT_EQ(session.output(), "");
  EXPECT_EQ(session.rowText(1), "$ kvsave | less");
  EXPECT_EQ(session.stdoutText().substr(0, session.stdoutText().find('\n')), GetParam().firstLine);
  ASSERT_TRUE(session.termiosAtEnd());
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), *session.termiosAtEnd()), "");
}

INSTANTIATE_TEST_SUITE_P(Alone, GnuOptionE2eTest,
                         ::testing::Values(OptionCase{"help", "--help", "Usage: kvsave [x [y]]"},
                                           OptionCase{"version", "--version",
                                                      std::string("kvsave ") + std::string(kVersion)}),
                         [](const auto& info) { return std::string(info.param.name); });

// With another argument the option is part of the command tail: "000 --help"
// names the savegame --HELP, and "--help x" is offset "--h" with name "LP X".
TEST(GnuOptionInTheTail, IsNoOptionAndGivesTheNotASavegameMessage) {
  const std::vector<std::vector<std::string>> tails = {
      {"000", "--help"}, {"--help", "x"}, {"000", "--version"}};
  for (const std::vector<std::string>& args : tails) {
    ScratchDir dir;
    dir.writeFile("save2.sav", savegameBytes());
    SessionOptions options;
    options.args = args;
    options.workingDirectory = dir.path();
    PtySession session(options);
    ASSERT_TRUE(session.start());
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited && status.code == 1) << args[0] << " " << args[1] << ": " << status.describe();
    EXPECT_EQ(session.rowText(1), "Kelvaris  Savedgame-Editor V1.1 Error:") << session.dump();
    EXPECT_EQ(session.rowText(2), "Dies ist kein KELVARIS - Spielstand.") << session.dump();
    EXPECT_EQ(session.stdoutText(), "");
  }
}

TEST(GnuOptionInTheTail, OpensASavegameNamedLikeTheOption) {
  ScratchDir dir;
  const std::string savegame = savegameBytes();
  dir.writeFile("--help", savegame);
  SessionOptions options;
  options.args = {"000", "--help"};
  options.workingDirectory = dir.path();
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(8, 2, "Wieviel Gold ? (0-800000)"));
  ASSERT_TRUE(session.type("\r\r\r"));
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  EXPECT_EQ(dir.readFile("--help"), savegame);
}

}  // namespace
}  // namespace kvsave::test
