#include "sound/private/sound_bell.hpp"

#include <unistd.h>

#include <cerrno>

namespace kvsave {

void writeToTtyOnce(int ttyFd, BytesView bytes) {
  if (ttyFd < 0 || bytes.empty()) return;
  while (::write(ttyFd, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

void TerminalBellSink::sound(const ToneSpan& span) {
  if (span.from == span.toneFrom) writeToTtyOnce(ttyFd_, "\x07");
}

}  // namespace kvsave
