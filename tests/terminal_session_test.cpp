// The session in a pseudo-terminal. A small shell process leads the tty's
// session and runs the program under test in its own foreground process group
// (so that Ctrl+Z really stops it), and tells the test how the program ended.
// The test holds the master and a slave descriptor: the slave's termios before
// and after must be identical, and the master shows every byte sent.
#include "terminal/terminal_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console/text_screen.hpp"
#include "harness/ending_signals.hpp"
#include "harness/system_probes.hpp"

namespace kvsave {
namespace {

enum class Ending {
  Normal,
  NormalInColumnOne,
  Raise,
  Abort,
  HangUp,
  Suspend,
  LastFrame,             // the run's last frame carries the end bytes
  LastFrameThenSuspend,  // and a stop and resume come before the end
  Resize,
  StandardError,
  BrokenPipe,
  Hang,
  Drawing
};

struct Outcome {
  int kind = 0;  // 'x' exited, 's' killed by a signal, 'z' stopped
  int value = 0;
};

void sendText(int fd, const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

char waitByte(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {
  }
  return c;
}

// Read before any fork: the child of a test only reads the list.
const std::vector<int> kEndingSignals = test::endingSignals();
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Sends the signal to the process, as kill(1) and the terminal's keys do, and
// unless it is ignored waits for the end that it brings: another thread of the
// process may be the one that takes it.
void signalTheProcess(int signal, bool ignored) {
  kill(getpid(), signal);
  if (ignored) return;
  for (;;) pause();
}

// A thread that hangs in the kernel (a file request on a medium that stops
// answering) takes no signal: every one blocked, it sleeps, after telling the
// test its process number.
[[noreturn]] void hang(int toTest) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  sendText(toTest, "H" + std::to_string(getpid()) + "\n");
  sleep(30);
  _exit(7);
}

// What the program under test does: how it ends, the signal it raises,
// its standard error (-1: the tty), a signal ignored before the session
// opens, the take-over change after which it raises the signal.
struct Plan {
  Ending ending = Ending::Normal;
  int signal = 0;
  int stderrFd = -1;
  int ignoredAtStart = 0;
  std::string raiseAfter;
};

// Waits for the session's wake (counted), repaints as the run does, says so
// and waits for the test.
void repaintAtTheWake(TerminalSession& session, TerminalRenderer& renderer, int toTest, int fromTest) {
  pollfd p{session.wakeFd(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) _exit(4);
  // Every wake is counted too, for the savegame channel's retry rule; the
  // count of a process starts at 0.
  if (TerminalSession::wakeCount() == 0) _exit(8);
  if (session.takeRepaintRequest()) renderer.resize(session.rows(), session.columns());
  sendText(toTest, "R\n");
  waitByte(fromTest);
}

// Where the program's abrupt end action writes a byte each time it runs.
int abruptEndMarks = -1;

void markAbruptEnd() {
  [[maybe_unused]] const ssize_t n = ::write(abruptEndMarks, "A", 1);
}

// The clock of the freeze's wait: each reading is a step 10 ms on, marked as a
// byte beside the abrupt end's.
std::int64_t freezeClockMs = 0;

std::int64_t countedFreezeClock() {
  [[maybe_unused]] const ssize_t n = ::write(abruptEndMarks, "C", 1);
  return freezeClockMs += 10;
}

// The program under test, in the foreground process group of the pty.
[[noreturn]] void runProgram(const Plan& plan, int toTest, int fromTest) {
  prctl(PR_SET_DUMPABLE, 0);  // no core files from the crash cases
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Whatever the test inherited (a shell ignores SIGINT and SIGQUIT for a
  // program it runs in the background), the program starts with the defaults.
  for (int s : kEndingSignals) ::signal(s, SIG_DFL);
  if (plan.ignoredAtStart != 0) ::signal(plan.ignoredAtStart, SIG_IGN);
  std::string reason;
  auto session = TerminalSession::open(reason);
  if (!session) _exit(3);
  sendText(toTest, "O\n");
  waitByte(fromTest);
  session->setAbruptEndAction(markAbruptEnd);
  session->setFreezeClock(countedFreezeClock);
  session->setChangeHook([&plan](std::string_view change) {
    if (change == plan.raiseAfter) signalTheProcess(plan.signal, false);
  });
  session->takeOver();
  TerminalRenderer renderer(*session, session->rows(), session->columns());
  TextScreen screen(session->rows(), 80, &renderer);
  screen.clear();
  screen.placeCursor(3, 5, Place::None);
  screen.writeText("Kelvaris");
  sendText(toTest, "T" + std::to_string(session->typedAheadBytes()) + "\n");
  waitByte(fromTest);
  switch (plan.ending) {
    case Ending::Normal:
    case Ending::NormalInColumnOne: {
      std::string keys;
      char c = 0;
      while (keys.size() < 4 && ::read(session->fd(), &c, 1) == 1) keys.push_back(c);
      sendText(toTest, "K" + keys + "\n");
      if (plan.ending == Ending::NormalInColumnOne) screen.endLine();
      break;
    }
    case Ending::Raise:
      signalTheProcess(plan.signal, plan.signal == plan.ignoredAtStart);
      break;
    case Ending::Abort:
      abort();
    case Ending::HangUp:
      session->hangUp();
      _exit(5);
    case Ending::Suspend:  // twice: the second stop must find the handler again
      for (int stop = 0; stop < 2; ++stop) {
        raise(SIGTSTP);
        repaintAtTheWake(*session, renderer, toTest, fromTest);
      }
      break;
    case Ending::LastFrame:
    case Ending::LastFrameThenSuspend: {
      renderer.endWithNextFlush();
      screen.clear();
      sendText(session->fd(), "<mid>");
      if (plan.ending == Ending::LastFrameThenSuspend) {
        raise(SIGTSTP);
        pollfd p{session->wakeFd(), POLLIN, 0};  // no repaint once the last frame is out
        if (poll(&p, 1, 10000) != 1) _exit(4);
        sendText(toTest, "W\n");
        waitByte(fromTest);
      }
      session->restore();
      sendText(session->fd(), "<end>");
      _exit(0);
    }
    case Ending::Resize:
      repaintAtTheWake(*session, renderer, toTest, fromTest);
      break;
    case Ending::BrokenPipe: {  // the kernel raises SIGPIPE at this thread
      int unread[2];
      if (pipe(unread) != 0) _exit(6);
      ::close(unread[0]);
      sendText(unread[1], "x");
      _exit(6);
    }
    case Ending::Hang:
      hang(toTest);
    case Ending::Drawing:  // without a pause, until a signal ends it
      sendText(toTest, "D" + std::to_string(getpid()) + "\n");
      for (int i = 0;; ++i) {
        screen.placeCursor(3 + i % 20, 5, Place::None);
        screen.writeText((i + i / 20) % 2 == 0 ? "Kelvaris " : "Holz Gold");  // each pass changes every row
      }
    case Ending::StandardError:
      sendText(STDERR_FILENO, "LEAK");
      session->restore();
      sendText(STDERR_FILENO, "BACK");
      _exit(0);
  }
  session->restore();
  _exit(0);
}

class PtyRun {
 public:
  // stderrFd: the program's standard error; -1 for the tty.
  PtyRun(Ending ending, int signal = 0, int stderrFd = -1) : PtyRun(Plan{ending, signal, stderrFd, 0, ""}) {}
  explicit PtyRun(const Plan& plan) {
    winsize size{25, 80, 0, 0};
    test::openPtyOrEndTest(master_, slave_, &size);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(tcgetattr(slave_, &before_), 0);
    int toTest[2], fromTest[2], status[2], resume[2], marks[2];
    EXPECT_EQ(pipe(toTest) | pipe(fromTest) | pipe(status) | pipe(resume) | pipe2(marks, O_NONBLOCK), 0);
    abruptEndMarks = marks[1];
    shell_ = fork();
    if (shell_ == 0) {
      ::close(master_);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      const pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);  // a background group may take the foreground only so
        tcsetpgrp(slave_, getpid());
        ::signal(SIGTTOU, SIG_DFL);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(plan.stderrFd >= 0 ? plan.stderrFd : slave_, 2);
        runProgram(plan, toTest[1], fromTest[0]);
      }
      setpgid(program, program);
      relay(program, status[1], resume[0]);
    }
    toTest_ = toTest[0];
    fromTest_ = fromTest[1];
    status_ = status[0];
    resume_ = resume[1];
    marks_ = marks[0];
    ::close(marks[1]);
  }
  ~PtyRun() {
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
    for (int fd : {master_, slave_, toTest_, fromTest_, status_, resume_, marks_}) ::close(fd);
  }

  // The program's next message, the master's output drained meanwhile.
  std::string message() {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      if (!waitFor(toTest_)) return "timeout";
      char c;
      if (::read(toTest_, &c, 1) != 1) return "closed";
      line.push_back(c);
    }
    line.pop_back();
    return line;
  }
  Outcome outcome() {
    Outcome o;
    if (!waitFor(status_) || ::read(status_, &o, sizeof o) != sizeof o) o.kind = '?';
    drain();
    return o;
  }
  void go() { sendText(fromTest_, "g"); }
  // How often the program's abrupt end action has run since the last call,
  // and how often its freeze read its clock (read once it ended).
  int abruptEnds() {
    readMarks();
    return std::exchange(abruptEnds_, 0);
  }
  int freezeClockReadings() {
    readMarks();
    return freezeClockReadings_;
  }
  void resumeProgram() { sendText(resume_, "c"); }
  void type(const std::string& keys) { sendText(master_, keys); }
  void resize(unsigned short rows, unsigned short columns) {
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
  }
  // Waits until the master has shown this text.
  bool waitForOutput(const std::string& text) {
    for (int i = 0; i < 1000 && output_.find(text) == std::string::npos; ++i) {
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 10);
      drain();
    }
    return output_.find(text) != std::string::npos;
  }
  // Reads the master's output for a while.
  void drainFor(int milliseconds) {
    for (int i = 0; i < milliseconds; ++i) {
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 1);
      drain();
    }
  }
  termios now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const termios& before() const { return before_; }
  const std::string& output() {
    drain();
    return output_;
  }

 private:
  // The shell: reports each stop and waits for the word to continue; reports the end.
  [[noreturn]] static void relay(pid_t program, int status, int resume) {
    for (;;) {
      int st = 0;
      if (waitpid(program, &st, WUNTRACED) < 0) _exit(1);
      Outcome o;
      if (WIFSTOPPED(st)) {
        o = Outcome{'z', WSTOPSIG(st)};
        sendBytes(status, o);
        waitByte(resume);
        kill(program, SIGCONT);
        continue;
      }
      o = WIFEXITED(st) ? Outcome{'x', WEXITSTATUS(st)} : Outcome{'s', WTERMSIG(st)};
      sendBytes(status, o);
      _exit(0);
    }
  }
  static void sendBytes(int fd, const Outcome& o) { [[maybe_unused]] auto n = ::write(fd, &o, sizeof o); }

  void readMarks() {
    char bytes[256];
    ssize_t n;
    while ((n = ::read(marks_, bytes, sizeof bytes)) > 0) {
      abruptEnds_ += static_cast<int>(std::count(bytes, bytes + n, 'A'));
      freezeClockReadings_ += static_cast<int>(std::count(bytes, bytes + n, 'C'));
    }
  }

  bool waitFor(int fd) {
    for (int i = 0; i < 1000; ++i) {
      pollfd p[2] = {{fd, POLLIN, 0}, {master_, POLLIN, 0}};
      poll(p, 2, 10);
      drain();
      if (p[0].revents & (POLLIN | POLLHUP)) return true;
    }
    return false;
  }
  void drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
      output_.append(buffer, static_cast<std::size_t>(n));
  }

  int master_ = -1, slave_ = -1;
  int toTest_ = -1, fromTest_ = -1, status_ = -1, resume_ = -1, marks_ = -1;
  pid_t shell_ = -1;
  termios before_{};
  std::string output_;
  int abruptEnds_ = 0;
  int freezeClockReadings_ = 0;
};

