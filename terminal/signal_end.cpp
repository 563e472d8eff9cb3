#include "terminal/private/signal_end.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"
#include "terminal/key_decoder.hpp"

// GCC and Clang both take the attribute; elsewhere there is no such sanitizer.
#if defined(__GNUC__) || defined(__clang__)
#define KVSAVE_UNSEEN_BY_THREAD_SANITIZER __attribute__((no_sanitize("thread")))
#else
#define KVSAVE_UNSEEN_BY_THREAD_SANITIZER
#endif

namespace kvsave {

namespace {

// The signals whose default action ends the process (signal(7)) and that come
// from outside the run's code, sent to the process: the terminal keys
// (Ctrl+C, Ctrl+\), a hangup, termination requests, timers, resource limits,
// and the real-time signals SIGRTMIN to SIGRTMAX (which glibc does not give as
// constants). They are blocked in every thread and taken by the signal thread.
// One that was ignored when the run started stays ignored (and unblocked). The
// signals that not every Linux architecture has are taken where it defines
// them.
constexpr std::array kSentEndingSignals = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT  // not on mips, for one
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
};
// The ending signals that the kernel raises at the thread that caused them (a
// write to a pipe without a reader, a file-size limit, a trap, a refused
// system call): a handler in that thread takes them. SIGXFSZ is among them for
// a run that keeps its default; the program ignores it on purpose before the
// take-over. One ignored at the start stays ignored here too.
constexpr std::array kThreadEndingSignals = {SIGPIPE, SIGXFSZ, SIGTRAP, SIGSYS};
// The faults: the kernel delivers these (and abort() its SIGABRT) even when
// they are ignored, so they are always taken, by the faulting thread.
constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The signals that take the terminal again or draw it.
constexpr std::array kRetakingSignals = {SIGTSTP, SIGCONT, SIGWINCH};

// How long an end or a stop caused by a signal waits for a terminal that does
// not read (a stopped ssh client, a full pty) before it goes on without the
// rest of its bytes.
constexpr std::int64_t kSignalWriteWaitMs = 500;

// CAN (ECMA-48): cancels an escape sequence that a signal cut in two, so the
// restore that follows is read as a sequence of its own.
constexpr char kCancel = '\x18';

// Async-signal-safe: the descriptor does not block while this lives, and has
// its flags back afterwards.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

// Async-signal-safe: writes from a signal handler never block. The tty is
// non-blocking while the handler writes, and it waits for room only until the
// deadline; bytes that do not fit by then are dropped.
class HandlerWriter {
 public:
  explicit HandlerWriter(int fd)
      : fd_(fd), nonBlocking_(fd), deadlineMs_(SignalEnds::monotonicMs() + kSignalWriteWaitMs) {}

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
    const std::int64_t left = deadlineMs_ - SignalEnds::monotonicMs();
    pollfd room{fd_, POLLOUT, 0};
    if (left <= 0 || (poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR)) givenUp_ = true;
  }

  int fd_;
  NonBlocking nonBlocking_;
  std::int64_t deadlineMs_;
  bool givenUp_ = false;
};

}  // namespace

// Async-signal-safe. The end's reads of the tty and of the freeze's pipe, and
// the write of the wake, never block.
void SignalEnds::wake() const {
  wakes_ = wakes_ == std::numeric_limits<std::sig_atomic_t>::max() ? 0 : wakes_ + 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);  // a full pipe has a wake-up already
}

// Async-signal-safe. The signal thread reads here what the run's thread wrote
// last before it stood still or hung in the kernel; the thread sanitizer
// cannot see that order through the kernel's wait, so these reads are kept
// out of its view (byte by byte, not through an intercepted copy).
KVSAVE_UNSEEN_BY_THREAD_SANITIZER SignalEnds::EndState SignalEnds::endState() const {
  EndState state;
  state.cursorTaken = cursorTaken_ != 0;
  state.rawTaken = rawTaken_ != 0;
  const EndBytes& slot = end_[static_cast<std::size_t>(activeEnd_)];
  std::atomic_signal_fence(std::memory_order_acquire);
  const std::size_t length = slot.length;
  state.end.length = length < slot.bytes.size() ? length : slot.bytes.size();
  const volatile char* bytes = slot.bytes.data();
  for (std::size_t i = 0; i < state.end.length; ++i) state.end.bytes[i] = bytes[i];
  return state;
}

// Async-signal-safe, out of the thread sanitizer's view as endState.
KVSAVE_UNSEEN_BY_THREAD_SANITIZER SignalEnds::OwedAnswer SignalEnds::owedAnswer() const {
  OwedAnswer owed;
  owed.owed = answerOwed_ != 0;
  std::atomic_signal_fence(std::memory_order_acquire);
  owed.dueMs = answerDueMs_;
  return owed;
}

