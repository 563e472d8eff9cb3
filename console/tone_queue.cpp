#include "console/tone_queue.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr Extended kLongestDurationTicks = 67108864;  // 2^26
constexpr int kLowestFrequency = 37;
constexpr int kHighestFrequency = 32767;  // frequencies are 16-bit signed values

class SteadyToneClock final : public ToneClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now() - start_; }

  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 std::chrono::nanoseconds deadline) override {
    if (deadline == kNever) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, start_ + deadline);
    }
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Stands in when no sink could be made: the queue keeps its timing, silently.
class SilentSink final : public ToneSink {
 public:
  void sound(const ToneSpan&) override {}
  void silence() override {}
  void stop() override {}
};

}  // namespace

// Split into whole seconds and the rest so that no product can overflow.
std::chrono::nanoseconds cyclesToNanoseconds(std::int64_t cycles) {
  const std::int64_t seconds = cycles / kTimerHz;
  const std::int64_t rest = cycles % kTimerHz;
  return std::chrono::nanoseconds(seconds * kNanosecondsPerSecond + rest * kNanosecondsPerSecond / kTimerHz);
}

std::int64_t nanosecondsToCycles(std::chrono::nanoseconds time) {
  const std::int64_t seconds = time.count() / kNanosecondsPerSecond;
  const std::int64_t rest = time.count() % kNanosecondsPerSecond;
  return seconds * kTimerHz + rest * kTimerHz / kNanosecondsPerSecond;
}

ToneClock& steadyToneClock() {
  static SteadyToneClock clock;
  return clock;
}

ToneQueue::ToneQueue(SinkFactory makeSink, ToneClock& clock)
    : makeSink_(std::move(makeSink)), clock_(clock) {}

ToneQueue::~ToneQueue() {
  {
    std::unique_lock lock(mutex_);
    if (!player_.joinable()) return;
    quit_ = true;
    stopRequested_ = true;
    wake_.notify_all();
  }
  player_.join();
}

std::int64_t ToneQueue::lengthInSubticks(Extended durationTicks) {
  // Under the numeric mode of the run (nearest, ties to even).
  const auto subticks = static_cast<std::int64_t>(nearestWhole(durationTicks * kSubticksPerTick));
  return std::max<std::int64_t>(subticks, 1);
}

void ToneQueue::tone(int frequency, Extended durationTicks, Place place) {
  // Written so that a NaN duration fails too.
  if (!(durationTicks >= 0 && durationTicks <= kLongestDurationTicks))
    raiseRuntimeError(error_code::kInvalidArgument, place);
  if (durationTicks == 0) {
    std::unique_lock lock(mutex_);
    if (machineOn_) stopAtNextTick(lock);
    return;
  }
  if (frequency < kLowestFrequency || frequency > kHighestFrequency)
    raiseRuntimeError(error_code::kInvalidArgument, place);
  std::unique_lock lock(mutex_);
  push(Tone{frequency, lengthInSubticks(durationTicks)}, lock);
}

void ToneQueue::push(const Tone& tone, std::unique_lock<std::mutex>& lock) {
  wake_.wait(lock, [this] { return count_ < kToneQueueCapacity; });
  waiting_[(head_ + count_) % kToneQueueCapacity] = tone;
  ++count_;
  machineOn_ = true;
  if (!player_.joinable()) startPlayer();
  wake_.notify_all();
}

// The player starts with every signal blocked, so that signals (a resize, a
// stop, a hangup) always reach the program's own thread and its handling.
void ToneQueue::startPlayer() {
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  player_ = std::thread(&ToneQueue::playerMain, this);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ToneQueue::waitUntilPlayed() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return count_ == 0 && !sounding_ && !silencing_ && !stopRequested_; });
}

void ToneQueue::switchOff() {
  {
    std::unique_lock lock(mutex_);
    if (!player_.joinable()) return;
    if (machineOn_) waitForNextTick(lock);
    quit_ = true;
    stopRequested_ = true;
    wake_.notify_all();
  }
  player_.join();
  std::unique_lock lock(mutex_);
  quit_ = false;
}