::testing::AssertionResult sameTermios(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag)
    return ::testing::AssertionFailure() << "flags differ";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) return ::testing::AssertionFailure() << "c_cc differs";
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
    return ::testing::AssertionFailure() << "speeds differ";
  return ::testing::AssertionSuccess();
}

void expectRaw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
}

// The line end that gives the shell a row of its own: CR LF, whose LF the
// pty's ONLCR turns into CR LF.
const std::string kLineEndShown = "\r\r\n";

// The bytes end with the final state, then tail; never a cursor shape, never
// the alternate screen.
void expectRestoredOutput(const std::string& out, int resets = 1, const std::string& tail = "") {
  const std::string end = "\x1b[0m\x1b[?25h" + tail;
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
  int count = 0;
  for (auto at = out.find("\x1b[0m"); at != std::string::npos; at = out.find("\x1b[0m", at + 1)) ++count;
  EXPECT_EQ(count, resets);
  EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9;]* q")));
  EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[\\?(1049|1047|47)[hl]")));
}

// Up to the take-over, with keys typed before it.
void startAndTakeOver(PtyRun& run, std::size_t& typedAhead) {
  ASSERT_EQ(run.message(), "O");
  run.type("xyz");
  ASSERT_TRUE(run.waitForOutput("xyz"));  // the cooked tty has the keys (and echoed them)
  run.go();
  const std::string taken = run.message();
  ASSERT_EQ(taken[0], 'T');
  typedAhead = std::stoul(taken.substr(1));
  expectRaw(run.now());
}

