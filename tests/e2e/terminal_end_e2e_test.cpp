// The terminal given back, as a user meets it: a signal at any moment of the
// start, a terminal that does not read, every signal that ends the process,
// keys typed while the job is being resumed, closed standard streams, and
// where the shell's next output starts after each end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/places.hpp"
#include "harness/editing_fixture.hpp"
#include "harness/ending_signals.hpp"
#include "harness/pty_session.hpp"
#include "harness/scratch_dir.hpp"
#include "harness/system_probes.hpp"
#include "harness/test_paths.hpp"

namespace kvsave::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
// What an end says when the run waits for a request the medium does not answer.
constexpr std::string_view kMediumDoesNotAnswer =
    "kvsave: the savegame's medium does not answer; the shell's prompt comes back when it does";
// The signals that the bare runs are sent.
constexpr int kSentSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// --- kvsave in a bare pseudo-terminal -----------------------------------------

// kvsave 000 save2.sav in a pty without a screen model, cheap enough for many
// runs. The test holds the master: it reads it, or leaves it unread to play a
// terminal that does not read.
class BarePty {
 public:
  explicit BarePty(const ScratchDir& dir) {
    winsize size{25, 80, 0, 0};
    openPtyOrEndTest(master_, slave_, &size);
    slaveName_ = ptsname(master_);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    tcgetattr(slave_, &before_);
    start(dir.path().string());
  }
  ~BarePty() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  const termios& before() const { return before_; }
  termios now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  void type(std::string_view keys) {
    [[maybe_unused]] const ssize_t n = write(master_, keys.data(), keys.size());
  }

  // Reads the master until text has shown or the time is up.
  bool waitForOutput(std::string_view text, Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (output_.find(text) == std::string::npos && Clock::now() < deadline && !ended()) {
      std::this_thread::sleep_for(1ms);
      drain();
    }
    drain();
    return output_.find(text) != std::string::npos;
  }

  // Fills the pty's output queue from a descriptor of its own, as output that
  // the terminal has not read yet: every further write of the program blocks.
  void fillOutput() {
    const int fd = open(slaveName_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << slaveName_ << ": " << std::strerror(errno);
    const std::string block(4096, 'x');
    // The kernel moves queued output on to the master's side for a while
    // after a write: full is when a write after a pause still finds no room.
    for (int pause = 0; pause < 100; ++pause) {
      bool roomFound = false;
      while (write(fd, block.data(), block.size()) > 0) roomFound = true;
      if (!roomFound && pause > 0) break;
      std::this_thread::sleep_for(20ms);
    }
    close(fd);
  }

  // The wait status once the program has ended, within timeout; the master is
  // read meanwhile unless readMaster is false. Nothing when it did not end.
  std::optional<int> waitForEnd(Clock::duration timeout = 10s, bool readMaster = true) {
    const auto deadline = Clock::now() + timeout;
    while (!ended() && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      if (readMaster) drain();
    }
    if (readMaster) drain();
    return status_;
  }

 private:
  void start(const std::string& directory) {
    const std::string program = kvsaveBinary();
    std::vector<std::string> args = {program, "000", "save2.sav"};
    std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                            "ALSA_CONFIG_PATH=/dev/null", "PATH=/usr/bin:/bin"};
    for (std::string& tool : toolEnvironment()) environment.push_back(std::move(tool));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    sigset_t sent, before;
    sigemptyset(&sent);
    for (int signal : kSentSignals) sigaddset(&sent, signal);
    sigprocmask(SIG_BLOCK, &sent, &before);
    pid_ = fork();
    if (pid_ > 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT dumps no core
      // The signals the tests send take their default course, also when this
      // test runs in the background of a shell (which ignores SIGINT and
      // SIGQUIT there); one sent before this point waits, blocked.
      for (int signal : kSentSignals) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) < 0 || chdir(directory.c_str()) < 0) _exit(126);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  void drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0)
      output_.append(buffer, static_cast<std::size_t>(n));
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  termios before_{};
  std::string output_;
};

