#include "terminal/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// The signals whose default action ends the process (signal(7)), besides the
// faults below and the real-time signals SIGRTMIN to SIGRTMAX (which glibc
// does not give as constants): the terminal keys (Ctrl+C, Ctrl+\), a hangup,
// termination requests, timers, resource limits, and the rest. One that was
// ignored when the run started stays ignored, as does SIGXFSZ, which the run
// ignores on purpose before the take-over.
constexpr std::array kEndingSignals = {SIGINT,  SIGTERM,   SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF,   SIGPWR,  SIGXCPU, SIGXFSZ,
                                       SIGTRAP, SIGSYS,    SIGSTKFLT, SIGPOLL, SIGPIPE};
// The faults: the kernel delivers these (and abort() its SIGABRT) even when
// they are ignored, so they are always taken.
constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// How long an end or a stop caused by a signal waits for a terminal that does
// not read (a stopped ssh client, a full pty) before it goes on without the
// rest of its bytes.
constexpr std::int64_t kSignalWriteWaitMs = 500;

// CAN (ECMA-48): cancels an escape sequence that a signal cut in two, so the
// restore that follows is read as a sequence of its own.
constexpr char kCancel = '\x18';

// Sent after the end bytes of the run's own end when the grid's cursor is not
// in column 1 (after a failure report), so the shell's next output starts in
// column 1 of the row below, scrolling once at the bottom as the shell's own
// line end would. An end or a stop by a signal leaves the cursor where it
// stands: the shell says what happened (bash starts a new line after Ctrl+C).
constexpr std::string_view kLineEnd = "\r\n";

// What the signal handlers need, prepared outside them. The end bytes live in
// two slots: the next one is written while the handlers still read the other.
struct EndBytes {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
};

struct SignalShared {
  int fd = -1;
  int wakeWrite = -1;
  termios saved{};
  termios raw{};
  std::atomic<bool> rawTaken{false};
  std::atomic<bool> cursorTaken{false};
  std::array<EndBytes, 2> end{};
  std::atomic<int> activeEnd{0};
  std::atomic<int> requeued{0};  // bytes queued at the last re-take, not yet handed out
  struct sigaction suspendAction {};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

SignalShared shared;

// Async-signal-safe: write(2) until done or failed. A descriptor that someone
// made non-blocking waits for room instead of failing.
bool writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 1000) == 1 && (room.revents & POLLOUT) != 0) continue;
      return false;
    }
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Async-signal-safe.
std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe: writes from a signal handler never block. The tty is
// non-blocking while the handler writes, and it waits for room only until the
// deadline; bytes that do not fit by then are dropped.
class HandlerWriter {
 public:
  explicit HandlerWriter(int fd)
      : fd_(fd), flags_(fcntl(fd, F_GETFL)), deadlineMs_(monotonicMs() + kSignalWriteWaitMs) {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~HandlerWriter() {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
  }
  HandlerWriter(const HandlerWriter&) = delete;
  HandlerWriter& operator=(const HandlerWriter&) = delete;

  void write(const char* bytes, std::size_t length) {
    while (length > 0 && !givenUp_) {
      const ssize_t n = ::write(fd_, bytes, length);
      if (n > 0) {
        bytes += n;
        length -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        waitForRoom();
      } else {
        givenUp_ = true;
      }
    }
  }

 private:
  void waitForRoom() {
    const std::int64_t left = deadlineMs_ - monotonicMs();
    pollfd room{fd_, POLLOUT, 0};
    if (left <= 0 || (poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR)) givenUp_ = true;
  }

  int fd_;
  int flags_;
  std::int64_t deadlineMs_;
  bool givenUp_ = false;
};

void publishEndBytes(std::string_view bytes) {
  const int next = 1 - shared.activeEnd.load();
  EndBytes& slot = shared.end[static_cast<std::size_t>(next)];
  slot.length = std::min(bytes.size(), slot.bytes.size());
  std::memcpy(slot.bytes.data(), bytes.data(), slot.length);
  shared.activeEnd.store(next);
}

void wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n =
      ::write(shared.wakeWrite, &byte, 1);  // a full pipe has a wake-up already
}

// Async-signal-safe and never blocking: the end bytes prepared after the last
// flush as far as the terminal takes them, then the saved termios whether or
// not they went out.
void putTerminalBack() {
  const int savedErrno = errno;
  if (shared.cursorTaken.load()) {
    const EndBytes& slot = shared.end[static_cast<std::size_t>(shared.activeEnd.load())];
    HandlerWriter out(shared.fd);
    out.write(&kCancel, 1);
    out.write(slot.bytes.data(), slot.length);
  }
  if (shared.rawTaken.load()) tcsetattr(shared.fd, TCSANOW, &shared.saved);
  errno = savedErrno;
}