TEST(TerminalSession, NormalEndRestoresTermiosAndKeepsTypedKeysUnechoed) {
  PtyRun run(Ending::Normal);
  std::size_t typedAhead = 0;
  startAndTakeOver(run, typedAhead);
  EXPECT_EQ(typedAhead, 3u);
  const std::size_t shownBefore = run.output().size();
  run.type("q");
  run.go();
  EXPECT_EQ(run.message(), "Kxyzq");  // kept in the queue through the take-over
  const Outcome o = run.outcome();
  EXPECT_EQ(o.kind, 'x');
  EXPECT_EQ(o.value, 0);
  EXPECT_TRUE(sameTermios(run.now(), run.before()));
  EXPECT_EQ(run.output().find('q', shownBefore), std::string::npos);  // no echo while taken over
  expectRestoredOutput(run.output(), 1, kLineEndShown);
  EXPECT_NE(run.output().find("Kelvaris"), std::string::npos);
  const std::string& out = run.output();
  EXPECT_EQ(out.find("\x1b[?25l"), out.rfind("\x1b[?25l"));  // hidden once, by the first flush
  EXPECT_NE(run.output().find("\x1b[3;13H\x1b[0m\x1b[?25h" + kLineEndShown),
            std::string::npos);    // the shell's cursor where the grid's was, then on a row of its own
  EXPECT_EQ(run.abruptEnds(), 0);  // the run's own end switches its sound off itself
}

