#include "sound/private/sound_alsa.hpp"

#include <dlfcn.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace kvsave {

namespace {

// The few entry points of libasound that the sink needs, with the library's
// own C prototypes (alsa/pcm.h, alsa/error.h); the PCM handle is opaque.
using Pcm = void;
using ErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt,
                              ...);

// Values of the library's enums and flags (alsa/pcm.h).
constexpr int kStreamPlayback = 0;       // SND_PCM_STREAM_PLAYBACK
constexpr int kOpenNonblock = 1;         // SND_PCM_NONBLOCK
constexpr int kFormatS16Le = 2;          // SND_PCM_FORMAT_S16_LE
constexpr int kAccessRwInterleaved = 3;  // SND_PCM_ACCESS_RW_INTERLEAVED
constexpr int kStatePrepared = 2;        // SND_PCM_STATE_PREPARED
constexpr int kStateRunning = 3;         // SND_PCM_STATE_RUNNING
constexpr unsigned kLatencyMicroseconds = 100'000;

// A sample as its S16_LE bytes in memory, on a big-endian CPU (s390x) too.
std::int16_t littleEndian(std::int16_t sample) {
  if constexpr (std::endian::native == std::endian::little) return sample;
  const auto bits = static_cast<std::uint16_t>(sample);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) | (bits << 8)));
}

struct AlsaLibrary {
  int (*errorSetHandler)(ErrorHandler);
  int (*open)(Pcm**, const char*, int, int);
  int (*nonblock)(Pcm*, int);
  int (*setParams)(Pcm*, int, int, unsigned, unsigned, int, unsigned);
  long (*writei)(Pcm*, const void*, unsigned long);
  int (*recover)(Pcm*, int, int);
  int (*prepare)(Pcm*);
  int (*start)(Pcm*);
  int (*drop)(Pcm*);
  int (*drain)(Pcm*);
  int (*state)(Pcm*);
  int (*close)(Pcm*);
};

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loaded once and never unloaded: ALSA's own plugins stay loaded from it.
const AlsaLibrary* loadAlsaLibrary() {
  void* handle = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static AlsaLibrary library;
  const bool complete =
      bind(handle, "snd_lib_error_set_handler", library.errorSetHandler) &&
      bind(handle, "snd_pcm_open", library.open) && bind(handle, "snd_pcm_nonblock", library.nonblock) &&
      bind(handle, "snd_pcm_set_params", library.setParams) &&
      bind(handle, "snd_pcm_writei", library.writei) && bind(handle, "snd_pcm_recover", library.recover) &&
      bind(handle, "snd_pcm_prepare", library.prepare) && bind(handle, "snd_pcm_start", library.start) &&
      bind(handle, "snd_pcm_drop", library.drop) && bind(handle, "snd_pcm_drain", library.drain) &&
      bind(handle, "snd_pcm_state", library.state) && bind(handle, "snd_pcm_close", library.close);
  if (!complete) return nullptr;
  library.errorSetHandler(ignoreAlsaMessage);
  return &library;
}

const AlsaLibrary* alsaLibrary() {
  static const AlsaLibrary* const library = loadAlsaLibrary();
  return library;
}

class AlsaSink final : public ToneSink {
 public:
  AlsaSink(const AlsaLibrary& alsa, Pcm* pcm) : alsa_(alsa), pcm_(pcm) {}
  ~AlsaSink() override { alsa_.close(pcm_); }

  void sound(const ToneSpan& span) override {
    if (span.runStart) {
      alsa_.prepare(pcm_);
      samples_.assign(kAlsaRate * kAlsaLeadMilliseconds / 1000, 0);
      write();
    }
    fillSquareWave(span);
    write();
  }
  void silence() override { alsa_.drain(pcm_); }
  void stop() override { alsa_.drop(pcm_); }
  bool running() const { return alsa_.state(pcm_) == kStateRunning; }

 private:
  // Sample j of a tone lies j × kTimerHz / rate timer cycles into it; the wave
  // is high in the first half of each period of divisor cycles. Counted in
  // units of 1 / rate cycles, everything stays whole.
  void fillSquareWave(const ToneSpan& span) {
    const std::int64_t toneStart = sampleAtCycle(span.toneFrom);
    const std::int64_t first = sampleAtCycle(span.from) - toneStart;
    const std::int64_t end = sampleAtCycle(span.to) - toneStart;
    const std::int64_t period = std::int64_t{timerDivisor(span.frequency)} * kAlsaRate;
    samples_.clear();
    for (std::int64_t j = first; j < end; ++j) {
      const bool high = (j * kTimerHz) % period < period / 2;
      samples_.push_back(littleEndian(static_cast<std::int16_t>(high ? kAlsaAmplitude : -kAlsaAmplitude)));
    }
  }

  // Blocks while the device's buffer is full. After an underrun the stream is
  // prepared again and goes on; a device that fails for good loses the span.
  void write() {
    std::size_t done = 0;
    while (done < samples_.size()) {
      const long written = alsa_.writei(pcm_, samples_.data() + done, samples_.size() - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written == 0 || alsa_.recover(pcm_, static_cast<int>(written), 1) < 0) {
        return;
      }
    }
    if (alsa_.state(pcm_) == kStatePrepared) alsa_.start(pcm_);
  }

  const AlsaLibrary& alsa_;
  Pcm* pcm_;
  std::vector<std::int16_t> samples_;
};

}  // namespace

std::int64_t sampleAtCycle(std::int64_t cycle) {
  const std::int64_t seconds = cycle / kTimerHz;
  const std::int64_t rest = cycle % kTimerHz;
  return seconds * kAlsaRate + (rest * kAlsaRate + kTimerHz - 1) / kTimerHz;
}

bool alsaStreamRunning(const ToneSink& sink) {
  const auto* alsa = dynamic_cast<const AlsaSink*>(&sink);
  return alsa != nullptr && alsa->running();
}

std::unique_ptr<ToneSink> openAlsaSink() {
  const AlsaLibrary* alsa = alsaLibrary();
  if (alsa == nullptr) return nullptr;
  // Opened without blocking, so a busy device fails instead of waiting, then
  // switched to blocking writes.
  Pcm* pcm = nullptr;
  if (alsa->open(&pcm, "default", kStreamPlayback, kOpenNonblock) < 0) return nullptr;
  if (alsa->nonblock(pcm, 0) < 0 ||
      alsa->setParams(pcm, kFormatS16Le, kAccessRwInterleaved, 1, kAlsaRate, 1, kLatencyMicroseconds) < 0) {
    alsa->close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSink>(*alsa, pcm);
}

}  // namespace kvsave