// Async-signal-safe: raw mode and the hidden cursor again after a resume; the
// grid is drawn again through the wake descriptor. The bytes queued by then
// were typed in the shell's cooked mode: their count goes to the key reader.
// (FIONREAD is counted after the switch: in canonical mode it counts only
// whole lines.)
void takeTerminalAgain() {
  if (shared.rawTaken.load()) {
    tcsetattr(shared.fd, TCSANOW, &shared.raw);
    int queued = 0;
    if (ioctl(shared.fd, FIONREAD, &queued) == 0 && queued > 0) shared.requeued.store(queued);
  }
  if (shared.cursorTaken.load()) {
    HandlerWriter out(shared.fd);
    out.write(&kCancel, 1);
    out.write(kHideCursor.data(), kHideCursor.size());
  }
  wake();
}

// The default action of the signal, at once: the process ends (or stops).
void actByDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void onEndingSignal(int signal) {
  putTerminalBack();
  actByDefault(signal);
}

// Ctrl+Z: the terminal as it was, stopped by the default action; on resume the
// take-over again.
void onSuspend(int) {
  const int savedErrno = errno;
  putTerminalBack();
  actByDefault(SIGTSTP);
  sigaction(SIGTSTP, &shared.suspendAction, nullptr);
  takeTerminalAgain();
  errno = savedErrno;
}

// Also after a stop that no handler saw (SIGSTOP): the shell may have reset the tty.
void onContinue(int) {
  const int savedErrno = errno;
  takeTerminalAgain();
  errno = savedErrno;
}

void onResize(int) {
  const int savedErrno = errno;
  wake();
  errno = savedErrno;
}

template <typename Each>
void forEachEndingSignal(Each each) {
  for (int s : kEndingSignals) each(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

// The signals that take the terminal again or draw it: held back while the
// session restores, so that nothing takes it again halfway.
sigset_t retakingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
  return set;
}

// The signals blocked while a handler runs.
sigset_t sessionSignals() {
  sigset_t set = retakingSignals();
  forEachEndingSignal([&set](int s) { sigaddset(&set, s); });
  return set;
}

struct Size {
  int rows;
  int columns;
};

Size terminalSize(int fd) {
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) != 0) return Size{25, 80};
  return Size{w.ws_row > 0 ? w.ws_row : 25, w.ws_col > 0 ? w.ws_col : 80};
}

std::string noTerminal() {
  return std::string("kvsave: needs a terminal (run it in one; over ssh use ssh -t): /dev/tty: ") +
         std::strerror(errno);
}

}  // namespace

// The lower numbers are open by the time each is looked at, so open takes
// exactly the closed one.
void openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null > STDERR_FILENO) ::close(null);
  }
}

std::unique_ptr<TerminalSession> TerminalSession::open(std::string& reason) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = noTerminal();
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    reason = noTerminal();
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TerminalSession>(new TerminalSession(fd, saved));
}

TerminalSession::TerminalSession(int fd, const termios& saved)
    : fd_(fd),
      saved_(saved),
      rows_(terminalSize(fd).rows),
      columns_(terminalSize(fd).columns),
      writer_(*this),
      renderer_(writer_, rows_, columns_, terminalTraitsFromEnvironment()),
      presenter_(*this) {}

TerminalSession::~TerminalSession() {
  restore();
  if (wakeRead_ >= 0) {
    ::close(wakeRead_);
    ::close(shared.wakeWrite);
    shared.wakeWrite = -1;
  }
  ::close(fd_);
  if (shared.fd == fd_) shared.fd = -1;
}

void TerminalSession::takeOver() {
  if (takenOver_) return;
  takenOver_ = true;
  shared.fd = fd_;
  shared.saved = saved_;
  const Size size = terminalSize(fd_);
  rows_ = size.rows;
  columns_ = size.columns;
  renderer_.resize(rows_, columns_);
  publishEndBytes(renderer_.endBytes());
  installSignalHandlers();
  enterRawMode();
  redirectStandardError();
  hideCursor();
}

void TerminalSession::changed(std::string_view change) {
  if (changeHook_) changeHook_(change);
}