// The shell's next output starts in column 1: a line end follows the end
// bytes exactly when the grid's cursor is elsewhere.
TEST(TerminalSession, NormalEndWithTheCursorInColumnOneAddsNoLineEnd) {
  PtyRun run(Ending::NormalInColumnOne);
  std::size_t typedAhead = 0;
  startAndTakeOver(run, typedAhead);
  run.type("q");
  run.go();
  EXPECT_EQ(run.message(), "Kxyzq");
  EXPECT_EQ(run.outcome().kind, 'x');
  expectRestoredOutput(run.output());
}

TEST(TerminalSession, SignalEndsRestoreAndTakeTheDefaultAction) {
  if (const auto missing = test::undeliveredSignal(SIGRTMAX, "SIGRTMAX"))
    GTEST_SKIP() << "needs the highest real-time signal: " << *missing;
  std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
  signals.insert(signals.end(), std::begin(kFaultSignals), std::end(kFaultSignals));
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun run(Ending::Raise, sig);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    const Outcome o = run.outcome();
    EXPECT_EQ(o.kind, 's');
    EXPECT_EQ(o.value, sig);
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    expectRestoredOutput(run.output());
    // CAN first, so that a sequence the signal cut in two cannot swallow the end bytes.
    EXPECT_TRUE(run.output().ends_with("\x18\x1b[3;13H\x1b[0m\x1b[?25h"))
        << testing::PrintToString(run.output());
    EXPECT_EQ(run.abruptEnds(), 1);
  }
}

// A signal that the run's starter ignored stays ignored: the run goes on and
// ends normally. (Faults are not asked: the kernel delivers them regardless.)
TEST(TerminalSession, SignalsIgnoredAtStartStayIgnored) {
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun run(Plan{Ending::Raise, sig, -1, sig, ""});
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    const Outcome o = run.outcome();
    EXPECT_EQ(o.kind, 'x');
    EXPECT_EQ(o.value, 0);
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
  }
}

