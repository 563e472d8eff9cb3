#pragma once
// PtySession: runs a program inside a pseudo-terminal and feeds everything it
// writes into a libvterm terminal, so that a test can look at the screen a
// user would see (cells, colours, cursor), type keys, resize, send signals,
// hang up, and wait for the end with a bounded time.
//
// Rows and columns are counted from 1, top left, row first: the same screen
// positions the program itself uses.
//
// Nothing here ever waits without a bound: every wait polls the pty with a
// deadline, and a child still running when the session ends is killed.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsave::test {

using Millis = std::chrono::milliseconds;

// Generous: sanitizer builds on a shared machine are slow. A test that is
// right never waits this long.
inline constexpr Millis kDefaultTimeout{10000};

// A colour as one of the 16 ANSI indices (0 black, 1 red, 2 green, 3 yellow or
// brown, 4 blue, 5 magenta, 6 cyan, 7 light grey, 8 to 15 the bright ones), or
// one of the two marks below.
inline constexpr int kDefaultColour = -1;  // the terminal's default colour: never set
inline constexpr int kOtherColour = -2;    // set, but no colour of the 16

// The DOS colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, +8 bright) of an ANSI index; the marks stay as they are.
// The two orders differ by swapping the red and blue bits.
constexpr int dosColour(int ansiIndex) {
  if (ansiIndex < 0) return ansiIndex;
  return (ansiIndex & 0b1010) | ((ansiIndex & 1) << 2) | ((ansiIndex >> 2) & 1);
}

// Readable form of a colour for messages: "7", "default", "other".
std::string colourName(int colour);

struct Cell {
  std::string text;                 // the cell's character(s) as UTF-8; " " for a never-written cell
  char32_t codePoint = U' ';        // the first character
  int foreground = kDefaultColour;  // as shown: reverse video already applied
  int background = kDefaultColour;
  bool bold = false;
  bool blink = false;
  bool reverse = false;  // the SGR 7 mark (already applied to the colours)
  bool underline = false;
  std::string colourSource;  // how libvterm held the colours, for messages
};

enum class Trailing { Keep, Trim };

struct ExitStatus {
  bool exited = false;  // ended by exit(); code holds the status
  int code = -1;
  bool signaled = false;  // ended by a signal; signal holds it
  int signal = 0;
  bool timedOut = false;  // did not end in time: the harness killed it
  std::string describe() const;
};

// How one of the child's standard streams is connected.
enum class Stream {
  Terminal,  // the pty's slave side
  DevNull,   // /dev/null
  Pipe,      // a pipe whose other end the session reads (stdout and stderr only)
};

struct SessionOptions {
  std::string program;  // empty: the kvsave binary of this build
  std::vector<std::string> args;
  std::filesystem::path workingDirectory;  // empty: the test's own
  int rows = 25;
  int columns = 80;
  // Added to TERM=xterm-256color, LANG=C.UTF-8, PATH and the sanitizer
  // options: "NAME=value" sets or replaces, "NAME" alone removes.
  std::vector<std::string> environment;
  Stream stdinStream = Stream::Terminal;
  Stream stdoutStream = Stream::Terminal;
  // A pipe: the program's English lines for the player after a refusal go to
  // standard error, apart from the screen the tests compare (stderrText()).
  Stream stderrStream = Stream::Pipe;
  // false: the child starts a new session without a controlling terminal and
  // holds no pty descriptor at all (use with streams that are not Terminal).
  bool controllingTerminal = true;
  // Run as this user and group (groups cleared), e.g. 65534 for nobody. The
  // program then runs from a copy that every user can reach.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // Bytes in the pty's input before the program starts: keys typed ahead.
  std::string typedAhead;
  // Shown on the screen before the start, as a shell's earlier output would
  // be (fed to the terminal only: not in output(), not seen by the program).
  std::string screenBefore;
  // The slave's termios before the start; the pty's defaults when unset.
  std::optional<termios> initialTermios;
  // Answer the terminal's queries (cursor position, device attributes) the
  // way a real terminal does, by writing libvterm's replies to the master.
  bool answerQueries = true;
  // How long those answers take to arrive, as over a slow link.
  Millis answerDelay{0};
  // false: the secondary device attributes request (CSI > c) goes unanswered,
  // and only the primary one (CSI c) is answered, as st and the Linux console do.
  bool answerSecondary = true;
  // Each answer arrives in two parts with this pause between them.
  Millis answerPause{0};
};

// The options as in a pipe or under cron: no controlling terminal, standard
// input on /dev/null, standard output and error read through pipes.
inline SessionOptions withoutTerminal(SessionOptions options) {
  options.controllingTerminal = false;
  options.stdinStream = Stream::DevNull;
  options.stdoutStream = Stream::Pipe;
  options.stderrStream = Stream::Pipe;
  return options;
}

// One control sequence found in the raw output: ESC [ parameters
// intermediates final. parameters holds a private marker such as '?' too.
struct CsiSequence {
  std::string parameters;
  std::string intermediates;
  char final = 0;
  std::size_t offset = 0;  // of the ESC in the raw output
};

// The variables of the test's own environment that every program it starts
// keeps, as NAME=value: the sanitizers' settings, and where a coverage build
// writes the program's profile.
std::vector<std::string> toolEnvironment();

