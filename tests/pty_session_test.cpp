// Self-test of the pty harness against /bin/sh and its printf: what the
// end-to-end tests rely on (cells, colours, cursor, streams, exit status,
// signals, termios, timeouts) is checked here on programs whose output is known.
#include "harness/pty_session.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"
#include "harness/system_probes.hpp"

namespace kvsave::test {
namespace {

// Sets just the program and its arguments; tests change the returned options before they create
// the session.
SessionOptions shell(const std::string& script) {
  SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

// Runs a script to its end and returns its status; the session stays readable.
ExitStatus runScript(PtySession& session) {
  // Without a child there is nothing to wait for, so a failed start gives back a default-made
  // status.
  if (!session.start()) return {};
  return session.waitForExit();
}

// Colours are ANSI indices from 0 to 15, or kDefaultColour or kOtherColour where no index applies.
struct ColourCase {
  const char* sgr;  // the SGR parameters written before "X"
  int foreground;
  int background;
  bool bold;
  bool blink;
};

// GoogleTest finds this by the type's namespace and uses it to show the parameter in its messages;
// without it the raw bytes of the struct would be printed.
void PrintTo(const ColourCase& c, std::ostream* out) {
  *out << "SGR \"" << c.sgr << "\"";
}

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, MapsTheCellColourToItsAnsiIndex) {
  const ColourCase& c = GetParam();
  // The doubled backslashes leave \033 in the script, and the shell's printf turns it into the
  // escape character. The parameters become part of the printf format, so they must not contain a
  // percent sign or a quote.
  PtySession session(shell(std::string("printf '\\033[") + c.sgr + "mX\\033[0mY'"));
  ExitStatus status = runScript(session);
  ASSERT_TRUE(status.exited && status.code == 0) << status.describe();
  // Rows and columns count from 1.
  Cell x = session.cell(1, 1);
  EXPECT_EQ(x.text, "X");
  EXPECT_EQ(x.foreground, c.foreground) << x.colourSource;
  EXPECT_EQ(x.background, c.background) << x.colourSource;
  EXPECT_EQ(x.bold, c.bold);
  EXPECT_EQ(x.blink, c.blink);
  // After SGR 0 the next cell is back in the default colours.
  Cell y = session.cell(1, 2);
  EXPECT_EQ(y.foreground, kDefaultColour);
  EXPECT_EQ(y.background, kDefaultColour);
}

// Reverse video is expected already swapped: "7;37;40" gives foreground 0 on background 7, while
// "7" alone swaps two defaults and so shows no difference.
INSTANTIATE_TEST_SUITE_P(
    Sgr, ColourTest,
    ::testing::Values(ColourCase{"", kDefaultColour, kDefaultColour, false, false},
                      ColourCase{"37;40", 7, 0, false, false}, ColourCase{"36;44", 6, 4, false, false},
                      ColourCase{"90;107", 8, 15, false, false},
                      ColourCase{"38;5;3;48;5;12", 3, 12, false, false},
                      // 256-colour indices beyond 15 by their RGB: 231 is white, 100 is no ANSI colour.
                      ColourCase{"38;5;231", 15, kDefaultColour, false, false},
                      ColourCase{"38;5;100", kOtherColour, kDefaultColour, false, false},
                      // 24-bit colour in the VGA palette, libvterm's own, and neither.
                      ColourCase{"38;2;170;170;170;48;2;0;0;0", 7, 0, false, false},
                      ColourCase{"38;2;170;85;0;48;2;0;170;170", 3, 6, false, false},
                      ColourCase{"38;2;224;224;224", 7, kDefaultColour, false, false},
                      ColourCase{"38;2;1;2;3", kOtherColour, kDefaultColour, false, false},
                      // Reverse video: the colours as shown.
                      ColourCase{"7;37;40", 0, 7, false, false},
                      ColourCase{"7", kDefaultColour, kDefaultColour, false, false},
                      ColourCase{"1;5;33", 3, kDefaultColour, true, true}),
    [](const ::testing::TestParamInfo<ColourCase>& info) {
      // Test names may not contain semicolons and must be unique within the suite. The prefix
      // gives the case with empty parameters a name as well.
      std::string name = std::string("sgr_") + info.param.sgr;
      for (char& c : name) c = (c == ';') ? '_' : c;
      return name;
    });

// Red is bit 0 and blue bit 2 in ANSI order, the other way round in DOS order: 1 becomes 4, and 3
// (green and red) becomes 6. Green and the bright bit stay, so 9 becomes 12. The two special
// values pass through unchanged.
TEST(DosColour, SwapsTheRedAndBlueBits) {
  const int ansi[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, kDefaultColour, kOtherColour};
  const int dos[] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15, kDefaultColour, kOtherColour};
  for (std::size_t i = 0; i < std::size(ansi); ++i) EXPECT_EQ(dosColour(ansi[i]), dos[i]) << ansi[i];
}

TEST(PtySession, ShowsTextCursorAndUtf8Glyphs) {
  // Row 3, column 5: "für" and a box-drawing glyph; then the cursor to 10,20.
  PtySession session(shell("printf '\\033[3;5Hf\\303\\274r \\342\\224\\200\\033[10;20H'"));
  ExitStatus status = runScript(session);
  ASSERT_TRUE(status.exited) << status.describe();
  // Trailing blanks are cut by default, but the four leading ones stay, so the text still shows
  // its column.
  EXPECT_EQ(session.rowText(3), "    für ─");
  EXPECT_EQ(session.rowText(3, Trailing::Keep).size(), 80u + 1 + 2);  // ü takes 2 bytes, ─ 3
  EXPECT_EQ(session.cell(3, 6).codePoint, U'\u00fc');
  // Start and length count cells, not bytes: three cells give four bytes here.
  EXPECT_EQ(session.textAt(3, 5, 3), "für");
  EXPECT_EQ(session.cursorRow(), 10);
  EXPECT_EQ(session.cursorColumn(), 20);
  EXPECT_TRUE(session.cursorVisible());
  EXPECT_NE(session.dump().find(" 3|    für ─"), std::string::npos) << session.dump();
}

TEST(PtySession, ShowsEarlierScreenContentWithoutCountingItAsOutput) {
  SessionOptions options = shell("printf '\\033[2;1Hnew'");
  // The carriage return and line feed put "line" at the start of row 2. The program then writes
  // "new" over its first three letters, which leaves "newe".
  options.screenBefore = "\x1b[31mold\r\nline";
  PtySession session(options);
  runScript(session);
  EXPECT_EQ(session.rowText(1), "old");
  EXPECT_EQ(session.cell(1, 1).foreground, 1);
  EXPECT_EQ(session.rowText(2), "newe");
  // The earlier content reaches the screen but not the recorded output, which holds the program's
  // own bytes alone.
  EXPECT_EQ(session.output(), "\x1b[2;1Hnew");
}

TEST(PtySession, FollowsCursorVisibility) {
  PtySession hidden(shell("printf '\\033[?25l'"));
  runScript(hidden);
  EXPECT_FALSE(hidden.cursorVisible());
  PtySession shownAgain(shell("printf '\\033[?25l\\033[?25h'"));
  runScript(shownAgain);
  EXPECT_TRUE(shownAgain.cursorVisible());
}

TEST(PtySession, ReportsExitStatusAndSignalDeath) {
  PtySession exits(shell("exit 3"));
  ExitStatus three = runScript(exits);
  EXPECT_TRUE(three.exited);
  EXPECT_EQ(three.code, 3);
  EXPECT_FALSE(three.signaled);

  // $$ is the shell's own process number, so the child dies by the signal instead of exiting with
  // a code.
  PtySession killed(shell("kill -TERM $$"));
  ExitStatus term = runScript(killed);
  EXPECT_FALSE(term.exited);
  EXPECT_TRUE(term.signaled);
  EXPECT_EQ(term.signal, SIGTERM);
}

TEST(PtySession, SendsSignalsToTheChild) {
  // exec replaces the shell with sleep, so the process that gets the signal is the one whose
  // status is reported.
  PtySession session(shell("printf ready; exec sleep 30"));
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(1, 1, "ready"));
  session.sendSignal(SIGINT);
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.signaled && status.signal == SIGINT) << status.describe();
}

