// kvsave --list as a player and a script meet it: columns with a header on a
// terminal, tab-separated records through a pipe, the usage errors on
// standard error with exit status 2; no terminal is taken over.
#include <gtest/gtest.h>

#include "harness/editing_fixture.hpp"
#include "harness/pty_session.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave::test {
namespace {

// The folder of a DOSBox player: two saves of levels 1 to 7, one of level 8,
// the game's program and its notes.
void dosboxFolder(const ScratchDir& dir) {
  dir.writeFile("SAVE1.SAV", makeSavegame(kSavegameSize, "Erste Mission       ", {1500, 250, 70000}));
  dir.writeFile("SAVE2.SAV", makeSavegame(kSavegameSize, "Zweite Mission      ", {800000, 0, 12}));
  dir.writeFile("SAVE8.SAV", makeSavegame(kSavegameSize, "Level 8             ", {9000, 1200, 300}, 20));
  dir.writeFile("KELVARIS.EXE", std::string(300, 'M'));
  dir.writeFile("README.TXT", "Kelvaris\r\n");
}

PtySession listIn(const ScratchDir& dir, std::vector<std::string> args, bool terminal) {
  SessionOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  if (!terminal) options = withoutTerminal(options);
  return PtySession(options);
}

TEST(ListOnATerminal, ShowsColumnsForAPerson) {
  ScratchDir dir;
  dosboxFolder(dir);
  PtySession session = listIn(dir, {"--list"}, true);
  ASSERT_TRUE(session.start());
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  // A row per offset, the level 8 save's amounts at 020; every row within 80 columns.
  EXPECT_EQ(session.rowText(1), "NAME       DESCRIPTION           OFFSET     GOLD    LUMBER       OIL");
  EXPECT_EQ(session.rowText(2), "SAVE1.SAV  Erste Mission         000        1500       250     70000");
  EXPECT_EQ(session.rowText(6).substr(0, 40), "SAVE8.SAV  Level 8               000    ");
  EXPECT_EQ(session.rowText(7), "                                 020        9000      1200       300");
  EXPECT_EQ(session.rowText(8).substr(0, 2), "? ");
  EXPECT_EQ(session.rowText(11), "");
  EXPECT_EQ(session.stderrText(), "");
  EXPECT_FALSE(session.altScreen());
}

TEST(ListThroughAPipe, GivesRecordsForAScript) {
  ScratchDir dir;
  dosboxFolder(dir);
  PtySession session = listIn(dir, {"--list", "020"}, false);
  ASSERT_TRUE(session.start());
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.stderrText();
  EXPECT_EQ(session.stdoutText().substr(session.stdoutText().find("SAVE8.SAV")),
            "SAVE8.SAV\tLevel 8             \t9000\t1200\t300\tok\n");
  EXPECT_EQ(session.stdoutText().find("KELVARIS"), std::string::npos);
  EXPECT_EQ(session.output(), "");  // nothing on the terminal
}

TEST(ListUsageErrors, SayOneLineAndEndWithTwo) {
  ScratchDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list", "0200"}, std::vector<std::string>{"--list", "000", "SAVE1.SAV"}}) {
    PtySession session = listIn(dir, args, false);
    ASSERT_TRUE(session.start());
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited && status.code == 2) << status.describe();
    EXPECT_EQ(session.stdoutText(), "");
    EXPECT_TRUE(session.stderrText().starts_with("kvsave: --list takes at most one argument"))
        << session.stderrText();
  }
}

}  // namespace
}  // namespace kvsave::test