// Async-signal-safe and never blocking: the end bytes prepared after the last
// flush as far as the terminal takes them, then the saved termios whether or
// not they went out.
void SignalEnds::putTerminalBack() {
  const int savedErrno = errno;
  runAbruptEndAction();
  const EndState state = endState();
  if (state.cursorTaken) {
    HandlerWriter out(fd_);
    out.write(&kCancel, 1);
    out.write(state.end.bytes.data(), state.end.length);
  }
  if (state.rawTaken) tcsetattr(fd_, TCSANOW, &saved_);
  errno = savedErrno;
}

// Async-signal-safe: raw mode and the hidden cursor again after a resume; the
// grid is drawn again through the wake descriptor. The bytes queued by then
// were typed in the shell's cooked mode: their count goes to the key reader.
// (FIONREAD is counted after the switch: in canonical mode it counts only
// whole lines.)
void SignalEnds::takeTerminalAgain() {
  if (rawTaken_ != 0) {
    tcsetattr(fd_, TCSANOW, &raw_);
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) requeued_ = queued;
  }
  if (cursorTaken_ != 0) {
    HandlerWriter out(fd_);
    out.write(&kCancel, 1);
    out.write(kHideCursor.data(), kHideCursor.size());
  }
  wake();
}

// Reads the tty a byte at a time until the primary answer has ended, the tty
// fails or the deadline has passed: the bytes after the answer stay queued.
// Nothing allocated: the run's thread may stand still inside malloc.
void SignalEnds::readUntilAnswered(std::int64_t deadlineMs) const {
  AnswerScanner answer;
  for (std::int64_t left = deadlineMs - monotonicMs(); left > 0; left = deadlineMs - monotonicMs()) {
    pollfd tty{fd_, POLLIN, 0};
    const int ready = poll(&tty, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if ((tty.revents & POLLIN) == 0) return;  // hung up
    char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    if (n == 1 && answer.endsWith(static_cast<std::uint8_t>(byte)) == TerminalAnswer::Kind::PrimaryAttributes)
      return;
  }
}

// In the signal thread, with the run's thread standing still: an answer the
// terminal still owes is read off the tty (keys typed before it are dropped)
// until it is due, so that it does not land on the shell's command line once
// the terminal is cooked again. The tty does not block meanwhile: Ctrl+Z can
// empty its queue after the poll.
void SignalEnds::dropOwedAnswer() const {
  const OwedAnswer owed = owedAnswer();
  if (!owed.owed || rawTaken_ == 0) return;
  const NonBlocking nonBlocking(fd_);
  readUntilAnswered(owed.dueMs);
}

void SignalEnds::onEndingSignal(int signal) {
  if (SignalEnds* ends = current_) ends->putTerminalBack();
  actByDefault(signal);
}

// Ctrl+Z: the terminal as it was, stopped by the default action; on resume
// this handler again, and the take-over again.
void SignalEnds::onSuspend(int) {
  SignalEnds* ends = current_;
  if (ends == nullptr) return;
  const int savedErrno = errno;
  ends->putTerminalBack();
  struct sigaction handler {};
  sigaction(SIGTSTP, nullptr, &handler);
  actByDefault(SIGTSTP);
  sigaction(SIGTSTP, &handler, nullptr);
  ends->takeTerminalAgain();
  errno = savedErrno;
}

// Also after a stop that no handler saw (SIGSTOP): the shell may have reset the tty.
void SignalEnds::onContinue(int) {
  const int savedErrno = errno;
  if (SignalEnds* ends = current_) ends->takeTerminalAgain();
  errno = savedErrno;
}

void SignalEnds::onResize(int) {
  const int savedErrno = errno;
  if (SignalEnds* ends = current_) ends->wake();
  errno = savedErrno;
}

namespace {

// The mark of a signal that one thread of the run sends another: queued with
// this value, it tells itself apart from the same signal sent from outside
// (whose sender's process the kernel gives).
constexpr int kWithinThisProcess = 0x6b76;

int sendWithinThisProcess(pthread_t thread, int signal) {
  sigval value{};
  value.sival_int = kWithinThisProcess;
  return pthread_sigqueue(thread, signal, value);
}

// Async-signal-safe.
bool fromThisProcess(const siginfo_t& info) {
  return info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_int == kWithinThisProcess;
}

}  // namespace

// Async-signal-safe: at the freeze signal of the signal thread the run's thread
// says so and stands still until the process ends. Any other SIGURG is
// ignored, as by default.
void SignalEnds::onFreeze(int, siginfo_t* info, void*) {
  SignalEnds* ends = current_;
  if (ends == nullptr || !fromThisProcess(*info)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(ends->frozenWrite_, &byte, 1);
  sigset_t all;
  sigfillset(&all);
  for (;;) sigsuspend(&all);
}

// The run's thread stands still, or hangs in the kernel and then stands still
// first when it comes back: either way nothing it writes follows the restore.
bool SignalEnds::freezeRunThread() const {
  if (sendWithinThisProcess(runThread_, kFreezeSignal) != 0) return false;
  const std::int64_t deadlineMs = freezeClock_() + kFreezeWaitMs;
  for (std::int64_t left = kFreezeWaitMs; left > 0; left = deadlineMs - freezeClock_()) {
    pollfd frozen{frozenRead_, POLLIN, 0};
    if (poll(&frozen, 1, static_cast<int>(std::min<std::int64_t>(left, kFreezeStepMs))) == 1) {
      char byte = 0;
      [[maybe_unused]] const ssize_t n = ::read(frozenRead_, &byte, 1);  // its writes before, seen
      return true;
    }
  }
  return false;
}

namespace {

// On a line of its own where standard error is the terminal: the end bytes
// leave the cursor where the grid had it.
constexpr std::string_view kMediumDoesNotAnswer =
    "\nkvsave: the savegame's medium does not answer; the shell's prompt comes back when it does\n";

}  // namespace

// After the terminal is given back (cooked again: the line feed starts a
// line), on the standard error the run was started with. Never blocking for
// long: a terminal that does not read gets the line as far as it takes it.
void SignalEnds::sayTheMediumDoesNotAnswer() const {
  const int fd = standardError_;
  const bool terminal = isatty(fd) == 1;
  const std::string_view line = terminal ? kMediumDoesNotAnswer : kMediumDoesNotAnswer.substr(1);
  HandlerWriter out(fd);
  out.write(line.data(), line.size());
}

// The signal thread sleeps until a sent ending signal comes, and then ends
// the run: the freeze, the owed answer, the terminal put back, the signal's
// default action. The restore's own stop signal, sent to this thread alone,
// ends the thread.
void* SignalEnds::waitForEndingSignals(void* owner) {
  auto& ends = *static_cast<SignalEnds*>(owner);
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&ends.waited_, &info);
    if (signal < 0) continue;
    if (signal == ends.stopSignal_ && fromThisProcess(info)) return nullptr;
    const bool frozen = ends.freezeRunThread();
    const bool hungInARequest = !frozen && fileRequestInFlight_.load(std::memory_order_relaxed);
    ends.dropOwedAnswer();
    ends.putTerminalBack();
    if (hungInARequest) ends.sayTheMediumDoesNotAnswer();
    actByDefault(signal);
  }
}

