#include "console/tone_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <future>
#include <limits>
#include <vector>

#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A clock that moves only when told to, or (auto mode) jumps to every deadline
// waited for, landing `lateness` after it as a slow thread would. It remembers
// the deadlines, so a test sees where the player meant to wake.
class FakeClock final : public ToneClock {
 public:
  explicit FakeClock(bool autoAdvance = false, nanoseconds lateness = nanoseconds(0))
      : autoAdvance_(autoAdvance), lateness_(lateness) {}

  nanoseconds now() override { return nanoseconds(now_.load()); }

  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 nanoseconds deadline) override {
    {
      std::lock_guard guard(registry_);
      wake_ = &wake;
      mutex_ = lock.mutex();
      if (deadline != kNever) deadlines_.push_back(deadline);
    }
    if (now() >= deadline) return;
    if (autoAdvance_ && deadline != kNever) {
      now_.store((deadline + lateness_).count());
      return;
    }
    wake.wait(lock);
  }

  // The store comes first: a waiter registered after it sees the new time, one
  // registered before it is woken under its own lock.
  void advanceTo(nanoseconds time) {
    now_.store(time.count());
    std::condition_variable* wake = nullptr;
    std::mutex* mutex = nullptr;
    {
      std::lock_guard guard(registry_);
      wake = wake_;
      mutex = mutex_;
    }
    if (mutex == nullptr) return;
    std::lock_guard guard(*mutex);
    wake->notify_all();
  }

  std::vector<nanoseconds> deadlines() {
    std::lock_guard guard(registry_);
    return deadlines_;
  }

 private:
  const bool autoAdvance_;
  const nanoseconds lateness_;
  std::atomic<std::int64_t> now_{0};
  std::mutex registry_;
  std::condition_variable* wake_ = nullptr;
  std::mutex* mutex_ = nullptr;
  std::vector<nanoseconds> deadlines_;
};

struct SinkEvent {
  enum Kind { Sound, Silence, Stop, Closed };
  Kind kind;
  ToneSpan span;
  nanoseconds at;  // the fake clock when the sink was called
};

// What the sinks of one queue were told, in order; shared with the test since
// the queue owns the sink.
class SinkLog {
 public:
  void add(SinkEvent event) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Bounded in real time only so that a broken queue fails instead of hanging.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
  }
  std::vector<SinkEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SinkEvent> events_;
};

class RecordingSink final : public ToneSink {
 public:
  RecordingSink(SinkLog& log, ToneClock& clock) : log_(log), clock_(clock) {}
  ~RecordingSink() override { log_.add({SinkEvent::Closed, {}, clock_.now()}); }
  void sound(const ToneSpan& span) override { log_.add({SinkEvent::Sound, span, clock_.now()}); }
  void silence() override { log_.add({SinkEvent::Silence, {}, clock_.now()}); }
  void stop() override { log_.add({SinkEvent::Stop, {}, clock_.now()}); }

 private:
  SinkLog& log_;
  ToneClock& clock_;
};

