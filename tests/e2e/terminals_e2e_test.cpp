// The editor in terminals that are not fresh xterms: one that an earlier
// program left in odd modes, and GNU screen between the harness and the
// program, which by default erases in its own default colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"

namespace kvsave::test {
namespace {

// Every glyph and background as in the model, and the foreground of every
// cell that is not blank: what a user sees. (tmux's erase sets the background
// alone, and a blank shows no foreground.)
::testing::AssertionResult glyphsAndBackgroundsShow(const PtySession& session, const ScreenModel& model) {
  std::string differences;
  for (int row = 1; row <= model.rows(); ++row)
    for (int column = 1; column <= model.columns(); ++column) {
      const Cell shown = session.cell(row, column);
      const ModelCell& wanted = model.at(row, column);
      const bool blank = wanted.text == " ";
      if (shown.text == wanted.text && dosColour(shown.background) == wanted.background &&
          (blank || dosColour(shown.foreground) == wanted.foreground))
        continue;
      differences += "  (" + std::to_string(row) + "," + std::to_string(column) + "): '" + shown.text + "' " +
                     colourName(dosColour(shown.foreground)) + " on " +
                     colourName(dosColour(shown.background)) + "\n";
      if (differences.size() > 400) break;
    }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the screen differs (colours as DOS numbers):\n"
                                       << differences << session.dump() << session.dumpColours();
}

using ScreenCheck = ::testing::AssertionResult (*)(const PtySession&, const ScreenModel&);

// Pumps until the screen passes the check with the cursor visible at the
// field; a multiplexer may draw its frame in several writes.
::testing::AssertionResult waitUntilShown(PtySession& session, ScreenCheck shows, const ScreenModel& model,
                                          Field cursor) {
  auto done = [&] {
    return session.cursorVisible() && session.cursorRow() == cursor.row &&
           session.cursorColumn() == cursor.column && shows(session, model);
  };
  if (session.waitFor(done, "the screen of the model")) return ::testing::AssertionSuccess();
  return shows(session, model) << "\nwanted the cursor visible at (" << cursor.row << "," << cursor.column
                               << ")";
}

// Starts the run, waits for the editing screen, types 12 for gold and waits
// for its echo, then enters nothing for the rest: the run ends, and only the
// gold field changes.
void enterTwelveForGold(EditingRun& run, ScreenCheck shows) {
  ASSERT_TRUE(run.start());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  ASSERT_TRUE(waitUntilShown(session, shows, model, kGoldEntry));
  ASSERT_TRUE(session.type("12"));
  model.put(kGoldEntry.row, kGoldEntry.column, "12");
  ASSERT_TRUE(waitUntilShown(session, shows, model, Field{kGoldEntry.row, kGoldEntry.column + 2}));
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
  enterTwelveForGold(run, screenIs);
  const PtySession& session = run.session();
  // The end leaves the terminal's defaults: plain letters, replaced in place,
  // in the default colours.
  EXPECT_EQ(session.rowText(1), "Xfter") << session.dump();
  for (int c = 1; c <= 5; ++c) {
    const Cell cell = session.cell(1, c);
    EXPECT_FALSE(cell.reverse || cell.underline || cell.bold) << "column " << c;
    EXPECT_EQ(cell.background, kDefaultColour) << "column " << c;
  }
}

// How often the raw output asks the terminal its type (CSI > c).
int typeRequests(const std::string& output) {
  int count = 0;
  for (const CsiSequence& s : csiSequences(output)) count += s.parameters == ">" && s.final == 'c' ? 1 : 0;
  return count;
}

// A shell around the program that, once it has ended (also by Ctrl+C), prints
// in hex what is left to read on the terminal, as "left:[...]", and ends with
// the program's status.
const std::vector<std::string> kShellReadingWhatIsLeft = {
    "-c",
    "trap : INT; \"$@\"; s=$?; stty -icanon -echo min 0 time 3; printf 'left:[%s]' \"$(dd bs=64 count=1 "
    "2>/dev/null | od -An -tx1 | tr -d ' \\n')\"; exit $s",
    "sh"};

// A run that waits for keys asks the terminal its type once, with its first
// frame, and has the answer off the tty by its end, also when it waited for
// no key after it (here: three Enters typed ahead) and the answer comes only
// after the editing (late, as over a slow link: also later than a key
// sequence waits); the shell after it finds nothing left. The help text asks
// nothing.
TEST(TerminalType, AskedByAnEditingRunAndNeverLeftForTheShell) {
  for (const Millis delay : {Millis(50), Millis(300)}) {
    SCOPED_TRACE(delay.count());
    EditingRun run(makeSavegame());
    run.options().typedAhead = "\r\r\r";
    run.options().answerDelay = delay;
    run.wrapWith("/bin/sh", kShellReadingWhatIsLeft);
    ASSERT_TRUE(run.start());
    const ExitStatus status = run.session().waitForExit();
    EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
    EXPECT_EQ(typeRequests(run.session().output()), 1);
    EXPECT_NE(run.session().output().find("left:[]"), std::string::npos) << run.session().dump();
  }

  EditingRun help(makeSavegame(), "");
  help.options().args.clear();
  ASSERT_TRUE(help.start());
  help.session().waitForExit();
  EXPECT_EQ(typeRequests(help.session().output()), 0);
}

// Keys typed for the shell (here "echo X", 65 63 68 6f 20 58 in hex) once the
// last Enter has cleared the screen: the terminal answered while the run
// went on, both requests or only the primary one as st and the Linux console
// do, so nothing is owed at the end and the end reads nothing from the tty.
TEST(TerminalType, KeysTypedAfterTheLastEnterReachTheShell) {
  for (const bool secondary : {true, false}) {
    SCOPED_TRACE(secondary ? "both answered" : "only the primary request answered");
    EditingRun run(makeSavegame());
    run.options().answerSecondary = secondary;
    run.wrapWith("/bin/sh", kShellReadingWhatIsLeft);
    ASSERT_TRUE(run.startToTheGoldEntry());
    PtySession& session = run.session();
    ASSERT_TRUE(session.type("\r\r\r"));
    ASSERT_TRUE(session.waitFor([&] { return static_cast<bool>(screenIs(session, ScreenModel())); },
                                "the screen cleared by the end"));
    ASSERT_TRUE(session.type("echo X"));
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
    EXPECT_NE(session.output().find("left:[6563686f2058]"), std::string::npos) << session.dump();
  }
}

// Ctrl+C before the terminal has answered (the answer 100 ms late, as over a
// slow link): the end by the signal reads the answer off the tty before it
// gives the terminal back, so the shell after it finds nothing left; only
// the answer, a byte at a time: keys typed after it (here "echo X") stay for
// the shell, also when the terminal answers only the primary request.
TEST(TerminalType, AnAnswerOwedAtASignalEndIsNeverLeftForTheShell) {
  for (const bool secondary : {true, false}) {
    SCOPED_TRACE(secondary ? "both answered" : "only the primary request answered");
    EditingRun run(makeSavegame());
    run.options().answerDelay = Millis(100);
    run.options().answerSecondary = secondary;
    run.wrapWith("/bin/sh", kShellReadingWhatIsLeft);
    ASSERT_TRUE(run.startToTheGoldEntry());  // the answer is sent by the pumps after this
    PtySession& session = run.session();
    ASSERT_TRUE(session.type("\x03"));
    ASSERT_TRUE(session.waitFor([&] { return !session.answersPending(); }, "the answer sent"));
    ASSERT_TRUE(session.type("echo X"));
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited && status.code == 128 + SIGINT) << status.describe();
    EXPECT_NE(session.output().find("left:[6563686f2058]"), std::string::npos) << session.dump();
    EXPECT_EQ(run.file(), run.before());
  }
}

// An answer split by a pause far longer than a key sequence waits (100 ms,
// as a slow link may deliver it) is still no key: the gold entry holds only
// what was typed.
TEST(TerminalType, AnAnswerSplitByAPauseIsNoKey) {
  EditingRun run(makeSavegame());
  run.options().answerPause = Millis(100);
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ASSERT_TRUE(session.waitFor([&] { return !session.answersPending(); }, "the answer sent"));
  ASSERT_TRUE(session.type("12\r\r\r"));
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 12)));
}