std::string describeStatus(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return std::string("killed by ") + sigabbrev_np(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

bool diedBy(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

// The terminal as before the run: the same termios, and the cursor shown again
// when the run hid it.
::testing::AssertionResult terminalAsBefore(const BarePty& pty) {
  const std::string differences = termiosDifferences(pty.before(), pty.now());
  if (!differences.empty()) return ::testing::AssertionFailure() << "termios changed: " << differences;
  const std::string& out = pty.output();
  const auto hidden = out.rfind(kHideCursor);
  if (hidden != std::string::npos && out.find(kShowCursor, hidden) == std::string::npos)
    return ::testing::AssertionFailure() << "the cursor was hidden and not shown again";
  return ::testing::AssertionSuccess();
}

// How many random-signal runs the suite makes; KVSAVE_SIGNAL_RUNS sets more
// for a run by hand.
int signalRuns() {
  const char* wanted = std::getenv("KVSAVE_SIGNAL_RUNS");
  return wanted ? std::max(1, std::atoi(wanted)) : 300;
}

// Start-ups with a terminal-key, hangup or termination signal at a random
// moment, from before the exec to after the take-over: every one ends by the
// signal and leaves the terminal as it was.
TEST(RandomSignalsDuringTheStart, LeaveNoTerminalChanged) {
  ScratchDir dir;
  dir.writeFile("save2.sav", makeSavegame());
  // The time of one start-up on this machine and build, up to the gold entry.
  Clock::duration startUp{};
  {
    BarePty pty(dir);
    const auto started = Clock::now();
    ASSERT_TRUE(pty.waitForOutput(kShowCursor)) << pty.output();
    startUp = Clock::now() - started;
  }
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(startUp * 3 / 2);
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay(0, window.count());
  const int runs = signalRuns();
  int changed = 0;
  for (int run = 0; run < runs; ++run) {
    const int signal = kSentSignals[run % 4];
    const auto wait = std::chrono::microseconds(delay(random));
    BarePty pty(dir);
    std::this_thread::sleep_for(wait);
    kill(pty.pid(), signal);
    const std::optional<int> status = pty.waitForEnd();
    const ::testing::AssertionResult restored = terminalAsBefore(pty);
    if (!restored || !diedBy(status, signal)) {
      ++changed;
      ADD_FAILURE() << "run " << run << ", " << sigabbrev_np(signal) << " after " << wait.count()
                    << " us: " << describeStatus(status) << "; " << restored.message();
    }
  }
  EXPECT_EQ(changed, 0) << "of " << runs << " runs, signal window " << window.count() << " us";
  RecordProperty("runs", runs);
}

// A terminal that does not read (a stopped ssh client, a full pty): the end by
// a signal gives up on the bytes that do not fit and ends at once, the termios
// put back all the same; also when the program itself waits in a write.
TEST(TerminalThatDoesNotRead, SignalEndsTheRunWithinASecond) {
  struct Case {
    int signal;
    bool blockedInWrite;  // a key typed first: its echo waits for room
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGTERM, true}};
  ScratchDir dir;
  dir.writeFile("save2.sav", makeSavegame());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.signal)) + (c.blockedInWrite ? ", blocked in a write" : ""));
    BarePty pty(dir);
    ASSERT_TRUE(pty.waitForOutput(kShowCursor));  // the gold entry waits
    pty.fillOutput();
    if (c.blockedInWrite) {
      pty.type("5");
      std::this_thread::sleep_for(50ms);
    }
    const auto sent = Clock::now();
    kill(pty.pid(), c.signal);
    const std::optional<int> status = pty.waitForEnd(10s, false);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_TRUE(diedBy(status, c.signal)) << describeStatus(status);
    EXPECT_LT(took, 3s) << "the end waited " << took.count() << " ms for the terminal";
    EXPECT_EQ(termiosDifferences(pty.before(), pty.now()), "");
  }
}

// --- every signal that ends the process ---------------------------------------

// The run waits for the gold amount; the signal ends it by that signal, the
// terminal put back, the savegame untouched.
// A signal that this test process ignores (SIGINT and SIGQUIT, when it runs
// in the background of a shell) takes its default action again while the
// object lives: the programs that the test starts inherit that.
class NotIgnored {
 public:
  explicit NotIgnored(int signal) : signal_(signal) {
    sigaction(signal, nullptr, &old_);
    if (old_.sa_handler == SIG_IGN) ::signal(signal, SIG_DFL);
  }
  ~NotIgnored() { sigaction(signal_, &old_, nullptr); }
  NotIgnored(const NotIgnored&) = delete;
  NotIgnored& operator=(const NotIgnored&) = delete;

 private:
  int signal_;
  struct sigaction old_ {};
};