// A timeout is itself reported as a test failure by waitForExit. The fake reporter collects that
// expected failure, so it does not fail this test.
TEST(PtySession, KillsAChildThatDoesNotEndInTimeAndFails) {
  PtySession session(shell("exec sleep 30"));
  ASSERT_TRUE(session.start());
  ::testing::TestPartResultArray failures;
  // Declared outside the block because the reporter must be gone before the checks: a failing
  // check inside its scope would be collected too and go unseen.
  ExitStatus status;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    status = session.waitForExit(Millis(200));
  }
  EXPECT_EQ(failures.size(), 1);
  EXPECT_TRUE(status.timedOut);
  EXPECT_FALSE(session.running());
}

TEST(PtySession, WaitForFailsWithTheScreenWhenTheTextNeverComes) {
  PtySession session(shell("printf hello; exec sleep 30"));
  ASSERT_TRUE(session.start());
  ::testing::AssertionResult result = session.waitForText(1, 1, "goodbye", Millis(200));
  // waitForText hands its failure back as a result and leaves it to the caller to assert. The
  // message carries the screen, so a failed end-to-end test shows what was there instead.
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find(" 1|hello"), std::string::npos) << result.message();
  // A program that ends does not keep the wait going until its timeout.
  PtySession ended(shell("printf hello"));
  ASSERT_TRUE(ended.start());
  // Nothing measures the time here: if the end of the program no longer stopped the wait, this
  // would show as a test that takes a minute.
  EXPECT_FALSE(ended.waitForText(1, 1, "goodbye", Millis(60000)));
}