// Holds the player at its sink's making until opened, so that a test can queue
// several tones before the first one starts.
class Gate {
 public:
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

ToneQueue::SinkFactory recordInto(SinkLog& log, ToneClock& clock, Gate* gate = nullptr) {
  return [&log, &clock, gate]() -> std::unique_ptr<ToneSink> {
    if (gate != nullptr) gate->pass();
    return std::make_unique<RecordingSink>(log, clock);
  };
}

nanoseconds atCycle(std::int64_t cycles) {
  return cyclesToNanoseconds(cycles);
}

constexpr std::int64_t kTick = kCyclesPerTick;
constexpr std::int64_t kSubtick = kCyclesPerSubtick;

TEST(ToneTiming, PitchIsTheTimerClockOverTheWholeDivisor) {
  EXPECT_EQ(timerDivisor(3000), 397);
  EXPECT_NEAR(pitchHz(3000), 3005.496, 0.001);
  EXPECT_EQ(timerDivisor(37), 32248);
  EXPECT_EQ(timerDivisor(32767), 36);
}

TEST(ToneTiming, CyclesAndNanosecondsConvertExactlyWithoutOverflow) {
  EXPECT_EQ(cyclesToNanoseconds(kTick).count(), 54925401);  // 65536e9 / 1193182, rounded down
  EXPECT_EQ(cyclesToNanoseconds(kTimerHz).count(), 1'000'000'000);
  // The longest tone, 2^26 ticks, times a full queue: the product with 1e9
  // would overflow 64 bits if it were formed directly.
  const std::int64_t longRun = (std::int64_t{1} << 26) * kTick * 33;
  const long double expected = static_cast<long double>(longRun) * 1e9L / kTimerHz;
  EXPECT_NEAR(static_cast<long double>(cyclesToNanoseconds(longRun).count()), expected, 1.0L);
  EXPECT_EQ(nanosecondsToCycles(nanoseconds(1'000'000'000)), kTimerHz);
  EXPECT_EQ(nanosecondsToCycles(cyclesToNanoseconds(12345678901)), 12345678900);  // floor of a floor
}

TEST(ToneTiming, LengthIsThirtySecondsOfATickRoundedHalfToEvenAndAtLeastOne) {
  struct Case {
    Extended ticks;
    std::int64_t subticks;
  };
  const Case cases[] = {
      {1.0L, 32},     {0.1L, 3},      {1.0L / 64, 1},  // 0.5 rounds to 0, then at least 1
      {3.0L / 64, 2}, {5.0L / 64, 2}, {7.0L / 64, 4}, {1e-12L, 1}, {67108864.0L, std::int64_t{1} << 31},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToneQueue::lengthInSubticks(c.ticks), c.subticks) << patternText(bitsOf(c.ticks));
}

TEST(ToneQueueArguments, OutOfRangeRaisesFiveWithThePlaceAndQueuesNothing) {
  SinkLog log;
  FakeClock clock;
  ToneQueue queue(recordInto(log, clock), clock);
  struct Case {
    int frequency;
    Extended ticks;
  };
  const Case bad[] = {
      {36, 1},
      {3000, -1},
      {3000, 67108864.0L + 0.5L},
      {3000, std::numeric_limits<Extended>::quiet_NaN()},
      {3000, std::numeric_limits<Extended>::infinity()},
      {32768, 1},  // beyond a 16-bit frequency: its divisor would be 36 or less, down to 0
      {-3000, 1},
  };
  for (const Case& c : bad) {
    try {
      queue.tone(c.frequency, c.ticks, Place{27});
      ADD_FAILURE() << "accepted " << c.frequency << ", " << patternText(bitsOf(c.ticks));
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.code(), 5);
      EXPECT_EQ(error.place(), Place{27});
    }
  }
  // A zero duration checks no frequency, and with nothing sounding returns at once.
  queue.tone(36, 0, Place::None);
  queue.tone(-1, 0, Place::None);
  queue.waitUntilPlayed();
  EXPECT_TRUE(log.events().empty());
}

TEST(ToneQueueArguments, TheEdgesOfTheRangeAreAccepted) {
  SinkLog log;
  FakeClock clock(/*autoAdvance=*/true);
  ToneQueue queue(recordInto(log, clock), clock);
  for (const int frequency : {37, 32767})
    EXPECT_NO_THROW(queue.tone(frequency, 1.0L / 32, Place::None)) << frequency;
  queue.waitUntilPlayed();
  const std::vector<SinkEvent> events = log.events();
  const auto sounded = std::count_if(events.begin(), events.end(),
                                     [](const SinkEvent& event) { return event.kind == SinkEvent::Sound; });
  EXPECT_EQ(sounded, 2);
}

TEST(ToneQueuePlaying, TonesPlayBackToBackOnTheRunsScheduleEvenWhenThePlayerWakesLate) {
  SinkLog log;
  const nanoseconds late = milliseconds(1);  // less than the shortest span
  FakeClock clock(/*autoAdvance=*/true, late);
  clock.advanceTo(milliseconds(100));
  Gate gate;
  ToneQueue queue(recordInto(log, clock, &gate), clock);
  queue.tone(3000, 1, Place::None);
  queue.tone(1000, 2.5L, Place::None);  // 80 subticks: three spans, the last one half a tick
  queue.tone(500, 1.0L / 32, Place::None);
  gate.open();
  queue.waitUntilPlayed();

  const std::int64_t aEnd = kTick, bEnd = aEnd + 80 * kSubtick, cEnd = bEnd + kSubtick;
  const std::vector<ToneSpan> spans = {
      {3000, 0, aEnd, 0, aEnd, true},
      {1000, aEnd, bEnd, aEnd, 2 * kTick, false},
      {1000, aEnd, bEnd, 2 * kTick, 3 * kTick, false},
      {1000, aEnd, bEnd, 3 * kTick, bEnd, false},
      {500, bEnd, cEnd, bEnd, cEnd, false},
  };
  const std::vector<SinkEvent> events = log.events();
  ASSERT_EQ(events.size(), spans.size() + 1);
  const nanoseconds origin = events[0].at;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(events[i].kind, SinkEvent::Sound) << i;
    EXPECT_EQ(events[i].span, spans[i]) << i;
  }
  EXPECT_EQ(events.back().kind, SinkEvent::Silence);
  // Every deadline comes from the run's origin: lateness never adds up.
  const std::vector<nanoseconds> deadlines = clock.deadlines();
  ASSERT_GE(deadlines.size(), spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(deadlines[i], origin + atCycle(spans[i].to)) << i;
  // The end's wait returned after the last tone had ended on the clock.
  EXPECT_GE(clock.now(), origin + atCycle(cEnd));
}

TEST(ToneQueuePlaying, AToneQueuedAfterTheQueueRanDryStartsANewRun) {
  SinkLog log;
  FakeClock clock(/*autoAdvance=*/true);
  ToneQueue queue(recordInto(log, clock), clock);
  queue.tone(3000, 1, Place::None);
  queue.waitUntilPlayed();
  queue.tone(2000, 0.5L, Place::None);
  queue.waitUntilPlayed();
  const std::vector<SinkEvent> events = log.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].kind, SinkEvent::Silence);
  EXPECT_EQ(events[2].span, (ToneSpan{2000, 0, 16 * kSubtick, 0, 16 * kSubtick, true}));
  EXPECT_EQ(events[3].kind, SinkEvent::Silence);
}

TEST(ToneQueuePlaying, AFullQueueHoldsTheCallerUntilTheOldestWaitingToneHasBegun) {
  SinkLog log;
  FakeClock clock;
  ToneQueue queue(recordInto(log, clock), clock);
  queue.tone(3000, 1, Place::None);
  ASSERT_TRUE(log.waitForCount(1));  // sounding, so no longer waiting
  for (int i = 0; i < 32; ++i) queue.tone(100 + i, 1, Place::None);

  auto blocked = std::async(std::launch::async, [&] { queue.tone(999, 1, Place::None); });
  EXPECT_EQ(blocked.wait_for(milliseconds(50)), std::future_status::timeout);
  clock.advanceTo(atCycle(kTick));  // the first tone ends, the oldest waiting one begins
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  blocked.get();

  ASSERT_TRUE(log.waitForCount(2));
  const std::vector<SinkEvent> events = log.events();
  EXPECT_EQ(events[1].span.frequency, 100);
  EXPECT_EQ(events[1].span.from, kTick);
}

TEST(ToneQueueStopping, ZeroDurationStopsAtTheNextClockTickAndDropsTheWaitingTones) {
  SinkLog log;
  FakeClock clock;
  clock.advanceTo(milliseconds(10));  // so the run's spans end off the ticks
  ToneQueue queue(recordInto(log, clock), clock);
  queue.tone(3000, 10, Place::None);
  queue.tone(1000, 1, Place::None);
  ASSERT_TRUE(log.waitForCount(1));
  clock.advanceTo(milliseconds(30));

  auto stopping = std::async(std::launch::async, [&] { queue.tone(3000, 0, Place::None); });
  EXPECT_EQ(stopping.wait_for(milliseconds(50)), std::future_status::timeout);
  clock.advanceTo(atCycle(kTick));
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stopping.get();

  const std::vector<SinkEvent> events = log.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, SinkEvent::Sound);
  EXPECT_EQ(events[1].kind, SinkEvent::Stop);
  EXPECT_EQ(events[1].at, atCycle(kTick));
  queue.waitUntilPlayed();  // nothing is left to play

  // The sound is off now: another stop returns without waiting for a tick.
  auto again = std::async(std::launch::async, [&] { queue.tone(3000, 0, Place::None); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(log.events().size(), 2u);
}

TEST(ToneQueueEnds, WaitUntilPlayedWaitsForTheLastToneAndSwitchOffClosesTheSink) {
  SinkLog log;
  FakeClock clock(/*autoAdvance=*/true);
  ToneQueue queue(recordInto(log, clock), clock);
  queue.tone(3000, 1, Place::None);
  queue.waitUntilPlayed();
  const std::vector<SinkEvent> played = log.events();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].kind, SinkEvent::Silence);
  EXPECT_GE(clock.now(), played[0].at + atCycle(kTick));

  queue.switchOff();
  const std::vector<SinkEvent> events = log.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].kind, SinkEvent::Stop);
  EXPECT_EQ(events[3].kind, SinkEvent::Closed);

  // A tone after the switch-off makes a new sink.
  queue.tone(3000, 1, Place::None);
  queue.waitUntilPlayed();
  EXPECT_EQ(log.events()[4].span.runStart, true);
}

