// The writes that an editing run hands to the terminal, counted at the
// renderer's output, and the end's own write as the session makes it (the
// end bytes last published unless the last flush ended with them, and the
// line end when the cursor is not in column 1): from the start of the run to the first
// key wait, and then from each key wait to the next. The renderer is wired as
// the run wires it. The keys are those of a typical run: 5000 and Enter for
// gold, Enter alone for lumber, 1e4 and Enter for oil.
//
// Counters: first_writes and first_bytes up to the first key wait (the
// editing screen and the gold entry's cursor); enter_writes and enter_bytes,
// the most any of the first two Enters costs (the entry's end and the next
// entry's start); key_writes and key_bytes, the most a typed character costs
// (its echo); end_writes and end_bytes, the last Enter to the end of the run
// (the cursor hidden, then the closing clear with the end bytes, and nothing
// left for the end). Each visible operation is one write at most, and one
// that changes nothing visible (a hidden cursor's move) is none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/directory_listing.hpp"
#include "app/run.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "editing_run.hpp"
#include "files/posix_file.hpp"
#include "savegame/save_game_file.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave {
namespace {

struct Count {
  std::size_t writes = 0;
  std::size_t bytes = 0;
  Count operator-(const Count& earlier) const { return {writes - earlier.writes, bytes - earlier.bytes}; }
};

class CountingOutput : public TerminalOutput {
 public:
  void write(std::string_view bytes) override {
    ++count.writes;
    count.bytes += bytes.size();
    endWritten_ = false;
  }
  void writeEnding(std::string_view bytes) override {
    write(bytes);
    endWritten_ = true;
  }
  void publishEnd(std::string_view endBytes, bool cursorInFirstColumn) override {
    endBytes_ = endBytes;
    endsInFirstColumn_ = cursorInFirstColumn;
  }
  // The session's write at the end of the run.
  void end() {
    const std::size_t length = (endWritten_ ? 0 : endBytes_.size()) + (endsInFirstColumn_ ? 0 : 2);
    if (length == 0) return;
    ++count.writes;
    count.bytes += length;
  }
  Count count;

 private:
  std::string endBytes_;
  bool endsInFirstColumn_ = true;
  bool endWritten_ = false;
};

void setMax(Count& most, const Count& step) {
  most.writes = std::max(most.writes, step.writes);
  most.bytes = std::max(most.bytes, step.bytes);
}

template <bool ErasesInColour>
void BM_EditingRunWrites(benchmark::State& state) {
  const bench::SavegameDirectory directory;
  const std::string typed = "5000\r\r1e4\r";
  CountingOutput output;
  std::vector<Count> waits;
  for (auto _ : state) {
    output = CountingOutput{};
    TerminalRenderer renderer(output, 25, 80, TerminalTraits{.erasesInColour = ErasesInColour});
    renderer.sendWithNextWrite(kTerminalTypeRequests);  // as the run asks the terminal's type
    TextScreen screen(25, 80, &renderer);
    waits.clear();
    bench::ScriptedKeys keys(typed, [&] { waits.push_back(output.count); });
    ToneQueue tones([] { return std::make_unique<bench::SilentSink>(); });
    Console console{screen, keys, tones};
    PosixFileRequests requests;
    SaveGameFile file(requests);
    runEditor(console, file, CurrentDirectory{}, "000 save2.sav", {},
              [&renderer] { renderer.endWithNextFlush(); });
    tones.waitUntilPlayed();
    output.end();
  }
  if (waits.size() != typed.size()) std::abort();
  Count enter, key;
  for (std::size_t i = 1; i < waits.size(); ++i)
    setMax(typed[i - 1] == '\r' ? enter : key, waits[i] - waits[i - 1]);
  const Count end = output.count - waits.back();
  state.counters["first_writes"] = static_cast<double>(waits[0].writes);
  state.counters["first_bytes"] = static_cast<double>(waits[0].bytes);
  state.counters["enter_writes"] = static_cast<double>(enter.writes);
  state.counters["enter_bytes"] = static_cast<double>(enter.bytes);
  state.counters["key_writes"] = static_cast<double>(key.writes);
  state.counters["key_bytes"] = static_cast<double>(key.bytes);
  state.counters["end_writes"] = static_cast<double>(end.writes);
  state.counters["end_bytes"] = static_cast<double>(end.bytes);
}

BENCHMARK(BM_EditingRunWrites<true>)->Name("EditingRunWrites")->Iterations(20);
BENCHMARK(BM_EditingRunWrites<false>)->Name("EditingRunWritesWithoutColourErase")->Iterations(20);

}  // namespace
}  // namespace kvsave

BENCHMARK_MAIN();
