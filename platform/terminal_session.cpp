#include "platform/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// Signals that end the run at once: the terminal keys (Ctrl+C, Ctrl+\), a
// hangup, a termination request, and the crashes.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// CAN (ECMA-48): cancels an escape sequence that a signal cut in two, so the
// restore that follows is read as a sequence of its own.
constexpr char kCancel = '\x18';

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

// Async-signal-safe: the end bytes prepared after the last flush, then the
// saved termios.
void putTerminalBack() {
  if (shared.cursorTaken.load()) {
    const EndBytes& slot = shared.end[static_cast<std::size_t>(shared.activeEnd.load())];
    writeAll(shared.fd, &kCancel, 1);
    writeAll(shared.fd, slot.bytes.data(), slot.length);
  }
  if (shared.rawTaken.load()) tcsetattr(shared.fd, TCSANOW, &shared.saved);
}

// Async-signal-safe: raw mode and the hidden cursor again after a resume; the
// grid is drawn again through the wake descriptor.
void takeTerminalAgain() {
  if (shared.rawTaken.load()) tcsetattr(shared.fd, TCSANOW, &shared.raw);
  if (shared.cursorTaken.load()) {
    writeAll(shared.fd, &kCancel, 1);
    writeAll(shared.fd, kHideCursor.data(), kHideCursor.size());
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

// The signals blocked while a handler runs and while the session restores.
sigset_t sessionSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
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

}  // namespace

std::unique_ptr<TerminalSession> TerminalSession::open(std::string& reason) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("kvsave: no terminal: /dev/tty: ") + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    reason = std::string("kvsave: no terminal: /dev/tty: ") + std::strerror(errno);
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
      renderer_(writer_, rows_, columns_, terminalTraitsFromEnvironment()) {}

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

// First, so that a signal during the rest of the take-over already restores.
void TerminalSession::installSignalHandlers() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  wakeRead_ = wake[0];
  shared.wakeWrite = wake[1];

  auto install = [this](int signal, void (*handler)(int), int flags, bool keepIgnored) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = sessionSignals();
    action.sa_flags = flags;
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (keepIgnored && old.sa_handler == SIG_IGN) return;  // ignored by who started us: stays ignored
    if (signal == SIGTSTP) shared.suspendAction = action;
    sigaction(signal, &action, nullptr);
    undos_.push_back([signal, old] { sigaction(signal, &old, nullptr); });
  };
  for (int s : kEndingSignals) install(s, onEndingSignal, SA_RESETHAND, true);
  for (int s : kCrashSignals) install(s, onEndingSignal, SA_RESETHAND | SA_NODEFER, false);
  install(SIGTSTP, onSuspend, SA_RESTART, true);
  install(SIGCONT, onContinue, SA_RESTART, false);
  install(SIGWINCH, onResize, SA_RESTART, false);
}

// TCSANOW keeps the keys typed so far in the queue, unechoed from now on.
void TerminalSession::enterRawMode() {
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  shared.raw = raw;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  shared.rawTaken = true;
  undos_.push_back([this] {
    tcsetattr(fd_, TCSANOW, &saved_);
    shared.rawTaken = false;
  });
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
  if (kept < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) {
    if (kept >= 0) ::close(kept);
    if (null >= 0) ::close(null);
    return;
  }
  ::close(null);
  undos_.push_back([kept] {
    dup2(kept, STDERR_FILENO);
    ::close(kept);
  });
}

// Its undo is the final state of the terminal: cursor placed, SGR 0, shown.
void TerminalSession::hideCursor() {
  shared.cursorTaken = true;
  writeAll(fd_, kHideCursor.data(), kHideCursor.size());
  renderer_.assumeCursorHidden();
  undos_.push_back([this] {
    const std::string end = renderer_.endBytes();
    writeAll(fd_, end.data(), end.size());
    shared.cursorTaken = false;
  });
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

void TerminalSession::hangUp() {
  restore();
  actByDefault(SIGHUP);
  _exit(128 + SIGHUP);
}

void TerminalSession::restore() {
  ending_ = true;
  if (undos_.empty()) return;
  const sigset_t block = sessionSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &block, &before);
  while (!undos_.empty()) {
    const auto undo = std::move(undos_.back());
    undos_.pop_back();
    undo();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// One write(2) per flush; a signal may split it, the rest follows. A tty that
// fails (hung up) ends the run as a hangup does, unless the run is ending.
void TerminalSession::TtyWriter::write(std::string_view bytes) {
  publishEndBytes(session_.renderer_.endBytes());
  if (!writeAll(session_.fd_, bytes.data(), bytes.size()) && !session_.ending_) session_.hangUp();
}

}  // namespace kvsave
