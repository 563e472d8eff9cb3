#include "terminal/tty_keyboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/line_entry.hpp"
#include "console/text_screen.hpp"
#include "harness/system_probes.hpp"

namespace kvsave {

// Lets a failed comparison show keys as numbers, since a character byte streamed directly would
// print as a raw glyph.
std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << "{" << int{key.character} << "," << int{key.scan} << "}";
}

namespace {

using namespace std::chrono_literals;
using Keys = std::vector<Key>;

constexpr Key kEnter{13, 28};
constexpr Key kEsc{27, 1};
constexpr auto kGenerous = 10s;  // a right test never waits this long

struct HangUp {};

// The terminal session's side: a pipe that wakes the reader, and a hangup that
// ends the read by throwing.
class FakeEvents : public TtySignals, public TerminalEvents {
 public:
  FakeEvents() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~FakeEvents() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int wakeFd() const override { return fds_[0]; }
  void handleEvents() override {
    char buffer[16];
    while (read(fds_[0], buffer, sizeof buffer) > 0) {
    }
    ++handled;
  }
  void answered(const TerminalAnswer& answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  std::vector<TerminalAnswer> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // A stop and resume set for right after the next count runs then, or at the
  // release when re-takes are held.
  std::size_t takeRequeuedBytes() override {
    const std::size_t taken = requeued.exchange(0);
    if (std::function<void()> stop = std::exchange(stopAfterNextCount, nullptr)) {
      if (held_) {
        deferred_ = stop;
      } else {
        stop();
      }
    }
    return taken;
  }
  void holdRetakes() override {
    if (std::function<void()> stop = std::exchange(stopBeforeNextHold, nullptr)) stop();
    EXPECT_FALSE(held_);
    held_ = true;
  }
  void releaseRetakes() override {
    EXPECT_TRUE(held_);
    held_ = false;
    if (std::function<void()> stop = std::exchange(deferred_, nullptr)) stop();
  }
  [[noreturn]] void hangUp() override {
    ++hangUps;
    throw HangUp{};
  }
  std::optional<std::int64_t> answerDueMs() const override { return answerDue; }
  void wake() { EXPECT_EQ(write(fds_[1], "w", 1), 1); }

  std::atomic<int> handled{0};
  std::atomic<int> hangUps{0};
  std::atomic<std::size_t> requeued{0};      // what the next re-take reports
  std::function<void()> stopAfterNextCount;  // on the reader's thread
  std::function<void()> stopBeforeNextHold;  // on the reader's thread: after its poll, before the hold
  std::optional<std::int64_t> answerDue;     // set before the reader starts

 private:
  int fds_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<TerminalAnswer> answers_;
  bool held_ = false;
  std::function<void()> deferred_;
};

// A clock that stands still: the Esc wait never ends, so a sequence split
// across writes is joined however slow the machine is.
class FrozenClock : public MillisecondClock {
 public:
  std::int64_t nowMs() override { return 0; }
};

// A pseudo-terminal whose slave is in raw mode, as the console take-over
// leaves /dev/tty.
class Pty {
 public:
  Pty() {
    test::openPtyOrEndTest(master_, slave_);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  ~Pty() {
    closeMaster();
    close(slave_);
  }
  int slave() const { return slave_; }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // The pty hands written bytes to the slave's queue asynchronously.
  bool waitUntilQueued(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    int queued = 0;
    while (ioctl(slave_, FIONREAD, &queued) == 0 && queued < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return queued == count;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Runs readKey on a thread so that a test that is wrong fails instead of
// hanging: after the time is up the master is closed, which ends the read.
template <typename Read>
auto within(Pty& pty, Read read) {
  // The async policy forces a thread of its own. A deferred call would not start during wait_for
  // and would look like a timeout.
  auto result = std::async(std::launch::async, read);
  if (result.wait_for(kGenerous) != std::future_status::ready) {
    ADD_FAILURE() << "no key in time";
    pty.closeMaster();
  }
  // Still waits for the thread, since read may hold references to the caller's locals. It also
  // rethrows what read threw, such as HangUp once the master is closed.
  return result.get();
}

// Takes exactly count keys. Later ones stay unread for the next call on the same keyboard, which
// some tests rely on.
Keys readKeys(Pty& pty, KeySource& keys, std::size_t count) {
  return within(pty, [&] {
    Keys read;
    while (read.size() < count) read.push_back(keys.readKey());
    return read;
  });
}

TEST(TtyKeyboard, TerminalByteStringsArriveAsKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    Keys keys;
  };
  const Case cases[] = {
      {"xterm and VTE arrows", "\x1b[A\x1b[D\x1bOC", {{0, 72}, {0, 75}, {0, 77}}},
      {"modified keys", "\x1b[1;5D\x1b[3;5~\x1b[24;2~", {{0, 115}, {0, 147}, {0, 136}}},
      {"Linux console F1 and rxvt Shift+Ins", "\x1b[[A\x1b[2$", {{0, 59}, {0, 82}}},
      {"text, Backspace, Enter", "4\xc3\xa4\x7f\r", {{'4', 5}, {0x84, 0}, {8, 14}, kEnter}},
      {"Alt+5 as ESC 5, LF after the typed-ahead bytes",
       "\x1b"
       "5\n",
       {{0, 0x7C}, {10, 36}}},
      {"unknown sequence between digits", "1\x1b[99~2", {{'1', 2}, {0, 0}, {'2', 3}}},
  };
  for (const Case& c : cases) {
    Pty pty;
    FakeEvents events;
    FrozenClock clock;
    TtyKeyboard keyboard(pty.slave(), 0, events, events, clock);
    pty.type(c.bytes);
    EXPECT_EQ(readKeys(pty, keyboard, c.keys.size()), c.keys) << c.name;
  }
}

constexpr TerminalAnswer kScreenType{TerminalAnswer::Kind::SecondaryAttributes, 83};

// Types the parts one by one, each after a pause: the reader sees them split.
void typeInParts(Pty& pty, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    std::this_thread::sleep_for(20ms);
    pty.type(part);
  }
}

// At the end, an answer still owed is read and dropped, with whatever was
// typed before it, a byte at a time: what follows it stays on the tty. The
// wait ends with the primary answer, the last one asked for, or when the
// answer is due; with none owed nothing is read.
TEST(TtyKeyboard, DropOwedAnswerReadsTheOwedAnswerOffTheTty) {
  struct Case {
    const char* name;
    std::string before;  // typed before the wait
    std::string during;  // typed while it waits
    std::optional<int> dueInMs;
    bool answered;
    int left;  // bytes left on the tty
  };
  const Case cases[] = {
      {"queued already, keys after it", "\x1b[?62;22c12", "", 10000, true, 2},
      {"both answers, after keys, split", "12\x1b[>8", "3;1;0c\x1b[?1;2c", 10000, true, 0},
      {"arriving later", "", "\x1b[>84;0;0c\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", 10000, true, 0},
      {"the secondary answer only", "\x1b[>84;0;0c", "", 30, false, 0},
      {"keys only", "5\r", "", 30, false, 0},
      {"none owed", "5\r", "", std::nullopt, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    FakeEvents events;
    if (c.dueInMs) events.answerDue = SteadyMillisecondClock().nowMs() + *c.dueInMs;
    TtyKeyboard keyboard(pty.slave(), 0, events, events);
    pty.type(c.before);
    ASSERT_TRUE(pty.waitUntilQueued(static_cast<int>(c.before.size())));
    auto dropped = std::async(std::launch::async, [&] { return keyboard.dropOwedAnswer(); });
    std::this_thread::sleep_for(10ms);
    pty.type(c.during);
    if (dropped.wait_for(kGenerous) != std::future_status::ready) pty.closeMaster();
    EXPECT_EQ(dropped.get(), c.answered);
    EXPECT_TRUE(pty.waitUntilQueued(c.left)) << "left on the tty";
    EXPECT_TRUE(events.answers().empty()) << "the end repaints nothing";
  }
}

// Ctrl+Z after the end's poll found the answer's first bytes, before its
// read: the stop flushes the tty's queue, and the read must not then wait for
// a key typed after the resume (the run would stand at its end, the terminal
// raw, until one came). The wait goes on in the poll until the answer is due.
TEST(TtyKeyboard, DropOwedAnswerReadsNothingThatAStopFlushedAway) {
  Pty pty;
  FakeEvents events;
  events.answerDue = SteadyMillisecondClock().nowMs() + 200;
  std::atomic<bool> flushed{false};
  events.stopBeforeNextHold = [&] {
    tcflush(pty.slave(), TCIFLUSH);  // as the line discipline does at Ctrl+Z
    flushed = true;
  };
  TtyKeyboard keyboard(pty.slave(), 0, events, events);
  pty.type("\x1b[?6");
  ASSERT_TRUE(pty.waitUntilQueued(4));
  auto dropped = std::async(std::launch::async, [&] { return keyboard.dropOwedAnswer(); });
  const bool ended = dropped.wait_for(kGenerous) == std::future_status::ready;
  if (!ended) pty.closeMaster();
  EXPECT_FALSE(dropped.get());
  EXPECT_TRUE(ended) << "waited in a read for a key";
  EXPECT_TRUE(flushed) << "the read of the answer is not held against a stop";
  EXPECT_EQ(events.hangUps, 0);
}

TEST(TtyKeyboard, LoneEscIsTheEscKeyWhenNothingFollows) {
  Pty pty;
  FakeEvents events;
  TtyKeyboard keyboard(pty.slave(), 0, events, events);
  pty.type("\x1b");
  EXPECT_EQ(readKeys(pty, keyboard, 1), Keys{kEsc});
  pty.type("[");
  EXPECT_EQ(readKeys(pty, keyboard, 1), (Keys{{'[', 0x1A}})) << "a bracket typed after the wait is a bracket";
}

// Bytes split across writes within the Esc wait: a key sequence is one key,
// and the terminal's answer among typed keys reaches the events and no entry.
TEST(TtyKeyboard, SplitAcrossWritesSequencesStayWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    Keys keys;
    std::vector<TerminalAnswer> answers;
  };
  const Case cases[] = {
      {"Ctrl+Left", {"\x1b", "[1;", "5D"}, {{0, 115}}, {}},
      {"GNU screen's answer between digits",
       {"1\x1b[>83;4", "0800;0c2\r"},
       {{'1', 2}, {'2', 3}, kEnter},
       {kScreenType}},
  };
  for (const Case& c : cases) {
    Pty pty;
    FakeEvents events;
    FrozenClock clock;
    TtyKeyboard keyboard(pty.slave(), 0, events, events, clock);
    auto keys = std::async(std::launch::async, [&] { return readKeys(pty, keyboard, c.keys.size()); });
    typeInParts(pty, c.parts);
    EXPECT_EQ(keys.get(), c.keys) << c.name;
    EXPECT_EQ(events.answers(), c.answers) << c.name;
  }
}

// Keys typed while the shell's cooked mode was on (before the take-over; after
// Ctrl+Z until fg's re-take, which counts them) had their Enter made LF: a LF
// among them is Enter, a LF typed in raw mode is Ctrl+J.
TEST(TtyKeyboard, LfTypedInCookedModeIsEnter) {
  Pty pty;
  FakeEvents events;
  pty.type("12\n");
  ASSERT_TRUE(pty.waitUntilQueued(3));
  TtyKeyboard keyboard(pty.slave(), 3, events, events);
  EXPECT_EQ(readKeys(pty, keyboard, 3), (Keys{{'1', 2}, {'2', 3}, kEnter})) << "typed ahead";
  pty.type("\n");
  EXPECT_EQ(readKeys(pty, keyboard, 1), (Keys{{10, 36}})) << "raw";
  pty.type("5\n");
  ASSERT_TRUE(pty.waitUntilQueued(2));
  events.requeued = 2;
  EXPECT_EQ(readKeys(pty, keyboard, 2), (Keys{{'5', 6}, kEnter})) << "queued at a re-take";
  pty.type("\n");
  EXPECT_EQ(readKeys(pty, keyboard, 1), (Keys{{10, 36}})) << "raw again";
}

// The cooked count is of bytes: it holds across sequences and UTF-8, and the
// LF just after the counted bytes is Ctrl+J again.
TEST(TtyKeyboard, CookedCountHoldsAcrossSequencesAndCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t cooked;
    Keys keys;
  };
  const Case cases[] = {
      {"LF among them and after them", "1\n2\n", 3, {{'1', 2}, kEnter, {'2', 3}, {10, 36}}},
      {"after a sequence and a letter", "\x1b[A\xc3\xa4\n\n", 6, {{0, 72}, {0x84, 0}, kEnter, {10, 36}}},
      {"after Alt+5, before a lone ESC",
       "\x1b"
       "5\n\x1b",
       4,
       {{0, 0x7C}, kEnter, kEsc}},
  };
  for (const Case& c : cases) {
    Pty pty;
    FakeEvents events;
    pty.type(c.bytes);
    ASSERT_TRUE(pty.waitUntilQueued(static_cast<int>(c.bytes.size()))) << c.name;
    TtyKeyboard keyboard(pty.slave(), c.cooked, events, events);
    EXPECT_EQ(readKeys(pty, keyboard, c.keys.size()), c.keys) << c.name;
  }
}

// Ctrl+Z right after the reader counted the cooked bytes, before its read:
// the stop waits until that read is done, so the bytes typed during the stop
// are all queued after it, counted by the re-take, and their LF is Enter.
TEST(TtyKeyboard, AStopNeverFallsBetweenTheCountAndTheRead) {
  Pty pty;
  FakeEvents events;
  TtyKeyboard keyboard(pty.slave(), 0, events, events);
  events.stopAfterNextCount = [&] {
    int before = 0;
    ioctl(pty.slave(), FIONREAD, &before);
    pty.type("5\n");  // typed in cooked mode during the stop
    ASSERT_TRUE(pty.waitUntilQueued(before + 2));
    events.requeued = static_cast<std::size_t>(before) + 2;  // the re-take counts all that is queued
  };
  pty.type("1");
  EXPECT_EQ(readKeys(pty, keyboard, 3), (Keys{{'1', 2}, {'5', 6}, kEnter}));
}

TEST(TtyKeyboard, WakeRunsTheEventsAndTheWaitGoesOn) {
  Pty pty;
  FakeEvents events;
  TtyKeyboard keyboard(pty.slave(), 0, events, events);
  auto key = std::async(std::launch::async, [&] { return readKeys(pty, keyboard, 1); });
  events.wake();
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (events.handled == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(events.handled, 1);
  pty.type("a");
  EXPECT_EQ(key.get(), (Keys{{'a', 0x1E}}));
  EXPECT_EQ(events.handled, 1);
}

// An empty handler is enough to interrupt a system call, while the default action of SIGUSR1 would
// end the test program.
void noteSignal(int) {}

TEST(TtyKeyboard, ASignalDuringTheWaitIsNoHangup) {
  struct sigaction action {};
  action.sa_handler = noteSignal;  // no SA_RESTART: poll returns EINTR
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);
  Pty pty;
  FakeEvents events;
  TtyKeyboard keyboard(pty.slave(), 0, events, events);
  std::promise<pthread_t> reader;
  auto key = std::async(std::launch::async, [&] {
    reader.set_value(pthread_self());  // the thread that waits in poll
    return keyboard.readKey();
  });
  const pthread_t thread = reader.get_future().get();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(10ms);
    pthread_kill(thread, SIGUSR1);
  }
  pty.type("a");
  if (key.wait_for(kGenerous) != std::future_status::ready) {
    ADD_FAILURE() << "no key in time";
    pty.closeMaster();
  }
  EXPECT_EQ(key.get(), (Key{'a', 0x1E}));
  EXPECT_EQ(events.hangUps, 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

// Each read runs in a child process that an alarm ends, so that a reader that
// ignores the end fails within seconds instead of waiting for good.
pid_t startRead(int fd) {
  const pid_t child = fork();
  if (child != 0) return child;
  alarm(static_cast<unsigned>(std::chrono::seconds(kGenerous).count()));
  FakeEvents events;
  TtyKeyboard keyboard(fd, 0, events, events);
  try {
    keyboard.readKey();
  } catch (const HangUp&) {
    _exit(0);
  }
  _exit(1);
}

::testing::AssertionResult endedByHangUp(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return ::testing::AssertionFailure() << "the read went on waiting";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "a key, no hangup";
  return ::testing::AssertionSuccess();
}

TEST(TtyKeyboard, HangupEndOfFileAndReadErrorsEndTheRun) {
  Pty pty;
  pty.closeMaster();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const pid_t closed = startRead(pty.slave());
  const pid_t endOfFile = startRead(fds[0]);
  const pid_t readError = startRead(directory);
  EXPECT_TRUE(endedByHangUp(closed)) << "terminal closed";
  EXPECT_TRUE(endedByHangUp(endOfFile)) << "end of file";
  EXPECT_TRUE(endedByHangUp(readError)) << "read error (EISDIR)";
  close(fds[0]);
  close(directory);
}

// Line entry fed by the real keyboard on a pty, against the same keys handed
// over directly: same buffer, same cells, same cursor.
class ListedKeys : public KeySource {
 public:
  explicit ListedKeys(Keys keys) : keys_(std::move(keys)) {}
  // at() throws when the list runs out, so line entry that asks for more keys than listed fails
  // the test.
  Key readKey() override { return keys_.at(next_++); }

 private:
  Keys keys_;
  std::size_t next_ = 0;
};

struct EnteredLine {
  Bytes text;
  std::string frame;
  int row, column;
};

// Starts each line at the same field with an empty buffer but keeps the screen, so a second line
// is entered over what the first left there.
EnteredLine enterAtField(TextScreen& screen, KeySource& keys) {
  screen.placeCursor(6, 20, Place::None);
  EntryBuffer buffer;
  readLine(screen, keys, buffer, std::nullopt, false, true);
  return {buffer.text, screen.toString(), screen.cursorRow(), screen.cursorColumn()};
}

TEST(TtyKeyboard, LineEntryFromTheTerminalMatchesTheKeys) {
  const Bytes zero(1, '\0');
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // terminal bytes of each line, entered at the same field
    std::vector<Keys> keys;
    Bytes text;  // of the last line
  };
  const Case cases[] = {
      {"-1, then 5 over it", {"-1\r", "5\r"}, {{{'-', 12}, {'1', 2}, kEnter}, {{'5', 6}, kEnter}}, "5"},
      {"12, Backspace twice as DEL, 3",
       {"12\x7f\x7f"
        "3\r"},
       {{{'1', 2}, {'2', 3}, {8, 14}, {8, 14}, {'3', 4}, kEnter}},
       "3"},
      {"12, Left arrow twice as CSI and SS3, 3",
       {"12\x1b[D\x1bOD3\r"},
       {{{'1', 2}, {'2', 3}, {0, 75}, {0, 75}, {'3', 4}, kEnter}},
       "3"},
      {"12, Alt+5 as ESC 5, Enter",
       {"12\x1b"
        "5\r"},
       {{{'1', 2}, {'2', 3}, {0, 0x7C}, kEnter}},
       "12" + zero},
      {"Home, then 123", {"\x1b[H123\r"}, {{{0, 71}, {'1', 2}, {'2', 3}, {'3', 4}, kEnter}}, zero + "123"},
      {"12, Right arrow, 3",
       {"12\x1bOC3\r"},
       {{{'1', 2}, {'2', 3}, {0, 77}, {'3', 4}, kEnter}},
       "12" + zero + "3"},
      {"Tab, 5, keypad Enter", {"\t5\x1bOM"}, {{{9, 15}, {'5', 6}, kEnter}}, "\t5"},
      {"UTF-8 letter", {"\xc3\x96l\r"}, {{{0x99, 0}, {'l', 0x26}, kEnter}}, "\x99l"},
  };
  for (const Case& c : cases) {
    TextScreen typed(25, 80);
    TextScreen listed(25, 80);
    Pty pty;
    FakeEvents events;
    FrozenClock clock;
    TtyKeyboard keyboard(pty.slave(), 0, events, events, clock);
    EnteredLine fromTerminal, fromKeys;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      pty.type(c.lines[i]);
      fromTerminal = within(pty, [&] { return enterAtField(typed, keyboard); });
      ListedKeys keys(c.keys[i]);
      fromKeys = enterAtField(listed, keys);
    }
    EXPECT_EQ(fromTerminal.text, c.text) << c.name;
    EXPECT_EQ(fromTerminal.text, fromKeys.text) << c.name;
    EXPECT_EQ(fromTerminal.frame, fromKeys.frame) << c.name;
    EXPECT_EQ(fromTerminal.row, 7) << c.name;
    EXPECT_EQ(fromTerminal.column, 1) << c.name;
  }
}

}  // namespace
}  // namespace kvsave
