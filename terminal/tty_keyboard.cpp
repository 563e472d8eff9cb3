#include "terminal/tty_keyboard.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>

namespace kvsave {

namespace {
// One read takes what a terminal sends for a burst of keys or a paste.
constexpr std::size_t kReadSize = 256;
}  // namespace

std::int64_t SteadyMillisecondClock::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TtyKeyboard::TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TtySignals& tty, TerminalEvents& events)
    : ttyFd_(ttyFd), tty_(tty), events_(events), clock_(steadyClock_), cookedBytes_(typedAheadBytes) {}

TtyKeyboard::TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TtySignals& tty, TerminalEvents& events,
                         MillisecondClock& clock)
    : ttyFd_(ttyFd), tty_(tty), events_(events), clock_(clock), cookedBytes_(typedAheadBytes) {}

Key TtyKeyboard::readKey() {
  for (;;) {
    const std::int64_t now = clock_.nowMs();
    const KeyDecoder::Result result = decodeNext(now);
    if (result.state == KeyDecoder::State::Key) return result.key;
    if (result.state == KeyDecoder::State::Answer) {
      events_.answered(result.answer);  // never a key
      continue;
    }
    int timeoutMs = -1;
    if (result.state == KeyDecoder::State::Incomplete)
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>(result.deadlineMs - now, 0, INT_MAX));
    waitAndRead(timeoutMs);
  }
}

void TtyKeyboard::waitAndRead(int timeoutMs) {
  pollfd fds[2] = {{ttyFd_, POLLIN, 0}, {tty_.wakeFd(), POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    tty_.hangUp();
  }
  if (count == 2 && (fds[1].revents & POLLIN) != 0) events_.handleEvents();
  // Input first: a hangup can come with the last keys still to be read.
  if ((fds[0].revents & POLLIN) != 0) {
    if (!readQueued(kReadSize)) tty_.hangUp();
  } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    tty_.hangUp();
  }
}

// A re-take counts every byte still queued, so its count replaces a smaller
// rest of an earlier one. The count and the read it is for go together: a
// stop and resume between them would count bytes the read then takes as raw.
// With the stop held back the read must not wait: a queue emptied since the
// poll (Ctrl+Z flushes it) is left unread.
bool TtyKeyboard::readQueued(std::size_t size) {
  tty_.holdRetakes();
  cookedBytes_ = std::max(cookedBytes_, tty_.takeRequeuedBytes());
  const bool readable = !stillQueued() || readOnce(size);
  tty_.releaseRetakes();
  return readable;
}

// Whether bytes are queued on the tty, or it cannot say (hung up: the read
// then finds out).
bool TtyKeyboard::stillQueued() const {
  int queued = 0;
  return ioctl(ttyFd_, FIONREAD, &queued) != 0 || queued > 0;
}

KeyDecoder::Result TtyKeyboard::decodeNext(std::int64_t nowMs) {
  decoder_.awaitAnswersUntil(tty_.answerDueMs());
  return decoder_.next(nowMs);
}

bool TtyKeyboard::readOnce(std::size_t size) {
  char buffer[kReadSize];
  const ssize_t n = read(ttyFd_, buffer, std::min(size, sizeof buffer));
  if (n > 0) {
    undoCookedEnter(buffer, static_cast<std::size_t>(n));
    decoder_.feed(BytesView(buffer, static_cast<std::size_t>(n)), clock_.nowMs());
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

bool TtyKeyboard::dropOwedAnswer() {
  const std::optional<std::int64_t> due = tty_.answerDueMs();
  if (!due) return true;
  for (;;) {
    const std::int64_t now = clock_.nowMs();
    const KeyDecoder::Result result = decodeNext(now);
    if (result.state == KeyDecoder::State::Answer &&
        result.answer.kind == TerminalAnswer::Kind::PrimaryAttributes)
      return true;
    if (result.state == KeyDecoder::State::Key || result.state == KeyDecoder::State::Answer) continue;
    if (now >= *due) return false;
    std::int64_t wait = *due - now;
    if (result.state == KeyDecoder::State::Incomplete)
      wait = std::clamp<std::int64_t>(result.deadlineMs - now, 0, wait);
    pollfd tty{ttyFd_, POLLIN, 0};
    const int ready = poll(&tty, 1, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (ready <= 0) continue;
    if ((tty.revents & POLLIN) == 0 || !readQueued(1)) return false;  // hung up, or unreadable
  }
}

void TtyKeyboard::undoCookedEnter(char* bytes, std::size_t length) {
  const std::size_t cooked = std::min(cookedBytes_, length);
  std::replace(bytes, bytes + cooked, '\n', '\r');
  cookedBytes_ -= cooked;
}

}  // namespace kvsave
