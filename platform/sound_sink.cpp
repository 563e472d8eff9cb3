#include "platform/sound_sink.hpp"

#include "platform/sound_alsa.hpp"
#include "platform/sound_bell.hpp"
#include "platform/sound_console.hpp"
#include "platform/sound_speaker.hpp"

namespace kvsave {

std::unique_ptr<ToneSink> makeSoundSink(int ttyFd) {
  if (auto sink = openAlsaSink()) return sink;
  if (auto sink = openPcSpeakerSink()) return sink;
  if (auto sink = openConsoleToneSink(ttyFd)) return sink;
  return std::make_unique<TerminalBellSink>(ttyFd);
}

}  // namespace kvsave
