// The choice of the sound route from the environment, and the sink that the
// bell route gives: no sound device is opened.
#include "sound/sound_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sound/private/sound_alsa.hpp"
#include "sound/private/sound_bell.hpp"
#include "sound/private/sound_console.hpp"
#include "sound/private/sound_speaker.hpp"

namespace kvsave {
namespace {

// An environment of the listed variables only.
EnvironmentView environmentOf(const std::map<std::string, std::string>& variables) {
  return [variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(SoundRoute, RemoteTerminalsRingTheBellLocalOnesUseTheDevices) {
  struct Case {
    std::map<std::string, std::string> variables;
    SoundRoute route;
  };
  const Case cases[] = {
      {{}, SoundRoute::MachineDevices},
      {{{"DISPLAY", ":0"}, {"TERM", "xterm"}}, SoundRoute::MachineDevices},
      {{{"SSH_TTY", "/dev/pts/3"}}, SoundRoute::TerminalBell},
      {{{"SSH_CONNECTION", "192.0.2.1 50000 192.0.2.2 22"}}, SoundRoute::TerminalBell},
      {{{"SSH_CLIENT", "192.0.2.1 50000 22"}}, SoundRoute::MachineDevices},  // not what decides
      {{{"SSH_TTY", "/dev/pts/3"}, {"SSH_CONNECTION", "192.0.2.1 50000 192.0.2.2 22"}},
       SoundRoute::TerminalBell},
      {{{"SSH_TTY", ""}, {"SSH_CONNECTION", ""}}, SoundRoute::MachineDevices},  // emptied: not remote
  };
  for (const Case& c : cases) {
    std::string listed;
    for (const auto& [name, value] : c.variables) listed.append(name).append("=").append(value).append(" ");
    EXPECT_EQ(soundRouteFor(environmentOf(c.variables)), c.route) << listed;
  }
}

TEST(SoundRoute, TheBellRouteSoundsEachToneAsOneBellOnTheTerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::unique_ptr<ToneSink> sink = makeSoundSink(ends[1], SoundRoute::TerminalBell);
  ASSERT_NE(dynamic_cast<TerminalBellSink*>(sink.get()), nullptr);
  // One tone in two spans, then a second tone.
  sink->sound({.frequency = 3000, .toneFrom = 0, .toneTo = 100, .from = 0, .to = 50, .runStart = true});
  sink->sound({.frequency = 3000, .toneFrom = 0, .toneTo = 100, .from = 50, .to = 100});
  sink->sound({.frequency = 440, .toneFrom = 100, .toneTo = 200, .from = 100, .to = 200});
  sink->stop();
  sink.reset();
  ::close(ends[1]);
  std::string written;
  char buffer[16];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(written, "\a\a");
}

// What a pipe holds now, without waiting.
std::string drained(int fd) {
  std::string bytes;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

bool hasInputEventDevices() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/input", error))
    if (entry.path().filename().string().starts_with("event")) return true;
  return false;
}

// A local terminal on a machine without a sound card, a PC speaker or a
// console (ALSA finds no device under an empty configuration; a pipe is no
// virtual console): each tone is one bell on the terminal. Made in a child
// process, whose environment ALSA reads when it is loaded.
TEST(SoundRoute, TheMachineRouteWithoutAnyDeviceRingsTheTerminalBell) {
  if (hasInputEventDevices())
    GTEST_SKIP() << "needs a machine without /dev/input/event*: one may sound tones";
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    std::unique_ptr<ToneSink> sink = makeSoundSink(ends[1], SoundRoute::MachineDevices);
    if (dynamic_cast<TerminalBellSink*>(sink.get()) == nullptr) ::_exit(1);
    sink->sound({.frequency = 3000, .toneFrom = 0, .toneTo = 100, .from = 0, .to = 100, .runStart = true});
    ::_exit(drained(ends[0]) == "\a" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "another sink than the terminal bell";
  EXPECT_NE(WEXITSTATUS(status), 2) << "no bell, or more than one";
}

// A tone shorter than the device's buffer (50 ms against 100) on ALSA's null
// device: the stream runs once the tone is handed over, so that it sounds now
// and not only when the queue runs dry and drains it. The child keeps the
// test's own ALSA setup out of the way.
TEST(AlsaSink, AShortToneStartsTheStreamAtOnce) {
  char config[] = "/tmp/kvsave-alsa-XXXXXX";
  const int fd = ::mkstemp(config);
  ASSERT_GE(fd, 0);
  const std::string nullDevice = "pcm.!default { type null }\n";
  ASSERT_EQ(::write(fd, nullDevice.data(), nullDevice.size()), static_cast<ssize_t>(nullDevice.size()));
  ::close(fd);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("ALSA_CONFIG_PATH", config, 1);
    std::unique_ptr<ToneSink> sink = openAlsaSink();
    if (!sink) ::_exit(3);
    constexpr std::int64_t kFiftyMs = kTimerHz / 20;
    sink->sound(
        {.frequency = 440, .toneFrom = 0, .toneTo = kFiftyMs, .from = 0, .to = kFiftyMs, .runStart = true});
    ::_exit(alsaStreamRunning(*sink) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unlink(config);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "needs libasound.so.2 with its null device";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the stream waits for the drain";
}

// The SND_TONE values among the evdev events written.
std::vector<int> toneValues(const std::string& bytes) {
  std::vector<int> values;
  for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
    input_event event{};
    bytes.copy(reinterpret_cast<char*>(&event), sizeof event, at);
    if (event.type == EV_SND && event.code == SND_TONE) values.push_back(event.value);
  }
  return values;
}

// An end that the sinks never see (a signal, a hangup, Ctrl+Z): the PC speaker
// of a sink is switched off, and the console's bell gets its defaults back;
// with no such sink left, nothing is written.
TEST(AbruptEnd, SilencesTheSpeakerAndPutsTheConsoleBellBack) {
  int speaker[2];
  int console[2];
  ASSERT_EQ(::pipe2(speaker, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(console, O_NONBLOCK), 0);
  std::unique_ptr<ToneSink> speakerSink = makePcSpeakerSink(speaker[1]);
  speakerSink->sound(
      {.frequency = 3000, .toneFrom = 0, .toneTo = 100, .from = 0, .to = 50, .runStart = true});
  auto bellSink = std::make_unique<ConsoleBellSink>(console[1]);
  bellSink->sound({.frequency = 3000, .toneFrom = 0, .toneTo = 100, .from = 0, .to = 50, .runStart = true});
  EXPECT_EQ(toneValues(drained(speaker[0])), std::vector<int>{3000});
  EXPECT_NE(drained(console[0]), "");
  silenceSinksAbruptly();
  EXPECT_EQ(toneValues(drained(speaker[0])), std::vector<int>{0});
  EXPECT_EQ(drained(console[0]), "\x1b[10]\x1b[11]");
  speakerSink.reset();  // silences and closes speaker[1]
  bellSink.reset();
  EXPECT_EQ(toneValues(drained(speaker[0])), std::vector<int>{0});
  EXPECT_EQ(drained(console[0]), "\x1b[10]\x1b[11]");
  silenceSinksAbruptly();
  EXPECT_EQ(drained(speaker[0]), "");
  EXPECT_EQ(drained(console[0]), "");
  for (int fd : {speaker[0], console[0], console[1]}) ::close(fd);
}

}  // namespace
}  // namespace kvsave