TEST(PtySession, TypesKeysBeforeAndAfterTheProgramStarts) {
  SessionOptions ahead = shell("read a; read b; printf '<%s|%s>' \"$a\" \"$b\"");
  // The carriage return is what the Enter key sends; the terminal's default input mode turns it
  // into the newline that ends a read.
  ahead.typedAhead = "early\r";
  PtySession session(ahead);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(1, 1, "early"));  // the line discipline's echo
  ASSERT_TRUE(session.type("late\r"));
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited) << status.describe();
  // The echoes of the two typed lines fill rows 1 and 2, so the program's own output lands in row
  // 3.
  EXPECT_EQ(session.rowText(3), "<early|late>") << session.dump();
}

TEST(PtySession, ResizeChangesThePtySizeAndSignalsTheChild) {
  // A shell runs a trap after its current foreground command has ended, so the loop sleeps in
  // short steps to answer the signal quickly.
  SessionOptions options = shell("trap 'stty size; exit 0' WINCH; stty size; while :; do sleep 0.02; done");
  options.rows = 24;
  options.columns = 70;
  PtySession session(options);
  ASSERT_TRUE(session.start());
  // The first size is printed after the trap is set. Resizing before this text appears could send
  // the signal while it would still be ignored.
  ASSERT_TRUE(session.waitForText(1, 1, "24 70"));
  session.resize(30, 100);
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  EXPECT_EQ(session.rowText(2), "30 100") << session.dump();
  EXPECT_EQ(session.rows(), 30);
  EXPECT_EQ(session.columns(), 100);
}

