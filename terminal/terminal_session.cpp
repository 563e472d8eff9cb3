#include "terminal/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"
#include "terminal/private/signal_end.hpp"

namespace kvsave {

namespace {

// Sent after the end bytes of the run's own end when the grid's cursor is not
// in column 1 (after a failure report), so the shell's next output starts in
// column 1 of the row below, scrolling once at the bottom as the shell's own
// line end would. An end or a stop by a signal leaves the cursor where it
// stands: the shell says what happened (bash starts a new line after Ctrl+C).
constexpr std::string_view kLineEnd = "\r\n";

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
      ends_(std::make_unique<SignalEnds>(fd, saved)),
      endBytes_(std::string(kResetAttributes) + std::string(kShowCursor)) {}

// The ends go after the tty: their handlers are undone by the restore.
TerminalSession::~TerminalSession() {
  restore();
  ::close(fd_);
}

void TerminalSession::takeOver() {
  if (takenOver_) return;
  takenOver_ = true;
  readSize();
  ends_->publishEndBytes(endBytes_);
  installSignalHandlers();
  enterRawMode();
  redirectStandardError();
  takeCursor();
}

void TerminalSession::readSize() {
  const Size size = terminalSize(fd_);
  rows_ = size.rows;
  columns_ = size.columns;
}

void TerminalSession::changed(std::string_view change) {
  if (changeHook_) changeHook_(change);
}

// First, so that a signal during the rest of the take-over already restores.
void TerminalSession::installSignalHandlers() {
  ends_->install(undos_);
  changed("signals");
}

// TCSANOW keeps the keys typed so far in the queue, unechoed from now on.
void TerminalSession::enterRawMode() {
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  undos_.push_back([this] {
    tcsetattr(fd_, TCSANOW, &saved_);
    ends_->rawModeUndone();
  });
  ends_->rawModeSet(raw);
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
  undos_.push_back([this, kept] {
    dup2(kept, STDERR_FILENO);
    ends_->setStandardError(STDERR_FILENO);
    ::close(kept);
  });
  ends_->setStandardError(kept);
  dup2(null, STDERR_FILENO);  // when this fails, the undo puts back what is there still
  ::close(null);
  changed("standard error");
}

// From here on every end writes the end bytes; the renderer's first flush
// hides the cursor in the same write as the first clear, so nothing goes out
// before there is something to see. The undo is the final state of the
// terminal: cursor placed, SGR 0, shown, and the line end that leaves the
// shell a row of its own.
void TerminalSession::takeCursor() {
  undos_.push_back([this] {
    const std::string end = finalBytes();
    writeAll(fd_, end.data(), end.size());
    ends_->cursorTaken(false);
  });
  ends_->cursorTaken(true);
  changed("cursor");
}

std::string TerminalSession::finalBytes() const {
  const bool endShown = endWrittenAtWake_ && *endWrittenAtWake_ == wakeCount();
  std::string end = endShown ? std::string() : endBytes_;
  if (lineEndAtRestore_ && !cursorInFirstColumn_) end += kLineEnd;
  return end;
}

// A signal may split the write; the rest follows.
void TerminalSession::write(std::string_view bytes) {
  endWrittenAtWake_.reset();
  if (!writeAll(fd_, bytes.data(), bytes.size()) && !ending_) hangUp();
}

// The wake count is read first: a resume during the write counts as after it.
void TerminalSession::writeEnding(std::string_view bytes) {
  const std::uint64_t wakes = wakeCount();
  write(bytes);
  endWrittenAtWake_ = wakes;
}

void TerminalSession::publishEnd(std::string_view endBytes, bool cursorInFirstColumn) {
  if (endBytes_ != endBytes) {
    endBytes_ = endBytes;
    ends_->publishEndBytes(endBytes_);
  }
  cursorInFirstColumn_ = cursorInFirstColumn;
}

int TerminalSession::wakeFd() const {
  return ends_->wakeFd();
}

bool TerminalSession::takeRepaintRequest() {
  const int wake = ends_->wakeFd();
  if (wake < 0) return false;
  std::array<char, 64> drained{};
  bool woken = false;
  for (;;) {
    const ssize_t n = ::read(wake, drained.data(), drained.size());
    if (n > 0) {
      woken = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!woken || ending_) return false;
  readSize();
  return true;
}

std::uint64_t TerminalSession::wakeCount() {
  return SignalEnds::wakeCount();
}

void TerminalSession::markFileRequest(bool inFlight) {
  SignalEnds::markFileRequest(inFlight);
}

std::size_t TerminalSession::takeRequeuedBytes() {
  return ends_->takeRequeued();
}

void TerminalSession::setAnswerOwed(bool owed) {
  if (owed) {
    ends_->setAnswerOwedUntil(SignalEnds::monotonicMs() + kOwedAnswerBoundMs);
  } else {
    ends_->setAnswerSettled();
  }
}

std::optional<std::int64_t> TerminalSession::answerDueMs() const {
  return ends_->answerDueMs();
}

void TerminalSession::holdRetakes() {
  retakesHeld_ = SignalEnds::holdRetakingSignals();
}

void TerminalSession::releaseRetakes() {
  SignalEnds::release(retakesHeld_);
}

void TerminalSession::setAbruptEndAction(void (*action)()) {
  ends_->setAbruptEndAction(action);
}

void TerminalSession::setFreezeClock(std::int64_t (*nowMs)()) {
  ends_->setFreezeClock(nowMs);
}

void TerminalSession::hangUp() {
  ends_->runAbruptEndAction();
  putBack(false);
  SignalEnds::actByDefault(SIGHUP);
  _exit(128 + SIGHUP);
}

// The ending signals are not held back: the signal thread (or a handler)
// puts the terminal back on its own (twice is harmless), and a terminal that
// does not read the last bytes must not keep a SIGTERM from ending the run.
void TerminalSession::restore() {
  putBack(true);
}

void TerminalSession::putBack(bool lineEnd) {
  ending_ = true;
  lineEndAtRestore_ = lineEnd;
  if (undos_.empty()) return;
  const sigset_t held = SignalEnds::holdRetakingSignals();
  while (!undos_.empty()) {
    const auto undo = std::move(undos_.back());
    undos_.pop_back();
    undo();
  }
  SignalEnds::release(held);
}

}  // namespace kvsave