namespace {

template <typename Each>
void forEachSentEndingSignal(Each each) {
  for (int s : kSentEndingSignals) each(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

bool ignoredNow(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// The signals blocked while a handler runs.
sigset_t sessionSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kRetakingSignals) sigaddset(&set, s);
  forEachSentEndingSignal([&set](int s) { sigaddset(&set, s); });
  for (int s : kThreadEndingSignals) sigaddset(&set, s);
  return set;
}

void installHandler(std::vector<std::function<void()>>& undos, int signal, const struct sigaction& action,
                    bool keepIgnored) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  if (keepIgnored && old.sa_handler == SIG_IGN) return;  // ignored by who started us: stays ignored
  undos.push_back([signal, old] { sigaction(signal, &old, nullptr); });
  sigaction(signal, &action, nullptr);
}

void installHandler(std::vector<std::function<void()>>& undos, int signal, void (*handler)(int), int flags,
                    bool keepIgnored) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = sessionSignals();
  action.sa_flags = flags;
  installHandler(undos, signal, action, keepIgnored);
}

}  // namespace

// The sent ending signals that are not ignored, blocked in the calling thread
// (and so in every thread it starts from now on); the undo lets go of those
// that were not blocked before.
void SignalEnds::blockSentEndingSignals(std::vector<std::function<void()>>& undos) {
  sigemptyset(&waited_);
  stopSignal_ = 0;
  forEachSentEndingSignal([this](int s) {
    if (ignoredNow(s)) return;  // ignored by who started us: stays ignored
    sigaddset(&waited_, s);
    if (stopSignal_ == 0) stopSignal_ = s;
  });
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  sigset_t blocked = waited_;
  forEachSentEndingSignal([&](int s) {
    if (sigismember(&before, s) == 1) sigdelset(&blocked, s);
  });
  undos.push_back([blocked] { pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr); });
  pthread_sigmask(SIG_BLOCK, &waited_, nullptr);
}

