#include "sound/private/sound_console.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>

#include "sound/private/sound_bell.hpp"

namespace kvsave {

namespace {

// KDMKTONE's argument (linux/kd.h): the length in milliseconds in the high 16
// bits, the PC timer's divisor in the low 16; a length of 0 switches it off.
constexpr std::int64_t kLongestKdTone = 0xffff;

unsigned long kdToneArgument(int divisor, std::int64_t milliseconds) {
  return (static_cast<unsigned long>(milliseconds) << 16) | static_cast<unsigned long>(divisor);
}

// The kernel ends each tone itself after its length, so a late player thread
// never stretches one; a tone longer than KDMKTONE can say is asked again.
class KdToneSink final : public ToneSink {
 public:
  explicit KdToneSink(int ttyFd) : ttyFd_(ttyFd) {}
  ~KdToneSink() override { off(); }

  void sound(const ToneSpan& span) override {
    if (span.from != span.toneFrom && span.to <= coveredTo_) return;
    const std::int64_t milliseconds = std::min(cyclesToMilliseconds(span.toneTo - span.from), kLongestKdTone);
    ::ioctl(ttyFd_, KDMKTONE, kdToneArgument(timerDivisor(span.frequency), milliseconds));
    coveredTo_ = span.from + nanosecondsToCycles(std::chrono::milliseconds(milliseconds));
  }
  void silence() override { off(); }
  void stop() override { off(); }

 private:
  void off() { ::ioctl(ttyFd_, KDMKTONE, 0UL); }

  int ttyFd_;
  std::int64_t coveredTo_ = 0;
};

bool isVirtualConsole(int ttyFd) {
  char keyboardType = 0;
  return ttyFd >= 0 && ::ioctl(ttyFd, KDGKBTYPE, &keyboardType) == 0;
}

}  // namespace

std::int64_t cyclesToMilliseconds(std::int64_t cycles) {
  const std::int64_t milliseconds = (cycles * 1000 + kTimerHz / 2) / kTimerHz;
  return std::max<std::int64_t>(milliseconds, 1);
}

std::unique_ptr<ToneSink> openConsoleToneSink(int ttyFd) {
  if (!isVirtualConsole(ttyFd)) return nullptr;
  // Switching the tone off tells whether the console lets us make one.
  if (::ioctl(ttyFd, KDMKTONE, 0UL) == 0) return std::make_unique<KdToneSink>(ttyFd);
  return std::make_unique<ConsoleBellSink>(ttyFd);
}

// The console divides the timer's clock by the pitch in Hz as the PC did, so
// the asked frequency goes in as it is.
Bytes ConsoleBellSink::bellFor(const ToneSpan& span) {
  return "\x1b[10;" + std::to_string(span.frequency) + "]\x1b[11;" +
         std::to_string(cyclesToMilliseconds(span.to - span.from)) + "]\x07";
}

namespace {

// The console's bell back at its defaults (console_codes(4)).
constexpr std::string_view kDefaultBell = "\x1b[10]\x1b[11]";

// The tty of the sink that changes the console's bell, for an abrupt end; -1:
// none.
volatile std::sig_atomic_t changedBell = -1;

}  // namespace

ConsoleBellSink::ConsoleBellSink(int ttyFd) : ttyFd_(ttyFd) {
  changedBell = ttyFd;
}

ConsoleBellSink::~ConsoleBellSink() {
  changedBell = -1;
  writeToTtyOnce(ttyFd_, kDefaultBell);
}

// Without waiting: a console held by Scroll Lock takes nothing, and an end
// must not hang on it; the bytes are dropped then.
void resetConsoleBellAbruptly() {
  const int fd = changedBell;
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  [[maybe_unused]] const ssize_t written = ::write(fd, kDefaultBell.data(), kDefaultBell.size());
  ::fcntl(fd, F_SETFL, flags);
}

void ConsoleBellSink::sound(const ToneSpan& span) {
  writeToTtyOnce(ttyFd_, bellFor(span));
}

}  // namespace kvsave