// A terminal multiplexer between the harness and the program: GNU screen with
// its defaults (no back-colour erase: the program must draw its blanks), and
// tmux (which erases in colour: ED and EL stay), each with its sockets and
// configuration in the test's own directory. Each ends with its client: a test
// that stops before the program has ended leaves no detached server, and no
// program waiting in it, behind.
struct Multiplexer {
  const char* name;
  const char* program;
  const char* config;
  // The arguments before the command and the environment, for a directory.
  std::vector<std::string> (*args)(const std::filesystem::path& dir);
  std::vector<std::string> (*environment)(const std::filesystem::path& dir);
};

void PrintTo(const Multiplexer& m, std::ostream* out) {
  *out << m.name;
}

const Multiplexer kMultiplexers[] = {
    {"gnu_screen", "/usr/bin/screen", "startup_message off\ndefbce off\nautodetach off\n",
     [](const std::filesystem::path& dir) {
       return std::vector<std::string>{"-q", "-c", (dir / "config").string()};
     },
     // Screen wants its socket directory private to the user.
     [](const std::filesystem::path& dir) {
       return std::vector<std::string>{"SCREENDIR=" + (dir / "sockets").string()};
     }},
    {"tmux", "/usr/bin/tmux", "set -g status off\nset -g destroy-unattached on\n",
     [](const std::filesystem::path& dir) {
       return std::vector<std::string>{"-S", (dir / "socket").string(), "-f", (dir / "config").string(),
                                       "new-session"};
     },
     [](const std::filesystem::path&) { return std::vector<std::string>{}; }},
};