// All CSI sequences in bytes, in order (7-bit ESC [ form and 8-bit 9Bh form).
std::vector<CsiSequence> csiSequences(std::string_view bytes);

// Differences between two termios states, field by field (flags, c_cc,
// speeds); empty when they are the same.
std::string termiosDifferences(const termios& before, const termios& after);

class ReachableProgram;

class PtySession {
 public:
  explicit PtySession(SessionOptions options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the program; fails the test (returns false) when that is not
  // possible. Where no pty can be opened the test ends at once
  // (openPtyOrEndTest: skipped, or failed under CI).
  bool start();
  pid_t pid() const { return pid_; }

  // --- screen -------------------------------------------------------------
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Cell cell(int row, int column) const;
  std::string rowText(int row, Trailing trailing = Trailing::Trim) const;
  // The text of columns [column, column + length) of a row.
  std::string textAt(int row, int column, int length) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool cursorVisible() const { return cursorVisible_; }
  bool altScreen() const { return altScreen_; }
  int scrolledLines() const { return scrolledLines_; }
  int bells() const { return bells_; }
  // The whole screen as text, one numbered line per row, and the cursor.
  std::string dump() const;
  // Foreground and background of every cell as hex digits ('d' default,
  // '?' other), two lines per row.
  std::string dumpColours() const;

  // --- output streams -----------------------------------------------------
  const std::string& output() const { return output_; }      // everything written to the pty
  const std::string& stdoutText() const { return stdout_; }  // Stream::Pipe only
  const std::string& stderrText() const { return stderr_; }

  // --- input and events ---------------------------------------------------
  // Writes bytes to the master (keys), pumping the output meanwhile.
  bool type(std::string_view keys, Millis timeout = kDefaultTimeout);
  // Pumps the output until predicate holds (checked after every read and at
  // the start) or the time is up; the result carries the screen on failure.
  ::testing::AssertionResult waitFor(const std::function<bool()>& predicate, std::string_view what,
                                     Millis timeout = kDefaultTimeout);
  ::testing::AssertionResult waitForText(int row, int column, std::string_view text,
                                         Millis timeout = kDefaultTimeout);
  // Pumps the output for a while: for checks that something does not happen.
  void pumpFor(Millis duration);
  // Changes the pty's size (the child gets SIGWINCH) and the screen's.
  void resize(int rows, int columns);
  void sendSignal(int signal);
  // A hangup of the terminal: the session's processes get SIGHUP and their
  // pty descriptors go dead. Where the runner may (CAP_SYS_TTY_CONFIG) and
  // the call exists (not under qemu-user), it is TIOCVHANGUP on the slave:
  // the output stays readable, and the slave's termios is read through a
  // fresh descriptor after it. Otherwise the master is closed after reading
  // what has been written so far, and the kernel hangs up the slave; the
  // termios at the end is then unknown.
  void hangUp();
  // Closes the master, as a terminal emulator does when its window closes.
  void closeMaster();

  // --- the end ------------------------------------------------------------
  // Waits for the child's end, pumping the output, then reads what is left.
  // After the timeout the child is killed and the test fails.
  ExitStatus waitForExit(Millis timeout = kDefaultTimeout);
  bool running() const { return pid_ > 0 && !status_; }
  // Answers of the terminal that are still to be sent (delayed or split).
  bool answersPending() const { return !delayedAnswers_.empty(); }

  // --- termios ------------------------------------------------------------
  termios termiosAtStart() const { return termiosAtStart_; }
  // Read right after the child ended (waitForExit): the state it left behind.
  std::optional<termios> termiosAtEnd() const { return termiosAtEnd_; }
  // The slave's current state; nothing when it cannot be read.
  std::optional<termios> slaveTermios() const;

 private:
  struct Terminal;

  bool pumpOnce(Millis timeout);
  // Writes the delayed answers that are due; the wait until the next one.
  std::optional<Millis> sendDueAnswers();
  void feed(const char* data, std::size_t length);
  void drainAfterExit();
  ExitStatus exitStatus() const;
  std::optional<termios> readSlaveTermios() const;
  bool reap(bool block);
  void killChild();
  void refreshCursor();
  std::vector<std::string> childEnvironment() const;

  SessionOptions options_;
  std::unique_ptr<ReachableProgram> programCopy_;  // when run as another user
  int rows_;
  int columns_;
  int master_ = -1;
  int slave_ = -1;
  int stdoutPipe_ = -1;
  int stderrPipe_ = -1;
  int pidfd_ = -1;  // readable when the child has ended
  bool masterAtEnd_ = false;
  pid_t pid_ = -1;
  std::optional<int> status_;  // the raw wait status once reaped
  bool timedOut_ = false;
  termios termiosAtStart_{};
  std::optional<termios> termiosAtEnd_;
  std::string slaveName_;
  std::string output_;
  std::string stdout_;
  std::string stderr_;
  std::unique_ptr<Terminal> terminal_;
  struct DelayedAnswer {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::vector<DelayedAnswer> delayedAnswers_;  // in the order they are due
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  int scrolledLines_ = 0;
  int bells_ = 0;
};

}  // namespace kvsave::test