TEST(EndingSignals, EachRestoresTheTerminalAndEndsByItself) {
  if (const auto missing = undeliveredSignal(SIGRTMAX, "SIGRTMAX"))
    GTEST_SKIP() << "needs the highest real-time signal: " << *missing;
  std::vector<int> signals;
  for (int signal : endingSignals()) {
    if (signal != SIGXFSZ) signals.push_back(signal);  // the editor ignores it (below)
  }
  signals.insert(signals.end(), {SIGSEGV, SIGABRT});
  for (int signal : signals) {
    SCOPED_TRACE(sigabbrev_np(signal));
    const NotIgnored notIgnored(signal);
    EditingRun run(makeSavegame());
    run.wrapWith("/bin/sh", {"-c", "ulimit -c 0; exec \"$0\" \"$@\""});  // no core files
    ASSERT_TRUE(run.startToTheGoldEntry());
    run.session().sendSignal(signal);
    const ExitStatus status = run.session().waitForExit();
    EXPECT_TRUE(status.signaled && status.signal == signal) << status.describe();
    expectTermiosRestored(run.session());
    EXPECT_TRUE(run.session().cursorVisible());
    EXPECT_EQ(run.file(), run.before());
    EXPECT_EQ(run.session().stderrText().find(kMediumDoesNotAnswer), std::string::npos) << "no request hangs";
  }
}

// SIGXFSZ is ignored on purpose (a file-size limit is a full medium), and a
// signal that the starter ignored stays ignored: the run goes on to its end.
TEST(EndingSignals, IgnoredOnesLeaveTheRunGoing) {
  struct Case {
    const char* name;
    const char* script;
    int signal;
  };
  const Case cases[] = {
      {"SIGXFSZ", "exec \"$0\" \"$@\"", SIGXFSZ},
      {"SIGUSR1 ignored by the shell", "trap '' USR1; exec \"$0\" \"$@\"", SIGUSR1},
      {"SIGINT ignored by the shell", "trap '' INT; exec \"$0\" \"$@\"", SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingRun run(makeSavegame());
    run.wrapWith("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(run.startToTheGoldEntry());
    run.session().sendSignal(c.signal);
    run.session().pumpFor(100ms);
    EXPECT_TRUE(run.session().running());
    ASSERT_TRUE(run.session().type("\r\r\r"));
    const ExitStatus status = run.session().waitForExit();
    EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
    expectTermiosRestored(run.session());
  }
}

// --- a medium that stops answering ---------------------------------------------

// Pumps the session in small steps until done holds or the time is up, for
// waits on things that write nothing to the terminal; true when done holds.
bool pumpUntil(PtySession& session, const std::function<bool()>& done, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done() && Clock::now() < deadline) session.pumpFor(2ms);
  return done();
}

// The gold amount's write hangs in the kernel with every signal held back (a
// FUSE or network file system that stops answering): each signal still gives
// the terminal back within about a second (bounded generously here), then
// says once, on a line of its own, why the prompt may take a while, and the
// process ends by it, the savegame untouched.
TEST(HungWrite, EndingSignalsGiveTheTerminalBack) {
  for (int signal : kSentSignals) {
    SCOPED_TRACE(sigabbrev_np(signal));
    const NotIgnored notIgnored(signal);
    EditingRun run(makeSavegame());
    run.options().program = KVSAVE_HUNG_WRITE_BINARY;
    if (signal == SIGTERM) run.options().stderrStream = Stream::Terminal;
    run.wrapWith("/bin/sh", {"-c", "ulimit -c 0; exec \"$0\" \"$@\""});  // no core files
    ASSERT_TRUE(run.startToTheGoldEntry());
    PtySession& session = run.session();
    ASSERT_TRUE(session.type("5000\r"));
    ASSERT_TRUE(pumpUntil(
        session, [&] { return run.dir().exists("write-hangs"); }, 10s))
        << "the write did not begin";
    const auto sent = Clock::now();
    session.sendSignal(signal);
    const bool givenBack = pumpUntil(
        session,
        [&] {
          const std::optional<termios> now = session.slaveTermios();
          return now && termiosDifferences(session.termiosAtStart(), *now).empty() && session.cursorVisible();
        },
        5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_TRUE(givenBack) << "the terminal still raw after " << took.count() << " ms";
    RecordProperty(std::string("given_back_ms_") + sigabbrev_np(signal), static_cast<int>(took.count()));
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.signaled && status.signal == signal) << status.describe();
    EXPECT_EQ(run.file(), run.before());
    // On the terminal it was started with, a line of its own after the restore.
    const std::string& out = signal == SIGTERM ? session.output() : session.stderrText();
    const std::string line = std::string(kMediumDoesNotAnswer) + (signal == SIGTERM ? "\r\n" : "\n");
    const std::size_t said = out.find(line);
    EXPECT_NE(said, std::string::npos) << ::testing::PrintToString(out);
    EXPECT_EQ(said, out.rfind(kMediumDoesNotAnswer)) << "said once";
    if (signal == SIGTERM && said != std::string::npos && said >= 2) {
      EXPECT_EQ(out.substr(said - 2, 2), "\r\n");
      EXPECT_LT(out.rfind(kShowCursor), said) << "after the terminal was given back";
    }
  }
}

// --- keys typed while the job is resumed --------------------------------------

// Ctrl+Z at the gold entry; while the job is stopped the shell's cooked mode
// turns the Enter typed into LF; after fg that Enter ends the gold entry, and
// the amount is written.
TEST(ResumeAfterStop, EnterTypedMeanwhileEndsTheEntry) {
  EditingRun run(makeSavegame());
  run.wrapWith("/bin/sh", {"-c",
                           "set -m; \"$0\" \"$@\"; : > stopped;"
                           " while [ ! -e go ]; do sleep 0.01; done; fg"});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ASSERT_TRUE(session.type("\x1a"));
  const auto deadline = Clock::now() + 10s;  // the shell writes nothing when the job stops
  while (!run.dir().exists("stopped") && Clock::now() < deadline) session.pumpFor(5ms);
  ASSERT_TRUE(run.dir().exists("stopped")) << "the job did not stop";
  const std::size_t shown = session.output().size();
  ASSERT_TRUE(session.type("5000\r"));
  ASSERT_TRUE(session.waitFor([&] { return session.output().find("5000\r\n", shown) != std::string::npos; },
                              "the cooked tty's echo of the line"));
  run.dir().writeFile("go", "");
  ASSERT_TRUE(waitForEntry(session, kLumberEntry));
  ASSERT_TRUE(session.type("\r\r"));
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 5000)));
}