void SignalEnds::installHandlersOfTheRest(std::vector<std::function<void()>>& undos) {
  for (int s : kThreadEndingSignals) installHandler(undos, s, onEndingSignal, SA_RESETHAND, true);
  for (int s : kFaultSignals) installHandler(undos, s, onEndingSignal, SA_RESETHAND | SA_NODEFER, false);
  installHandler(undos, SIGTSTP, onSuspend, SA_RESTART, true);
  installHandler(undos, SIGCONT, onContinue, SA_RESTART, false);
  installHandler(undos, SIGWINCH, onResize, SA_RESTART, false);
  struct sigaction freeze {};
  freeze.sa_sigaction = onFreeze;
  sigfillset(&freeze.sa_mask);
  freeze.sa_flags = SA_SIGINFO | SA_RESTART;
  installHandler(undos, kFreezeSignal, freeze, false);
}

// The undo of the start: the thread ended by its stop signal and joined.
void SignalEnds::stopSignalThread() {
  if (started_) {
    sendWithinThisProcess(thread_, stopSignal_);
    pthread_join(thread_, nullptr);
    started_ = false;
  }
  ::close(frozenRead_);
  ::close(frozenWrite_);
  frozenRead_ = frozenWrite_ = -1;
}

// The thread starts with every signal but the faults blocked: the stop, the
// resume and the resize stay with the run's thread and its handlers.
void SignalEnds::startSignalThread(std::vector<std::function<void()>>& undos) {
  if (stopSignal_ == 0) return;  // every one of them ignored
  int frozen[2];
  if (pipe2(frozen, O_CLOEXEC | O_NONBLOCK) != 0) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  frozenRead_ = frozen[0];
  frozenWrite_ = frozen[1];
  runThread_ = pthread_self();
  undos.push_back([this] { stopSignalThread(); });
  sigset_t allButFaults;
  sigset_t before;
  sigfillset(&allButFaults);
  for (int s : kFaultSignals) sigdelset(&allButFaults, s);
  pthread_sigmask(SIG_SETMASK, &allButFaults, &before);
  started_ = pthread_create(&thread_, nullptr, waitForEndingSignals, this) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started_) raiseRuntimeError(error_code::kDeviceFailure, Place::None);
}

SignalEnds* volatile SignalEnds::current_ = nullptr;
volatile std::sig_atomic_t SignalEnds::wakes_ = 0;
std::atomic<bool> SignalEnds::fileRequestInFlight_{false};

SignalEnds::SignalEnds(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

SignalEnds::~SignalEnds() {
  if (current_ == this) current_ = nullptr;
  if (wakeRead_ >= 0) {
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
}

// The pointer first, so that every handler finds this owner; then the
// blocking, so that a sent ending signal from then on waits for the signal
// thread; the thread last, so that its freeze signal has its handler.
void SignalEnds::install(std::vector<std::function<void()>>& undos) {
  current_ = this;
  int wakePipe[2];
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    raiseRuntimeError(error_code::kDeviceFailure, Place::None);
  wakeRead_ = wakePipe[0];
  wakeWrite_ = wakePipe[1];
  blockSentEndingSignals(undos);
  installHandlersOfTheRest(undos);
  startSignalThread(undos);
}

void SignalEnds::rawModeSet(const termios& raw) {
  raw_ = raw;
  rawTaken_ = 1;
}

// The slot is whole before a handler can pick it: the fence keeps the copy
// before the switch.
void SignalEnds::publishEndBytes(std::string_view bytes) {
  const int next = 1 - activeEnd_;
  EndBytes& slot = end_[static_cast<std::size_t>(next)];
  slot.length = std::min(bytes.size(), slot.bytes.size());
  std::memcpy(slot.bytes.data(), bytes.data(), slot.length);
  std::atomic_signal_fence(std::memory_order_release);
  activeEnd_ = next;
}

// The time first: the signal thread reads it once it sees the flag.
void SignalEnds::setAnswerOwedUntil(std::int64_t dueMs) {
  answerDueMs_ = dueMs;
  std::atomic_signal_fence(std::memory_order_release);
  answerOwed_ = 1;
}

std::optional<std::int64_t> SignalEnds::answerDueMs() const {
  if (answerOwed_ == 0) return std::nullopt;
  return answerDueMs_;
}

std::int64_t SignalEnds::monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe.
void SignalEnds::runAbruptEndAction() const {
  if (void (*action)() = abruptEndAction_) action();
}

// SIGCONT, whose handler sets the count, waits while it is read and reset.
std::size_t SignalEnds::takeRequeued() {
  const sigset_t held = holdRetakingSignals();
  const auto queued = static_cast<std::size_t>(requeued_);
  requeued_ = 0;
  release(held);
  return queued;
}

sigset_t SignalEnds::holdRetakingSignals() {
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (int s : kRetakingSignals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  for (int s : kRetakingSignals) {
    if (sigismember(&before, s) == 1) sigdelset(&held, s);
  }
  return held;
}

void SignalEnds::release(const sigset_t& held) {
  pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

// The default action of the signal, at once: the process ends (or stops).
void SignalEnds::actByDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

}  // namespace kvsave