// Each change of the take-over records its undo first: a signal right after
// any of them (here: the change hook) ends the run with the terminal as it was.
// The cursor's hide goes out with the first frame, so by then nothing has been
// written; once the cursor is taken the end bytes are written all the same.
TEST(TerminalSession, ASignalRightAfterEachTakeOverChangeFindsItUndone) {
  for (const char* change : {"signals", "raw mode", "standard error", "cursor"}) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(change) + ", " + strsignal(sig));
      PtyRun run(Plan{Ending::Normal, sig, -1, 0, change});
      ASSERT_EQ(run.message(), "O");
      run.go();
      const Outcome o = run.outcome();
      EXPECT_EQ(o.kind, 's');
      EXPECT_EQ(o.value, sig);
      EXPECT_TRUE(sameTermios(run.now(), run.before()));
      EXPECT_EQ(run.output(), std::string(change) == "cursor" ? "\x18\x1b[0m\x1b[?25h" : "")
          << testing::PrintToString(run.output());
    }
  }
}

// SIGPIPE as the kernel raises it: at the thread that wrote to a pipe without
// a reader, whose handler puts the terminal back.
TEST(TerminalSession, AbortHangUpAndBrokenPipeRestoreToo) {
  struct Case {
    Ending ending;
    int signal;
  };
  for (const Case c :
       {Case{Ending::Abort, SIGABRT}, Case{Ending::HangUp, SIGHUP}, Case{Ending::BrokenPipe, SIGPIPE}}) {
    SCOPED_TRACE(strsignal(c.signal));
    PtyRun run(c.ending);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    const Outcome o = run.outcome();
    EXPECT_EQ(o.kind, 's');
    EXPECT_EQ(o.value, c.signal);
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    expectRestoredOutput(run.output());
    EXPECT_EQ(run.abruptEnds(), 1);
  }
}

// The run's thread hangs in the kernel with every signal blocked (a file
// request on a medium that stops answering): an ending signal sent to the
// process still gives the terminal back, and the process ends by it.
TEST(TerminalSession, EndingSignalsRestoreWhileTheRunThreadHangs) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun run(Ending::Hang);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    const std::string hung = run.message();
    ASSERT_EQ(hung[0], 'H') << hung;
    kill(std::stoi(hung.substr(1)), sig);
    const Outcome o = run.outcome();
    EXPECT_EQ(o.kind, 's');
    EXPECT_EQ(o.value, sig);
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    expectRestoredOutput(run.output());
    EXPECT_EQ(run.abruptEnds(), 1);
    // It waited for the run's thread, about 200 ms of its clock, not more.
    EXPECT_GE(run.freezeClockReadings(), 5);
    EXPECT_LE(run.freezeClockReadings(), 30);
  }
}

// SIGTERM while the run's thread draws without a pause: the signal thread
// stills it before it puts the terminal back, so that nothing drawn follows
// the restore bytes. (Without that, about one run in four shows a frame after
// them.)
TEST(TerminalSession, AnEndWhileDrawingLeavesTheRestoreLast) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    PtyRun drawing(Ending::Drawing);
    std::size_t typedAhead = 0;
    startAndTakeOver(drawing, typedAhead);
    drawing.go();
    const std::string started = drawing.message();
    ASSERT_EQ(started[0], 'D') << started;
    ASSERT_TRUE(drawing.waitForOutput("Holz Gold"));
    drawing.drainFor(20);  // drawing meanwhile
    kill(std::stoi(started.substr(1)), SIGTERM);
    const Outcome o = drawing.outcome();
    EXPECT_EQ(o.kind, 's');
    EXPECT_EQ(o.value, SIGTERM);
    const std::string& out = drawing.output();
    const std::size_t cancel = out.rfind('\x18');
    ASSERT_NE(cancel, std::string::npos);
    const std::string restore = out.substr(cancel + 1);
    EXPECT_TRUE(restore.ends_with("\x1b[0m\x1b[?25h") && restore.size() <= 20)
        << "after the restore: " << ::testing::PrintToString(restore);
  }
}

