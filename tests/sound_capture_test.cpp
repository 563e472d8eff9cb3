// Real sound: ALSA's "default" PCM is routed into a WAV file (the file plugin
// in front of the null device, so no sound card is needed), tones are queued
// through the chosen sink, and the captured samples are measured: one square
// wave per tone at its pitch and length, back to back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/tone_queue.hpp"
#include "harness/scratch_dir.hpp"
#include "sound/private/sound_bell.hpp"
#include "sound/private/sound_console.hpp"
#include "sound/sound_sink.hpp"

namespace kvsave {
namespace {

struct Capture {
  unsigned rate = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t little16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// A 16-bit mono PCM WAV file. A data chunk whose size was never filled in
// (a stream cut short) runs to the end of the file.
std::optional<Capture> readWav(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
  Capture capture;
  bool formatSeen = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    std::size_t size = little32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16) {
      if (little16(bytes, body) != 1 || little16(bytes, body + 2) != 1 || little16(bytes, body + 14) != 16)
        return {};
      capture.rate = little32(bytes, body + 4);
      formatSeen = true;
    } else if (id == "data" && formatSeen) {
      if (size == 0 || body + size > bytes.size()) size = bytes.size() - body;
      for (std::size_t i = 0; i + 1 < size; i += 2)
        capture.samples.push_back(static_cast<std::int16_t>(little16(bytes, body + i)));
      return capture;
    }
    at = body + size + (size & 1);
  }
  return {};
}

struct MeasuredTone {
  double hz = 0;
  double milliseconds = 0;
  std::size_t cycles = 0;
  std::int64_t samples = 0;
};

// Rising edges of a square wave that starts high with each tone; the first
// sample of the run counts as one.
std::vector<std::int64_t> risingEdges(const std::vector<std::int16_t>& samples, std::size_t from,
                                      std::size_t to) {
  std::vector<std::int64_t> edges{static_cast<std::int64_t>(from)};
  for (std::size_t i = from + 1; i < to; ++i)
    if (samples[i - 1] < 0 && samples[i] > 0) edges.push_back(static_cast<std::int64_t>(i));
  return edges;
}

bool near(std::int64_t a, std::int64_t b) {
  return a - b <= 1 && b - a <= 1;
}

// Splits a run of rising edges into tones where the period changes. A tone's
// last period may be cut short, so when an interval breaks the pattern, the
// one after it tells whether it was that cut period (the new tone begins at
// this edge) or already the new tone's first period (it began one edge before).
std::vector<std::size_t> toneStarts(const std::vector<std::int64_t>& edges) {
  std::vector<std::size_t> starts{0};
  std::int64_t period = edges.size() > 1 ? edges[1] - edges[0] : 0;
  for (std::size_t i = starts.back() + 2; i < edges.size(); ++i) {
    const std::int64_t interval = edges[i] - edges[i - 1];
    if (near(interval, period)) continue;
    const bool nextAlike = i + 1 < edges.size() && near(edges[i + 1] - edges[i], interval);
    const std::size_t start = nextAlike ? i - 1 : i;
    starts.push_back(start);
    if (start + 1 < edges.size()) period = edges[start + 1] - edges[start];
    i = start + 1;
  }
  return starts;
}

// The period in samples: the least-squares slope of the edges' positions over
// their numbers, which averages out the rounding of each edge to a sample.
double fittedPeriod(const std::vector<std::int64_t>& edges, std::size_t first, std::size_t last) {
  const double n = static_cast<double>(last - first + 1);
  double meanIndex = 0, meanEdge = 0;
  for (std::size_t k = first; k <= last; ++k) {
    meanIndex += static_cast<double>(k - first) / n;
    meanEdge += static_cast<double>(edges[k]) / n;
  }
  double covariance = 0, variance = 0;
  for (std::size_t k = first; k <= last; ++k) {
    const double index = static_cast<double>(k - first) - meanIndex;
    covariance += index * (static_cast<double>(edges[k]) - meanEdge);
    variance += index * index;
  }
  return covariance / variance;
}

// The one run of sound in the capture (silence before and after), cut into tones.
std::vector<MeasuredTone> measureTones(const Capture& capture) {
  const std::vector<std::int16_t>& s = capture.samples;
  std::size_t first = 0;
  while (first < s.size() && s[first] == 0) ++first;
  std::size_t end = first;
  while (end < s.size() && s[end] != 0) ++end;
  for (std::size_t i = end; i < s.size(); ++i)
    if (s[i] != 0) ADD_FAILURE() << "sound after the run, at sample " << i;
  if (first == end) return {};

  const std::vector<std::int64_t> edges = risingEdges(s, first, end);
  const std::vector<std::size_t> starts = toneStarts(edges);
  std::vector<MeasuredTone> tones;
  for (std::size_t t = 0; t < starts.size(); ++t) {
    const std::size_t lastEdge = (t + 1 < starts.size() ? starts[t + 1] : edges.size()) - 1;
    const std::int64_t toneEnd =
        t + 1 < starts.size() ? edges[starts[t + 1]] : static_cast<std::int64_t>(end);
    MeasuredTone tone;
    tone.cycles = lastEdge - starts[t];
    tone.samples = toneEnd - edges[starts[t]];
    tone.milliseconds = 1000.0 * static_cast<double>(tone.samples) / capture.rate;
    if (tone.cycles > 0) tone.hz = capture.rate / fittedPeriod(edges, starts[t], lastEdge);
    tones.push_back(tone);
  }
  return tones;
}

// The whole program's ALSA configuration is read once, at the first open, so
// every test of this program shares one asoundrc and one capture file.
class SoundCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new test::ScratchDir();
    directory_->makeDirectory("alsa");
    capturePath_ = (*directory_ / "capture.wav").string();
    directory_->writeFile("alsa/asoundrc",
                          "pcm.!default {\n"
                          "  type file\n"
                          "  slave.pcm \"null\"\n"
                          "  file \"" +
                              capturePath_ +
                              "\"\n"
                              "  format \"wav\"\n"
                              "}\n");
    // $XDG_CONFIG_HOME/alsa/asoundrc is read after the system's files; HOME
    // keeps a user's own ~/.asoundrc out of it.
    ::setenv("XDG_CONFIG_HOME", directory_->path().c_str(), 1);
    ::setenv("HOME", directory_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  // Queues the tones before the sink exists, so they form one run, then plays
  // them through the chosen sink and closes it.
  static Capture captureTones(const std::vector<std::pair<int, Extended>>& tones) {
    std::mutex mutex;
    std::condition_variable queued;
    bool ready = false;
    {
      ToneQueue queue([&]() -> std::unique_ptr<ToneSink> {
        std::unique_lock lock(mutex);
        queued.wait(lock, [&] { return ready; });
        return makeSoundSink(-1, SoundRoute::MachineDevices);
      });
      for (const auto& [frequency, ticks] : tones) queue.tone(frequency, ticks, Place::None);
      {
        std::lock_guard lock(mutex);
        ready = true;
      }
      queued.notify_all();
      queue.waitUntilPlayed();
      queue.switchOff();
    }
    const std::optional<std::string> bytes = directory_->readFile("capture.wav");
    // For measuring by hand (scripts/measure_tone_capture.sh): a copy of the capture.
    if (const char* keep = std::getenv("KVSAVE_KEEP_CAPTURE"); keep != nullptr && bytes)
      std::filesystem::copy_file(capturePath_, keep, std::filesystem::copy_options::overwrite_existing);
    if (!bytes) {
      ADD_FAILURE() << "ALSA wrote no capture; the default PCM was not the file";
      return {};
    }
    std::optional<Capture> capture = readWav(*bytes);
    if (!capture) ADD_FAILURE() << "the capture is no 16-bit mono WAV file";
    return capture.value_or(Capture{});
  }

  static void report(const std::vector<MeasuredTone>& tones) {
    for (const MeasuredTone& tone : tones)
      std::cout << "captured tone: " << tone.hz << " Hz, " << tone.cycles << " cycles, " << tone.samples
                << " samples = " << tone.milliseconds << " ms\n";
  }

  static inline test::ScratchDir* directory_ = nullptr;
  static inline std::string capturePath_;
};

// The ideal length of a tone of so many 1/32 ticks, in samples at rate.
double idealSamples(std::int64_t subticks, unsigned rate) {
  return static_cast<double>(subticks * kCyclesPerSubtick) * rate / kTimerHz;
}

TEST_F(SoundCapture, OneTickAtThreeThousandHertzIsOneSquareWaveOfAboutFiftyFiveMilliseconds) {
  const Capture capture = captureTones({{3000, 1}});
  ASSERT_GT(capture.rate, 0u);
  const std::vector<MeasuredTone> tones = measureTones(capture);
  report(tones);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_NEAR(tones[0].hz, 1193182.0 / 397, 0.5);  // 3005.5 Hz, not the 3000 asked
  EXPECT_NEAR(static_cast<double>(tones[0].samples), idealSamples(32, capture.rate), 2.0);
  EXPECT_NEAR(tones[0].milliseconds, 54.925, 0.05);
}

TEST_F(SoundCapture, QueuedTonesFollowEachOtherWithoutAGap) {
  const Capture capture = captureTones({{3000, 1}, {1000, 2}, {440, 0.5L}});
  ASSERT_GT(capture.rate, 0u);
  const std::vector<MeasuredTone> tones = measureTones(capture);
  report(tones);
  ASSERT_EQ(tones.size(), 3u);
  struct Expected {
    double hz;
    std::int64_t subticks;
  };
  const Expected expected[] = {{1193182.0 / 397, 32}, {1193182.0 / 1193, 64}, {1193182.0 / 2711, 16}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(tones[i].hz, expected[i].hz, expected[i].hz * 0.001) << i;
    EXPECT_NEAR(static_cast<double>(tones[i].samples), idealSamples(expected[i].subticks, capture.rate), 2.0)
        << i;
  }
}

// The tty sinks write into a pipe here; each write is one read of the pipe
// as long as the pipe is read only after the sink is done.
class PipeTty {
 public:
  PipeTty() { EXPECT_EQ(::pipe(fds_), 0); }
  ~PipeTty() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string written() {
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A tone of 2.5 ticks comes as three spans; the next tone follows.
const ToneSpan kSpans[] = {
    {3000, 0, 80 * kCyclesPerSubtick, 0, kCyclesPerTick, true},
    {3000, 0, 80 * kCyclesPerSubtick, kCyclesPerTick, 2 * kCyclesPerTick, false},
    {3000, 0, 80 * kCyclesPerSubtick, 2 * kCyclesPerTick, 80 * kCyclesPerSubtick, false},
    {440, 80 * kCyclesPerSubtick, 81 * kCyclesPerSubtick, 80 * kCyclesPerSubtick, 81 * kCyclesPerSubtick,
     false},
};

TEST(TtyBells, TheTerminalBellRingsOnceAtTheStartOfEachTone) {
  PipeTty tty;
  {
    TerminalBellSink sink(tty.fd());
    for (const ToneSpan& span : kSpans) sink.sound(span);
    sink.silence();
    sink.stop();
  }
  EXPECT_EQ(tty.written(), "\x07\x07");
}

TEST(TtyBells, TheConsoleBellTakesEachSpansPitchAndLengthAndIsPutBackAtTheEnd) {
  PipeTty tty;
  {
    ConsoleBellSink sink(tty.fd());
    for (const ToneSpan& span : kSpans) sink.sound(span);
    sink.silence();
  }
  EXPECT_EQ(tty.written(),
            "\x1b[10;3000]\x1b[11;55]\x07"
            "\x1b[10;3000]\x1b[11;55]\x07"
            "\x1b[10;3000]\x1b[11;27]\x07"  // 16 subticks: 27.46 ms
            "\x1b[10;440]\x1b[11;2]\x07"    // 1 subtick: 1.72 ms
            "\x1b[10]\x1b[11]");
}

TEST(TtyBells, WithoutATtyNothingIsWrittenAndNoConsoleToneIsOffered) {
  TerminalBellSink sink(-1);
  sink.sound(kSpans[0]);
  EXPECT_EQ(openConsoleToneSink(-1), nullptr);
  PipeTty notAConsole;
  EXPECT_EQ(openConsoleToneSink(notAConsole.fd()), nullptr);
}

}  // namespace
}  // namespace kvsave
