#pragma once
// The Linux console's own tone, on a tty that is a virtual console: the
// KDMKTONE request where the console lets us make it (our own VT), otherwise
// the console's bell escapes, which set the bell's pitch and length before
// each BEL.
#include <memory>

#include "console/tone_queue.hpp"
#include "support/bytes.hpp"

namespace kvsave {

// Nothing when ttyFd is not a virtual console.
std::unique_ptr<ToneSink> openConsoleToneSink(int ttyFd);

// Milliseconds of a stretch of timer cycles, rounded, at least 1.
std::int64_t cyclesToMilliseconds(std::int64_t cycles);

// Rings the console bell once per span at the tone's pitch for the span's
// length ("ESC [ 10 ; hz ]", "ESC [ 11 ; ms ]", BEL), all in one write. A span
// is a tick at most, so a bell never outlasts a stop by more than a tick. The
// console's bell is put back to its defaults when the sink goes.
class ConsoleBellSink final : public ToneSink {
 public:
  explicit ConsoleBellSink(int ttyFd);
  ~ConsoleBellSink() override;
  void sound(const ToneSpan& span) override;
  void silence() override {}
  void stop() override {}

  static Bytes bellFor(const ToneSpan& span);

 private:
  int ttyFd_;
};

// Async-signal-safe: the console bell of the sink that changes it, if any,
// back to its default pitch and length.
void resetConsoleBellAbruptly();

}  // namespace kvsave