TEST(ToneQueueEnds, WaitUntilPlayedHoldsTheCallerWhileTheLastToneSounds) {
  SinkLog log;
  FakeClock clock;  // moves only when told to
  ToneQueue queue(recordInto(log, clock), clock);
  queue.tone(3000, 1, Place::None);
  ASSERT_TRUE(log.waitForCount(1));  // the tone sounds, none is waiting
  auto waited = std::async(std::launch::async, [&queue] { queue.waitUntilPlayed(); });
  // The tone sounds until the clock reaches its end: the caller is still held.
  EXPECT_EQ(waited.wait_for(milliseconds(100)), std::future_status::timeout);
  clock.advanceTo(atCycle(kTick));
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(log.events().back().kind, SinkEvent::Silence);
}

TEST(ToneQueueEnds, SwitchOffWithoutAnyToneMakesNoSink) {
  std::atomic<int> made{0};
  ToneQueue queue([&]() -> std::unique_ptr<ToneSink> {
    ++made;
    return nullptr;
  });
  queue.waitUntilPlayed();
  queue.switchOff();
  EXPECT_EQ(made.load(), 0);
}

TEST(ToneQueueEnds, AFailingSinkFactoryLeavesTheTimingIntact) {
  FakeClock clock(/*autoAdvance=*/true);
  ToneQueue queue([]() -> std::unique_ptr<ToneSink> { throw RuntimeError(5, Place::None); }, clock);
  queue.tone(3000, 2, Place::None);
  queue.waitUntilPlayed();
  EXPECT_GE(clock.now(), atCycle(2 * kTick));
  queue.switchOff();
}

TEST(ToneQueueEnds, ThePlayerThreadLeavesSignalsToTheProgramsThread) {
  std::promise<bool> blocked;
  struct MaskSink final : ToneSink {
    std::promise<bool>& blocked;
    explicit MaskSink(std::promise<bool>& b) : blocked(b) {}
    void sound(const ToneSpan& span) override {
      if (!span.runStart) return;
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      blocked.set_value(sigismember(&mask, SIGWINCH) == 1 && sigismember(&mask, SIGHUP) == 1 &&
                        sigismember(&mask, SIGTSTP) == 1);
    }
    void silence() override {}
    void stop() override {}
  };
  FakeClock clock(/*autoAdvance=*/true);
  ToneQueue queue([&] { return std::make_unique<MaskSink>(blocked); }, clock);
  queue.tone(3000, 1, Place::None);
  queue.waitUntilPlayed();
  EXPECT_TRUE(blocked.get_future().get());
}

}  // namespace
}  // namespace kvsave
