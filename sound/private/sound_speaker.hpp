#pragma once
// The PC speaker through evdev: the input device that takes SND_TONE events
// (the pcspkr driver), where it may be opened for writing.
#include <memory>

#include "console/tone_queue.hpp"

namespace kvsave {

// Nothing when no such device can be opened.
std::unique_ptr<ToneSink> openPcSpeakerSink();
// The sink on an opened evdev device that takes SND_TONE.
std::unique_ptr<ToneSink> makePcSpeakerSink(int fd);

// Async-signal-safe: the speaker of the sink that holds it, if any, silent.
void silenceSpeakerAbruptly();

}  // namespace kvsave