// --- closed standard streams --------------------------------------------------

// kvsave 000 save2.sav with standard input, output or error closed: the
// editing works as usual.
TEST(ClosedStandardStreams, TheEditorWorksAsUsual) {
  for (const char* closing : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    EditingRun run(makeSavegame());
    run.wrapWith("/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" ") + closing});
    ASSERT_TRUE(run.startToTheGoldEntry());
    ASSERT_TRUE(run.session().type("5000\r"));
    ASSERT_TRUE(waitForEntry(run.session(), kLumberEntry));
    ASSERT_TRUE(run.session().type("\r\r"));
    const ExitStatus status = run.session().waitForExit();
    EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
    expectClearedScreen(run.session());
    expectTermiosRestored(run.session());
    EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 5000)));
  }
}

// --- where the shell's next output starts -------------------------------------

// The shell's output after the run: a word printed right after kvsave ends.
constexpr std::string_view kNext = "next$";
const std::string kThenTheShell = "\"$0\" \"$@\"; status=$?; printf '%s' 'next$'; exit $status";

// After a failure report the shell starts in column 1 of the row below it; at
// the bottom row the screen scrolls once for it. The report's row stays as the
// program left it.
TEST(ShellAfterTheEnd, StartsOnTheRowBelowAFailureReport) {
  struct Case {
    int rows;
    int reportRow;  // where the report stands once the shell has written
  };
  for (const Case c : {Case{25, 7}, Case{7, 6}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows");
    EditingRun run("0123456789");  // too short for the gold field: error 5
    run.options().rows = c.rows;
    run.wrapWith("/bin/sh", {"-c", kThenTheShell});
    ASSERT_TRUE(run.start());
    PtySession& session = run.session();
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited && status.code == 5) << status.describe();
    EXPECT_EQ(session.rowText(c.reportRow), reportLine(5, placeNumber(place::DecodeGold))) << session.dump();
    EXPECT_EQ(session.rowText(c.reportRow + 1), kNext) << session.dump();
    EXPECT_EQ(session.scrolledLines(), c.rows == 7 ? 1 : 0);
  }
}

// The help text and the not-a-savegame message end in column 1 already: the
// end adds no byte after the cursor is shown, and the shell starts right below
// the last line.
TEST(ShellAfterTheEnd, TextsEndWithNothingAdded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int nextRow;
  };
  const Case cases[] = {{"help", {}, 15}, {"not a savegame", {"000", "nosuch.sav"}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    SessionOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", kThenTheShell, kvsaveBinary()};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.workingDirectory = dir.path();
    PtySession session(options);
    ASSERT_TRUE(session.start());
    const ExitStatus status = session.waitForExit();
    EXPECT_TRUE(status.exited) << status.describe();
    const std::string& out = session.output();
    EXPECT_TRUE(out.ends_with(std::string(kShowCursor) + std::string(kNext)))
        << "ends: " << out.substr(out.size() - 40);
    EXPECT_EQ(session.rowText(c.nextRow), kNext) << session.dump();
  }
}

}  // namespace
}  // namespace kvsave::test