// First, so that a signal during the rest of the take-over already restores.
void TerminalSession::installSignalHandlers() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  wakeRead_ = wake[0];
  shared.wakeWrite = wake[1];

  auto install = [this](int signal, void (*handler)(int), int flags, bool keepIgnored) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) return;
    if (keepIgnored && old.sa_handler == SIG_IGN) return;  // ignored by who started us: stays ignored
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = sessionSignals();
    action.sa_flags = flags;
    if (signal == SIGTSTP) shared.suspendAction = action;
    undos_.push_back([signal, old] { sigaction(signal, &old, nullptr); });
    sigaction(signal, &action, nullptr);
  };
  forEachEndingSignal([&](int s) { install(s, onEndingSignal, SA_RESETHAND, true); });
  for (int s : kFaultSignals) install(s, onEndingSignal, SA_RESETHAND | SA_NODEFER, false);
  install(SIGTSTP, onSuspend, SA_RESTART, true);
  install(SIGCONT, onContinue, SA_RESTART, false);
  install(SIGWINCH, onResize, SA_RESTART, false);
  changed("signals");
}

// TCSANOW keeps the keys typed so far in the queue, unechoed from now on.
void TerminalSession::enterRawMode() {
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  shared.raw = raw;
  undos_.push_back([this] {
    tcsetattr(fd_, TCSANOW, &saved_);
    shared.rawTaken = false;
  });
  shared.rawTaken = true;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  changed("raw mode");
  int queued = 0;
  if (ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) typedAhead_ = static_cast<std::size_t>(queued);
}

// What a library writes to standard error must not land in the grid. /dev/tty
// is a device of its own, so the test is whether standard error is the
// controlling terminal: only that one reports the session.
void TerminalSession::redirectStandardError() {
  if (!isatty(STDERR_FILENO) || tcgetsid(STDERR_FILENO) < 0 || tcgetsid(STDERR_FILENO) != tcgetsid(fd_))
    return;
  const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (kept < 0 || null < 0) {
    if (kept >= 0) ::close(kept);
    if (null >= 0) ::close(null);
    return;
  }
  undos_.push_back([kept] {
    dup2(kept, STDERR_FILENO);
    ::close(kept);
  });
  dup2(null, STDERR_FILENO);  // when this fails, the undo puts back what is there still
  ::close(null);
  changed("standard error");
}

// Its undo is the final state of the terminal: cursor placed, SGR 0, shown,
// and the line end that leaves the shell a row of its own.
void TerminalSession::hideCursor() {
  undos_.push_back([this] {
    const std::string end = finalBytes();
    writeAll(fd_, end.data(), end.size());
    shared.cursorTaken = false;
  });
  shared.cursorTaken = true;
  renderer_.assumeCursorHidden();
  writeAll(fd_, kHideCursor.data(), kHideCursor.size());
  changed("cursor");
}

std::string TerminalSession::finalBytes() const {
  std::string end = renderer_.endBytes();
  if (lineEndAtRestore_ && !cursorInFirstColumn_) end += kLineEnd;
  return end;
}

void TerminalSession::handleEvents() {
  if (wakeRead_ < 0) return;
  std::array<char, 64> drained{};
  bool woken = false;
  for (;;) {
    const ssize_t n = ::read(wakeRead_, drained.data(), drained.size());
    if (n > 0) {
      woken = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!woken || ending_) return;
  const Size size = terminalSize(fd_);
  renderer_.resize(size.rows, size.columns);
}

std::size_t TerminalSession::takeRequeuedBytes() {
  return static_cast<std::size_t>(shared.requeued.exchange(0));
}

void TerminalSession::hangUp() {
  putBack(false);
  actByDefault(SIGHUP);
  _exit(128 + SIGHUP);
}

// The ending signals are not held back: their handlers put the terminal back
// on their own (twice is harmless), and a terminal that does not read the
// last bytes must not keep a SIGTERM from ending the run.
void TerminalSession::restore() {
  putBack(true);
}

void TerminalSession::putBack(bool lineEnd) {
  ending_ = true;
  lineEndAtRestore_ = lineEnd;
  if (undos_.empty()) return;
  const sigset_t block = retakingSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &block, &before);
  while (!undos_.empty()) {
    const auto undo = std::move(undos_.back());
    undos_.pop_back();
    undo();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void TerminalSession::Presenter::present(const TextScreen& screen) {
  session_.cursorInFirstColumn_ = screen.shownCursorColumn() == 1;
  session_.renderer_.present(screen);
}

// One write(2) per flush; a signal may split it, the rest follows. A tty that
// fails (hung up) ends the run as a hangup does, unless the run is ending.
void TerminalSession::TtyWriter::write(std::string_view bytes) {
  publishEndBytes(session_.renderer_.endBytes());
  if (!writeAll(session_.fd_, bytes.data(), bytes.size()) && !session_.ending_) session_.hangUp();
}

}  // namespace kvsave
