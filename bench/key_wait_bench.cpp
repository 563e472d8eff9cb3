// Waiting for a key costs no CPU: the reader sleeps in poll until the tty or
// the wake descriptor has something. Each iteration has the reader wait for a
// key that another thread types into a pseudo-terminal after a pause.
//
// Google Benchmark's "CPU" column is the CPU time of the reading thread alone
// (the typist's is not counted), "Time" the wall time of the wait; the
// counter cpu_share is their ratio, measured with getrusage(RUSAGE_THREAD).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "terminal/tty_keyboard.hpp"

namespace {

using namespace std::chrono_literals;

class PipeEvents : public kvsave::TtySignals, public kvsave::TerminalEvents {
 public:
  PipeEvents() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  }
  ~PipeEvents() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int wakeFd() const override { return fds_[0]; }
  void handleEvents() override {
    char buffer[64];
    while (read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }
  void answered(const kvsave::TerminalAnswer&) override {}
  std::size_t takeRequeuedBytes() override { return 0; }
  void holdRetakes() override {}
  void releaseRetakes() override {}
  [[noreturn]] void hangUp() override { std::abort(); }
  std::optional<std::int64_t> answerDueMs() const override { return std::nullopt; }
  void wake() {
    if (write(fds_[1], "w", 1) != 1) std::abort();
  }

 private:
  int fds_[2] = {-1, -1};
};

struct RawPty {
  int master = -1, slave = -1;
  RawPty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  ~RawPty() {
    close(master);
    close(slave);
  }
  void type(const char* bytes, std::size_t n) const {
    if (write(master, bytes, n) != static_cast<ssize_t>(n)) std::abort();
  }
};

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one wait per iteration; typist does what the user does meanwhile.
template <typename Typist>
void measureWaits(benchmark::State& state, const RawPty& pty, kvsave::TtyKeyboard& keyboard, Typist typist) {
  double cpu = 0;
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::thread user(typist);
    const double before = threadCpuSeconds();
    benchmark::DoNotOptimize(keyboard.readKey());
    cpu += threadCpuSeconds() - before;
    user.join();
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
  state.counters["cpu_share"] = cpu / wall.count();
  (void)pty;
}

// A key 500 ms after the wait began.
void BM_WaitForKey(benchmark::State& state) {
  RawPty pty;
  PipeEvents events;
  kvsave::TtyKeyboard keyboard(pty.slave, 0, events, events);
  measureWaits(state, pty, keyboard, [&] {
    std::this_thread::sleep_for(500ms);
    pty.type("a", 1);
  });
}
BENCHMARK(BM_WaitForKey)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A lone Esc: the only timed wait, 50 ms for a sequence that never comes.
void BM_WaitOutLoneEsc(benchmark::State& state) {
  RawPty pty;
  PipeEvents events;
  kvsave::TtyKeyboard keyboard(pty.slave, 0, events, events);
  measureWaits(state, pty, keyboard, [&] { pty.type("\x1b", 1); });
}
BENCHMARK(BM_WaitOutLoneEsc)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Twenty wakes (resizes, resumes) during a 500 ms wait, then the key.
void BM_WaitThroughWakes(benchmark::State& state) {
  RawPty pty;
  PipeEvents events;
  kvsave::TtyKeyboard keyboard(pty.slave, 0, events, events);
  measureWaits(state, pty, keyboard, [&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(25ms);
      events.wake();
    }
    pty.type("a", 1);
  });
}
BENCHMARK(BM_WaitThroughWakes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