TEST(PtySession, KeepsTheSlaveTermiosBeforeAndAfter) {
  PtySession untouched(shell("true"));
  runScript(untouched);
  // The end state is optional and is dereferenced next, so the test must stop here if it was not
  // captured.
  ASSERT_TRUE(untouched.termiosAtEnd());
  EXPECT_EQ(termiosDifferences(untouched.termiosAtStart(), *untouched.termiosAtEnd()), "");

  // raw sets the minimum read count to 1, the same as before, so min 0 follows it to make a
  // difference in VMIN that the report must show.
  PtySession changed(shell("stty raw -echo min 0"));
  runScript(changed);
  ASSERT_TRUE(changed.termiosAtEnd());
  std::string differences = termiosDifferences(changed.termiosAtStart(), *changed.termiosAtEnd());
  EXPECT_NE(differences.find("c_lflag"), std::string::npos) << differences;
  EXPECT_NE(differences.find("c_iflag"), std::string::npos) << differences;
  EXPECT_NE(differences.find("VMIN: 0x1 before, 0x0 after"), std::string::npos) << differences;
}

TEST(PtySession, ReadsTheTermiosWhileRunning) {
  PtySession session(shell("stty -echo; printf ready; exec sleep 30"));
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(1, 1, "ready"));
  std::optional<termios> now = session.slaveTermios();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->c_lflag & ECHO, 0u);
  // The state at the start is a snapshot: the program's later change must not show in it.
  EXPECT_NE(session.termiosAtStart().c_lflag & ECHO, 0u);
  // Ends the sleeping child at once, so the test does not have to wait out its 30 seconds.
  session.sendSignal(SIGKILL);
  session.waitForExit();
}

// The amount is far more than a pty buffers, so the harness must read while the program runs and
// still fetch the rest after its end. The text has no newline, which the terminal would turn into
// two characters.
TEST(PtySession, LosesNoOutputWrittenJustBeforeTheEnd) {
  PtySession session(shell("head -c 200000 /dev/zero | tr '\\0' x"));
  ExitStatus status = runScript(session);
  ASSERT_TRUE(status.exited) << status.describe();
  EXPECT_EQ(session.output(), std::string(200000, 'x'));
}

TEST(PtySession, CapturesPipedStreamsApartFromTheScreen) {
  // /dev/tty names the controlling terminal whatever the standard streams are, so the third text
  // reaches the screen although both streams are pipes.
  SessionOptions options = shell("printf out; printf err >&2; printf screen >/dev/tty");
  options.stdoutStream = Stream::Pipe;
  options.stderrStream = Stream::Pipe;
  PtySession session(options);
  runScript(session);
  EXPECT_EQ(session.stdoutText(), "out");
  EXPECT_EQ(session.stderrText(), "err");
  EXPECT_EQ(session.output(), "screen");
}

TEST(PtySession, RunsWithoutAnyTerminal) {
  PtySession session(
      withoutTerminal(shell("if (exec </dev/tty) 2>/dev/null; then echo tty; else echo none; fi; "
                            "for fd in 0 1 2; do [ -t $fd ] && echo tty$fd; done; ls /proc/$$/fd")));
  ExitStatus status = runScript(session);
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  // No terminal, no terminal stream, and no descriptor of the harness left open.
  EXPECT_EQ(session.stdoutText(), "none\n0\n1\n2\n");
  EXPECT_EQ(session.stderrText(), "");
  EXPECT_EQ(session.output(), "");
}

TEST(PtySession, ControlsTheEnvironment) {
  SessionOptions options = shell("printf '%s|%s|%s|%s' \"$TERM\" \"$LANG\" \"$EXTRA\" \"${HOME-unset}\"");
  // An entry with an equals sign sets a variable, and a bare name removes it. The script's
  // ${HOME-unset} gives "unset" for a missing variable but not for an empty one, so the two cases
  // stay apart.
  options.environment = {"EXTRA=1", "HOME"};
  PtySession session(options);
  runScript(session);
  EXPECT_EQ(session.rowText(1), "xterm-256color|C.UTF-8|1|unset");
}

