#pragma once
// The terminal bell: one BEL on the tty at the start of each tone. It knows no
// pitch or length; it is the last resort when no device can sound a tone.
#include "console/tone_queue.hpp"
#include "support/bytes.hpp"

namespace kvsave {

// Writes bytes to the tty in one write call, so that the kernel never puts them
// inside another thread's write (the screen's escape sequences). A bell that
// cannot be written is lost; nothing is reported.
void writeToTtyOnce(int ttyFd, BytesView bytes);

class TerminalBellSink final : public ToneSink {
 public:
  explicit TerminalBellSink(int ttyFd) : ttyFd_(ttyFd) {}
  void sound(const ToneSpan& span) override;
  void silence() override {}
  void stop() override {}

 private:
  int ttyFd_;
};

}  // namespace kvsave
