#include "terminal/private/signal_end.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave::signal_end {

SignalShared shared;

namespace {

// How long an end or a stop caused by a signal waits for a terminal that does
// not read (a stopped ssh client, a full pty) before it goes on without the
// rest of its bytes.
constexpr std::int64_t kSignalWriteWaitMs = 500;

// CAN (ECMA-48): cancels an escape sequence that a signal cut in two, so the
// restore that follows is read as a sequence of its own.
constexpr char kCancel = '\x18';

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

// Async-signal-safe: raw mode and the hidden cursor again after a resume; the
// grid is drawn again through the wake descriptor. The bytes queued by then
// were typed in the shell's cooked mode: their count goes to the key reader.
// (FIONREAD is counted after the switch: in canonical mode it counts only
// whole lines.)
void takeTerminalAgain() {
  if (shared.rawTaken != 0) {
    tcsetattr(shared.fd, TCSANOW, &shared.raw);
    int queued = 0;
    if (ioctl(shared.fd, FIONREAD, &queued) == 0 && queued > 0) shared.requeued = queued;
  }
  if (shared.cursorTaken != 0) {
    HandlerWriter out(shared.fd);
    out.write(&kCancel, 1);
    out.write(kHideCursor.data(), kHideCursor.size());
  }
  wake();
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

// The signals blocked while a handler runs.
sigset_t sessionSignals() {
  sigset_t set = retakingSignals();
  forEachEndingSignal([&set](int s) { sigaddset(&set, s); });
  return set;
}

}  // namespace

// The slot is whole before a handler can pick it: the fence keeps the copy
// before the switch.
void publishEndBytes(std::string_view bytes) {
  const int next = 1 - shared.activeEnd;
  EndBytes& slot = shared.end[static_cast<std::size_t>(next)];
  slot.length = std::min(bytes.size(), slot.bytes.size());
  std::memcpy(slot.bytes.data(), bytes.data(), slot.length);
  std::atomic_signal_fence(std::memory_order_release);
  shared.activeEnd = next;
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
  if (shared.cursorTaken != 0) {
    const EndBytes& slot = shared.end[static_cast<std::size_t>(shared.activeEnd)];
    std::atomic_signal_fence(std::memory_order_acquire);
    HandlerWriter out(shared.fd);
    out.write(&kCancel, 1);
    out.write(slot.bytes.data(), slot.length);
  }
  if (shared.rawTaken != 0) tcsetattr(shared.fd, TCSANOW, &shared.saved);
  errno = savedErrno;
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

int installHandlers(std::vector<std::function<void()>>& undos) {
  int wakePipe[2];
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  shared.wakeWrite = wakePipe[1];

  auto install = [&undos](int signal, void (*handler)(int), int flags, bool keepIgnored) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) return;
    if (keepIgnored && old.sa_handler == SIG_IGN) return;  // ignored by who started us: stays ignored
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = sessionSignals();
    action.sa_flags = flags;
    if (signal == SIGTSTP) shared.suspendAction = action;
    undos.push_back([signal, old] { sigaction(signal, &old, nullptr); });
    sigaction(signal, &action, nullptr);
  };
  forEachEndingSignal([&](int s) { install(s, onEndingSignal, SA_RESETHAND, true); });
  for (int s : kFaultSignals) install(s, onEndingSignal, SA_RESETHAND | SA_NODEFER, false);
  install(SIGTSTP, onSuspend, SA_RESTART, true);
  install(SIGCONT, onContinue, SA_RESTART, false);
  install(SIGWINCH, onResize, SA_RESTART, false);
  return wakePipe[0];
}

// SIGCONT, whose handler sets the count, waits while it is read and reset.
std::size_t takeRequeued() {
  const sigset_t block = retakingSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &block, &before);
  const auto queued = static_cast<std::size_t>(shared.requeued);
  shared.requeued = 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return queued;
}

sigset_t retakingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace kvsave::signal_end