// Each stop, the second too, gives the terminal back; each resume takes it again.
TEST(TerminalSession, SuspendRestoresAndResumeTakesOverAndRepaints) {
  PtyRun run(Ending::Suspend);
  std::size_t typedAhead = 0;
  startAndTakeOver(run, typedAhead);
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    run.go();
    const Outcome stopped = run.outcome();
    ASSERT_EQ(stopped.kind, 'z');
    EXPECT_EQ(stopped.value, SIGTSTP);
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    expectRestoredOutput(run.output(), stop);
    EXPECT_EQ(run.abruptEnds(), 1);  // a sound stops with the process
    const std::size_t shownBefore = run.output().size();

    run.resumeProgram();
    ASSERT_EQ(run.message(), "R");
    expectRaw(run.now());
    const std::string resumed = run.output().substr(shownBefore);
    EXPECT_NE(resumed.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(resumed.find("\x1b[2J"), std::string::npos);  // the whole grid again
    EXPECT_NE(resumed.find("Kelvaris"), std::string::npos);
  }
  run.go();
  EXPECT_EQ(run.outcome().kind, 'x');
  EXPECT_TRUE(sameTermios(run.now(), run.before()));
  expectRestoredOutput(run.output(), 3, kLineEndShown);
  EXPECT_EQ(run.abruptEnds(), 0);
}

// The last frame's write (the grid's one text blanked) ends with the end
// bytes, so the end writes none of its own; after a resume, whose hidden
// cursor reached the terminal since, it writes them again.
TEST(TerminalSession, TheLastFrameLeavesNothingForTheEndUnlessAResumeFollows) {
  const std::string end = "\x1b[H\x1b[0m\x1b[?25h";
  {
    PtyRun run(Ending::LastFrame);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    EXPECT_EQ(run.outcome().kind, 'x');
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    EXPECT_NE(run.output().find("        " + end + "<mid><end>"), std::string::npos) << run.output();
  }
  {
    PtyRun run(Ending::LastFrameThenSuspend);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    ASSERT_EQ(run.outcome().kind, 'z');
    run.resumeProgram();
    ASSERT_EQ(run.message(), "W");
    run.go();
    EXPECT_EQ(run.outcome().kind, 'x');
    EXPECT_TRUE(sameTermios(run.now(), run.before()));
    const std::string& out = run.output();
    EXPECT_NE(out.find("        " + end + "<mid>"), std::string::npos) << out;
    const std::string tail = "\x1b[?25l" + end + "<end>";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  }
}

TEST(TerminalSession, ResizeRepaintsTheWholeGrid) {
  PtyRun run(Ending::Resize);
  std::size_t typedAhead = 0;
  startAndTakeOver(run, typedAhead);
  const std::size_t shownBefore = run.output().size();
  run.resize(25, 60);
  run.go();
  ASSERT_EQ(run.message(), "R");
  const std::string repainted = run.output().substr(shownBefore);
  EXPECT_NE(repainted.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(repainted.find("Kelvaris"), std::string::npos);
  run.go();
  EXPECT_EQ(run.outcome().kind, 'x');
  EXPECT_TRUE(sameTermios(run.now(), run.before()));
}

TEST(TerminalSession, StandardErrorOnTheTtyIsSilencedUntilTheEnd) {
  PtyRun run(Ending::StandardError);
  std::size_t typedAhead = 0;
  startAndTakeOver(run, typedAhead);
  run.go();
  EXPECT_EQ(run.outcome().kind, 'x');
  EXPECT_EQ(run.output().find("LEAK"), std::string::npos);
  const auto end = run.output().rfind("\x1b[?25h");
  EXPECT_NE(run.output().find("BACK", end), std::string::npos);
}

TEST(TerminalSession, StandardErrorElsewhereIsLeftAlone) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    PtyRun run(Ending::StandardError, 0, pipeFds[1]);
    std::size_t typedAhead = 0;
    startAndTakeOver(run, typedAhead);
    run.go();
    EXPECT_EQ(run.outcome().kind, 'x');
  }
  ::close(pipeFds[1]);
  char buffer[16] = {};
  EXPECT_EQ(::read(pipeFds[0], buffer, 8), 8);
  EXPECT_STREQ(buffer, "LEAKBACK");
  ::close(pipeFds[0]);
}

TEST(TerminalSession, WithoutATerminalOpenRefusesNamingIt) {
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal
    std::string reason;
    const bool opened = TerminalSession::open(reason) != nullptr;
    sendText(result[1], (opened ? "opened " : "refused ") + reason);
    _exit(0);
  }
  ::close(result[1]);
  waitpid(child, nullptr, 0);
  char buffer[256] = {};
  ASSERT_GT(::read(result[0], buffer, sizeof buffer - 1), 0);
  ::close(result[0]);
  const std::string text = buffer;
  EXPECT_EQ(text, "refused kvsave: needs a terminal (run it in one; over ssh use ssh -t): /dev/tty: " +
                      std::string(std::strerror(ENXIO)));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kvsave
