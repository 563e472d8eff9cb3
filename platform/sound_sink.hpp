#pragma once
// The sound device for the tones: the first of the Linux sinks that works, in
// this order: ALSA's "default" PCM, the PC speaker through evdev, the Linux
// console's own tone (on a tty that is a virtual console), and the terminal
// bell. Meant to be called once, on the tone player's thread.
#include <memory>

#include "console/tone_queue.hpp"

namespace kvsave {

// ttyFd: the user's terminal, or -1 when there is none. Never fails: the bell
// is the last resort, and with no tty it makes no sound.
std::unique_ptr<ToneSink> makeSoundSink(int ttyFd);

}  // namespace kvsave
