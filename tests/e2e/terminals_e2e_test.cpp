// The editor in terminals that are not fresh xterms: one that an earlier
// program left in odd modes, and GNU screen between the harness and the
// program, which by default erases in its own default colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"

namespace kvsave::test {
namespace {

// Enters 12 for gold and nothing for the rest: the run ends, and only the
// gold field changes.
void enterTwelveForGold(EditingRun& run) {
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "12");
  ASSERT_TRUE(session.type("12"));
  ASSERT_TRUE(waitForScreen(session, model, kGoldEntry.row, kGoldEntry.column + 2));
  ASSERT_TRUE(session.type("\r\r\r"));
  session.waitForExit();
  EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 12)));
}

// A shell printed reverse and crossed-out text, insert mode, origin mode in a
// scroll region and the line-drawing set (as G0, and as G1 shifted out)
// before the start; after the end it prints "after", a carriage return and an X.
TEST(TerminalModes, ModesAnEarlierProgramLeftDoNotGarbleTheScreen) {
  EditingRun run(makeSavegame());
  run.wrapWith("/bin/sh",
               {"-c",
                "printf '\\033[7;9m\\033[4h\\033[5;20r\\033[?6h\\033(0\\033)0\\016'; \"$@\"; s=$?; "
                "printf 'after\\rX'; exit $s",
                "sh"});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  EXPECT_TRUE(screenIs(session, editingScreenOf(kDescription)));
  enterTwelveForGold(run);
  // The end leaves the terminal's defaults: plain letters, replaced in place,
  // in the default colours.
  EXPECT_EQ(session.rowText(1), "Xfter") << session.dump();
  for (int c = 1; c <= 5; ++c) {
    const Cell cell = session.cell(1, c);
    EXPECT_FALSE(cell.reverse || cell.underline || cell.bold) << "column " << c;
    EXPECT_EQ(cell.background, kDefaultColour) << "column " << c;
  }
}

class GnuScreen : public ::testing::Test {
 protected:
  static constexpr const char* kScreen = "/usr/bin/screen";

  // Screen's sockets in a directory of the test's own (it must be private to
  // the user), and a configuration with screen's defaults: no back-colour erase.
  void SetUp() override {
    if (access(kScreen, X_OK) != 0) GTEST_SKIP() << "needs GNU screen: apt-get install screen";
    std::filesystem::create_directory(scratch_.path() / "sockets");
    std::filesystem::permissions(scratch_.path() / "sockets", std::filesystem::perms::owner_all);
    scratch_.writeFile("screenrc", "startup_message off\ndefbce off\n", 0644);
    if (std::string why = probe(); !why.empty()) GTEST_SKIP() << "GNU screen cannot start here: " << why;
  }

  std::vector<std::string> screenArgs() const {
    return {"-q", "-c", (scratch_.path() / "screenrc").string()};
  }
  std::string socketsVariable() const { return "SCREENDIR=" + (scratch_.path() / "sockets").string(); }

  // Empty when screen runs a program and ends; otherwise what it said.
  std::string probe() {
    SessionOptions options;
    options.program = kScreen;
    options.args = screenArgs();
    options.args.push_back("/bin/true");
    options.environment = {socketsVariable()};
    PtySession session(options);
    if (!session.start()) return "the session did not start";
    const ExitStatus status = session.waitForExit();
    if (status.exited && status.code == 0) return "";
    return status.describe() + ": " + session.output();
  }

  ScratchDir scratch_;
};

// Every blank cell shows light grey on black, never the terminal's default
// colours (which a light theme would show as white).
TEST_F(GnuScreen, EveryBlankCellShowsTheEditorsColours) {
  EditingRun run(makeSavegame());
  run.wrapWith(kScreen, screenArgs());
  run.options().environment.push_back(socketsVariable());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  EXPECT_TRUE(screenIs(session, editingScreenOf(kDescription)));
  enterTwelveForGold(run);
}

}  // namespace
}  // namespace kvsave::test