TEST(PtySession, RunsAsAnotherUserInAScratchDirectory) {
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: running a program as another user";
  ScratchDir dir;
  dir.writeFile("owned-by-root", "x");
  // The redirection into root's file must fail, which makes the shell run the second echo. Its own
  // error message goes to the discarded stderr.
  SessionOptions options = shell("id -u; id -g; pwd; echo y >owned-by-root || echo refused");
  options.workingDirectory = dir.path();
  options.uid = kNobody;
  options.gid = kNogroup;
  options.stdoutStream = Stream::Pipe;
  options.stderrStream = Stream::DevNull;
  PtySession session(options);
  runScript(session);
  EXPECT_EQ(session.stdoutText(), "65534\n65534\n" + dir.path().string() + "\nrefused\n");
  // Confirms on the file itself that the refused write neither changed nor emptied it.
  EXPECT_EQ(dir.readFile("owned-by-root"), "x");
}

TEST(PtySession, HangupEndsTheSessionsProgramBySighup) {
  // The hangup of the tty itself, and the terminal window closing.
  for (void (PtySession::*hangUp)() : {&PtySession::hangUp, &PtySession::closeMaster}) {
    // Each way of hanging up ends its session, so each gets a new one.
    PtySession session(shell("printf ready; exec sleep 30"));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.waitForText(1, 1, "ready"));
    (session.*hangUp)();
    ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.signaled && status.signal == SIGHUP) << status.describe();
  }
}

TEST(PtySession, FailsWhenTheProgramCannotStart) {
  requirePty();  // its skip would meet the fake reporter below
  SessionOptions options;
  options.program = "/nonexistent/program";
  PtySession session(options);
  ::testing::TestPartResultArray failures;
  bool started;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    started = session.start();
  }
  EXPECT_FALSE(started);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("No such file"), std::string::npos);
}

struct CsiCase {
  const char* bytes;
  std::vector<std::string> found;  // parameters, intermediates and final of each, joined by '|'
};

TEST(CsiSequences, FindsEveryControlSequenceWithItsParts) {
  // A leading question mark belongs to the parameters, and the blank in "2 q" is an intermediate.
  // The literal before "7" is split because \x1b7 would be read as a single hexadecimal escape.
  const CsiCase cases[] = {
      {"plain text", {}},
      {"\x1b[0m", {"0||m"}},
      {"a\x1b[mb\x1b[2 qc", {"||m", "2| |q"}},
      {"\x1b[?1049h\x1b[?25l\x1b[38;5;7;48;2;0;0;0m", {"?1049||h", "?25||l", "38;5;7;48;2;0;0;0||m"}},
      {"\x1b]0;title\x07\x1b"
       "7",
       {}},             // OSC and ESC 7 are no CSI
      {"\x1b[12", {}},  // cut off
  };
  for (const CsiCase& c : cases) {
    std::vector<std::string> found;
    for (const CsiSequence& s : csiSequences(c.bytes)) {
      found.push_back(s.parameters + "|" + s.intermediates + "|" + s.final);
    }
    EXPECT_EQ(found, c.found) << ::testing::PrintToString(std::string(c.bytes));
  }
  // The offset is that of the escape character, here after two letters.
  EXPECT_EQ(csiSequences("ab\x1b[H")[0].offset, 2u);
}

TEST(ScratchDir, HoldsFilesByteForByteAndIsRemovedAfterwards) {
  std::filesystem::path where;
  {
    ScratchDir dir;
    where = dir.path();
    // The length is given because the bytes begin with a NUL, at which a plain C string would end
    // and leave the text empty.
    std::string bytes("\0\x01\xff\r\n", 5);
    dir.writeFile("Spielst\xc3\xa4nde", bytes);
    dir.makeDirectory("sub");
    dir.makeFifo("fifo");
    EXPECT_EQ(dir.readFile("Spielst\xc3\xa4nde"), bytes);
    // A missing file gives no value, which keeps it apart from an empty file.
    EXPECT_EQ(dir.readFile("missing"), std::nullopt);
    // The names are expected in byte order, so the capital S comes before the small letters.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Spielst\xc3\xa4nde", "fifo", "sub"}));
    EXPECT_TRUE(dir.exists("fifo"));
  }
  // The directory object went out of scope with the block above, and its contents, the FIFO and
  // the subdirectory included, must be gone with it.
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace kvsave::test
