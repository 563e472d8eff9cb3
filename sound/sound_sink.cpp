#include "sound/sound_sink.hpp"

#include <array>

#include "sound/private/sound_alsa.hpp"
#include "sound/private/sound_bell.hpp"
#include "sound/private/sound_console.hpp"
#include "sound/private/sound_speaker.hpp"

namespace kvsave {

namespace {

// What OpenSSH's sshd puts into the session's environment (sshd(8),
// ENVIRONMENT): the client's and the server's address and port, and the tty
// of the session when it has one. mosh-server inherits them from the ssh
// session that starts it.
constexpr std::array<const char*, 2> kRemoteTerminalVariables = {"SSH_TTY", "SSH_CONNECTION"};

}  // namespace

SoundRoute soundRouteFor(const EnvironmentView& environment) {
  for (const char* name : kRemoteTerminalVariables) {
    const char* value = environment(name);
    if (value != nullptr && *value != '\0') return SoundRoute::TerminalBell;
  }
  return SoundRoute::MachineDevices;
}

void silenceSinksAbruptly() {
  silenceSpeakerAbruptly();
  resetConsoleBellAbruptly();
}

std::unique_ptr<ToneSink> makeSoundSink(int ttyFd, SoundRoute route) {
  if (route == SoundRoute::MachineDevices) {
    if (auto sink = openAlsaSink()) return sink;
    if (auto sink = openPcSpeakerSink()) return sink;
    if (auto sink = openConsoleToneSink(ttyFd)) return sink;
  }
  return std::make_unique<TerminalBellSink>(ttyFd);
}

}  // namespace kvsave