class InsideMultiplexer : public ::testing::TestWithParam<Multiplexer> {
 protected:
  // The probe has a directory of its own: the server it starts may still be
  // going away when the test's own starts, and must not be the one that the
  // test's client finds.
  void SetUp() override {
    const Multiplexer& m = GetParam();
    if (access(m.program, X_OK) != 0)
      GTEST_SKIP() << "needs " << m.program << ": apt-get install screen tmux";
    for (const std::filesystem::path& place : {dir(), probeDir()}) {
      std::filesystem::create_directories(place / "sockets");
      std::filesystem::permissions(place / "sockets", std::filesystem::perms::owner_all);
      std::ofstream(place / "config") << m.config;
    }
    if (std::string why = probe(); !why.empty()) GTEST_SKIP() << m.program << " cannot start here: " << why;
  }

  const std::filesystem::path& dir() const { return scratch_.path(); }
  std::filesystem::path probeDir() const { return scratch_ / "probe"; }

  // Empty when the multiplexer runs a program and ends; otherwise what it said.
  std::string probe() {
    SessionOptions options;
    options.program = GetParam().program;
    options.args = GetParam().args(probeDir());
    options.args.push_back("/bin/true");
    options.environment = GetParam().environment(probeDir());
    PtySession session(options);
    if (!session.start()) return "the session did not start";
    const ExitStatus status = session.waitForExit();
    if (status.exited && status.code == 0) return "";
    return status.describe() + ": " + session.output();
  }

  ScratchDir scratch_;
};

// Every blank cell shows light grey on black, never the terminal's default
// colours (a light theme would show them white), and the entry writes.
TEST_P(InsideMultiplexer, EveryBlankCellShowsTheEditorsColours) {
  EditingRun run(makeSavegame());
  run.wrapWith(GetParam().program, GetParam().args(dir()));
  for (const std::string& variable : GetParam().environment(dir()))
    run.options().environment.push_back(variable);
  enterTwelveForGold(run, glyphsAndBackgroundsShow);
}

// Where the multiplexer's variables do not reach (the editor on a far host
// over ssh -t, or under a sudo that drops STY): the outer terminal's TERM, no
// STY, no TMUX. The editor asks the terminal its type: GNU screen's answer
// makes it draw its blanks, tmux's leaves its erases.
TEST_P(InsideMultiplexer, EveryBlankCellShowsTheEditorsColoursWhereTheirVariablesDoNotReach) {
  EditingRun run(makeSavegame());
  run.wrapWith("/usr/bin/env", {"-u", "STY", "-u", "TMUX", "TERM=xterm-256color"});
  run.wrapWith(GetParam().program, GetParam().args(dir()));
  for (const std::string& variable : GetParam().environment(dir()))
    run.options().environment.push_back(variable);
  enterTwelveForGold(run, glyphsAndBackgroundsShow);
}

INSTANTIATE_TEST_SUITE_P(Terminals, InsideMultiplexer, ::testing::ValuesIn(kMultiplexers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvsave::test
