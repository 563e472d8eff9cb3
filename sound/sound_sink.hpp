#pragma once
// The sound device for the tones. On the machine's devices it is the first of
// the Linux sinks that works, in this order: ALSA's "default" PCM, the PC
// speaker through evdev, the Linux console's own tone (on a tty that is a
// virtual console), and the terminal bell. Meant to be called once, on the
// tone player's thread.
#include <functional>
#include <memory>

#include "console/tone_queue.hpp"

namespace kvsave {

// Where the tones go: the machine's devices in the order above, or straight
// to the terminal bell.
enum class SoundRoute { MachineDevices, TerminalBell };

// Reads one environment variable: its value, or nullptr when it is not set
// (std::getenv is one).
using EnvironmentView = std::function<const char*(const char*)>;

// The terminal bell when the terminal is remote, SSH_TTY or SSH_CONNECTION
// being set and not empty (OpenSSH sets both, mosh passes them on): the
// machine's devices would sound on the machine, not where the player sits.
// The machine's devices otherwise.
SoundRoute soundRouteFor(const EnvironmentView& environment);

// ttyFd: the user's terminal, or -1 when there is none. Never fails: the bell
// is the last resort, and with no tty it makes no sound.
std::unique_ptr<ToneSink> makeSoundSink(int ttyFd, SoundRoute route);

// Async-signal-safe, for an end or a stop that the sinks' own switch-off never
// sees (a signal, a crash, a hangup, Ctrl+Z): switches the PC speaker off where
// a sink holds it (the kernel would leave its tone sounding when the process
// is gone or stopped), and gives the console's bell its default pitch and
// length back where a sink changed them. ALSA's sound and the console's own
// tone end by themselves.
void silenceSinksAbruptly();

}  // namespace kvsave
