#pragma once
// Tones: a queue of at most 32 waiting tones, played back to back on a
// background thread while the program goes on. Lengths are kept in 1/32 of a
// clock tick (65536 cycles of the 1193182 Hz PC timer clock) and scheduled in
// timer cycles from the start of each run of back-to-back tones, so a run never
// drifts. Where the tones go is a ToneSink; when the time passes is a ToneClock.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "number/extended.hpp"
#include "support/place.hpp"

namespace kvsave {

// The PC timer: its clock, the console's clock tick and the length unit.
inline constexpr std::int64_t kTimerHz = 1193182;
inline constexpr std::int64_t kCyclesPerTick = 65536;
inline constexpr std::int64_t kSubticksPerTick = 32;
inline constexpr std::int64_t kCyclesPerSubtick = kCyclesPerTick / kSubticksPerTick;
inline constexpr std::size_t kToneQueueCapacity = 32;

// The timer divides its clock by the whole number 1193182 / f; the pitch heard
// is the clock over that divisor (3000 Hz asked gives 397, about 3005.5 Hz).
constexpr int timerDivisor(int frequency) {
  return static_cast<int>(kTimerHz / frequency);
}
constexpr double pitchHz(int frequency) {
  return static_cast<double>(kTimerHz) / static_cast<double>(timerDivisor(frequency));
}

// Timer cycles and nanoseconds, exact to the nanosecond below, for any count.
std::chrono::nanoseconds cyclesToNanoseconds(std::int64_t cycles);
std::int64_t nanosecondsToCycles(std::chrono::nanoseconds time);

// A stretch of one tone, as the player hands it to a sink. Positions are timer
// cycles from the start of the run: a run is a sequence of tones played back to
// back, and it begins anew after the queue has run dry or been stopped. A tone
// longer than one clock tick comes in several spans, one tick each at most.
struct ToneSpan {
  int frequency = 0;          // as asked, 37 to 32767 Hz
  std::int64_t toneFrom = 0;  // where the whole tone begins and ends
  std::int64_t toneTo = 0;
  std::int64_t from = 0;  // this span: from is the player's "now"
  std::int64_t to = 0;
  bool runStart = false;  // the first span of a new run
  friend bool operator==(const ToneSpan&, const ToneSpan&) = default;
};

// Where the tones sound. Made, used and destroyed on the player thread only.
class ToneSink {
 public:
  virtual ~ToneSink() = default;
  // Called when the span begins; spans of a run follow each other without gaps.
  // A sink that writes samples may block while its device's buffer is full.
  virtual void sound(const ToneSpan& span) = 0;
  // The queue ran dry at the end of the last span: silence until the next run.
  // Returns when everything sounded has been heard (buffered samples played).
  virtual void silence() = 0;
  // Silence now: anything buffered is dropped. The sink stays usable.
  virtual void stop() = 0;
};

// The passing of time for the player, injectable for tests.
class ToneClock {
 public:
  virtual ~ToneClock() = default;
  // Monotonic time since some fixed start of this clock.
  virtual std::chrono::nanoseconds now() = 0;
  // Called with lock held on wake's mutex; returns with it held. Returns when
  // wake is notified or now() has reached deadline, or spuriously.
  virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         std::chrono::nanoseconds deadline) = 0;
  static constexpr std::chrono::nanoseconds kNever = std::chrono::nanoseconds::max();
};

// The steady clock of the machine; one for the process.
ToneClock& steadyToneClock();

class ToneQueue {
 public:
  using SinkFactory = std::function<std::unique_ptr<ToneSink>()>;

  // makeSink is called on the player thread when the first tone is queued, so
  // opening a sound device never delays the caller. The clock must outlive the
  // queue.
  explicit ToneQueue(SinkFactory makeSink, ToneClock& clock = steadyToneClock());
  ~ToneQueue();  // stops at once, without waiting for a tick
  ToneQueue(const ToneQueue&) = delete;
  ToneQueue& operator=(const ToneQueue&) = delete;

  // Queues a tone of about frequency Hz lasting durationTicks clock ticks and
  // returns at once; when 32 tones are waiting, first waits until the oldest has
  // begun. A duration of 0 waits for the next clock tick, then silences
  // everything and drops the waiting tones (at once when the sound is already
  // off). Raises RuntimeError 5 for a duration outside 0 to 2^26 ticks or, when
  // it is above 0, a frequency outside 37 to 32767.
  void tone(int frequency, Extended durationTicks, Place place);

  // The ends: waits until every queued tone has been played and heard.
  void waitUntilPlayed();
  // The ends: at the next clock tick silences everything and ends the player,
  // which closes the sound device. A later tone starts a new player.
  void switchOff();

  // Length in 1/32 ticks of a valid duration: d × 32 rounded to nearest, ties
  // to even, at least 1.
  static std::int64_t lengthInSubticks(Extended durationTicks);

 private:
  struct Tone {
    int frequency = 0;
    std::int64_t lengthSubticks = 0;
  };
  struct Sounding {
    int frequency = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
  };

  void push(const Tone& tone, std::unique_lock<std::mutex>& lock);
  void startPlayer();
  void stopAtNextTick(std::unique_lock<std::mutex>& lock);
  void waitForNextTick(std::unique_lock<std::mutex>& lock);
  void dropEverything();
  void playerMain();
  std::unique_ptr<ToneSink> makeSinkSafely();
  void beginNextTone();
  void playSpan(std::unique_lock<std::mutex>& lock, ToneSink& sink);
  void endRun(std::unique_lock<std::mutex>& lock, ToneSink& sink, std::chrono::nanoseconds endTime);
  void idle(std::unique_lock<std::mutex>& lock);

  SinkFactory makeSink_;
  ToneClock& clock_;

  std::mutex mutex_;
  std::condition_variable wake_;  // every change of the state below
  std::array<Tone, kToneQueueCapacity> waiting_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool sounding_ = false;
  Sounding current_;
  bool inRun_ = false;
  bool runStart_ = false;
  std::chrono::nanoseconds runOrigin_{0};
  std::int64_t runPosition_ = 0;
  bool silencing_ = false;  // the player is letting the sink play out
  bool machineOn_ = false;  // from a queued tone until a tick after the run
  std::chrono::nanoseconds offAt_{0};
  bool stopRequested_ = false;  // set by the caller, cleared by the player
  bool quit_ = false;
  std::thread player_;
};

}  // namespace kvsave