void ToneQueue::stopAtNextTick(std::unique_lock<std::mutex>& lock) {
  waitForNextTick(lock);
  if (!player_.joinable()) {
    dropEverything();
    machineOn_ = false;
    return;
  }
  stopRequested_ = true;
  wake_.notify_all();
  wake_.wait(lock, [this] { return !stopRequested_; });
}

// Ticks count from the clock's start, as the PC's timer ticks run on
// regardless of the tones.
void ToneQueue::waitForNextTick(std::unique_lock<std::mutex>& lock) {
  const std::int64_t tick = nanosecondsToCycles(clock_.now()) / kCyclesPerTick + 1;
  const std::chrono::nanoseconds start = cyclesToNanoseconds(tick * kCyclesPerTick);
  while (clock_.now() < start) clock_.waitUntil(wake_, lock, start);
}

void ToneQueue::dropEverything() {
  head_ = 0;
  count_ = 0;
  sounding_ = false;
  inRun_ = false;
  wake_.notify_all();
}

// The player thread. It alone makes, uses and destroys the sink; it holds the
// lock except while it calls the sink.
void ToneQueue::playerMain() {
  std::unique_ptr<ToneSink> sink = makeSinkSafely();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopRequested_) {
      dropEverything();
      lock.unlock();
      sink->stop();
      lock.lock();
      machineOn_ = false;
      stopRequested_ = false;
      wake_.notify_all();
      continue;
    }
    if (!sounding_ && count_ > 0) beginNextTone();
    if (sounding_) {
      playSpan(lock, *sink);
      continue;
    }
    if (quit_) break;
    idle(lock);
  }
  lock.unlock();
  sink.reset();
}

// An exception must not leave the thread (that would end the process); without
// a sink the tones keep their timing and make no sound.
std::unique_ptr<ToneSink> ToneQueue::makeSinkSafely() {
  try {
    if (makeSink_) {
      if (auto sink = makeSink_()) return sink;
    }
  } catch (...) {
  }
  return std::make_unique<SilentSink>();
}

void ToneQueue::beginNextTone() {
  const Tone tone = waiting_[head_];
  head_ = (head_ + 1) % kToneQueueCapacity;
  --count_;
  if (!inRun_) {
    inRun_ = true;
    runStart_ = true;
    runOrigin_ = clock_.now();
    runPosition_ = 0;
  }
  current_ = Sounding{tone.frequency, runPosition_, runPosition_ + tone.lengthSubticks * kCyclesPerSubtick};
  sounding_ = true;
  wake_.notify_all();
}

// One span of at most a tick, ended at its place in the run's schedule: the
// deadline comes from the run's origin, never from when the player woke.
void ToneQueue::playSpan(std::unique_lock<std::mutex>& lock, ToneSink& sink) {
  const ToneSpan span{current_.frequency,
                      current_.from,
                      current_.to,
                      runPosition_,
                      std::min(current_.to, runPosition_ + kCyclesPerTick),
                      runStart_};
  runStart_ = false;
  lock.unlock();
  sink.sound(span);
  lock.lock();
  const std::chrono::nanoseconds end = runOrigin_ + cyclesToNanoseconds(span.to);
  while (!stopRequested_ && clock_.now() < end) clock_.waitUntil(wake_, lock, end);
  if (stopRequested_) return;
  runPosition_ = span.to;
  if (runPosition_ < current_.to) return;
  sounding_ = false;
  if (count_ == 0) endRun(lock, sink, end);
}

void ToneQueue::endRun(std::unique_lock<std::mutex>& lock, ToneSink& sink, std::chrono::nanoseconds endTime) {
  inRun_ = false;
  silencing_ = true;
  lock.unlock();
  sink.silence();
  lock.lock();
  silencing_ = false;
  offAt_ = endTime + cyclesToNanoseconds(kCyclesPerTick);
  wake_.notify_all();
}

// Waiting for work; a tick after a run the sound machinery switches itself off.
void ToneQueue::idle(std::unique_lock<std::mutex>& lock) {
  if (machineOn_ && clock_.now() >= offAt_) {
    machineOn_ = false;
    wake_.notify_all();
    return;
  }
  clock_.waitUntil(wake_, lock, machineOn_ ? offAt_ : ToneClock::kNever);
}

}  // namespace kvsave
