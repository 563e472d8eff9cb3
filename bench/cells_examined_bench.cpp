// The cells the terminal renderer looks at to send each operation of a run,
// against the cells the operation wrote: the first editing screen (from the
// start of the run to the first key wait), one typed key (its echo), one
// Enter (the entry's end and the next entry's start) and the help text. The
// renderer looks only at the columns written since it last drew, so what it
// examines stays within the written cells plus a few per written row: a move
// written through instead, the start of a row's blank tail found again.
//
// Counters per operation (first_, key_, enter_, help_): examined, written
// (the cells that the screen's operations wrote), rows (the rows they wrote
// in), extra_per_row = (examined - written) / rows, at least 0. For the key
// and the Enter, the most that any of the run's keys and first two Enters
// costs. The keys: 5000 and Enter for gold, Enter alone for lumber, 1e4 and
// Enter for oil.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/directory_listing.hpp"
#include "app/run.hpp"
#include "console/console.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "editing_run.hpp"
#include "files/posix_file.hpp"
#include "savegame/save_game_file.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave {
namespace {

struct Tally {
  std::uint64_t examined = 0;
  std::uint64_t written = 0;
  std::uint64_t rows = 0;
  Tally operator-(const Tally& earlier) const {
    return {examined - earlier.examined, written - earlier.written, rows - earlier.rows};
  }
};

class NoOutput : public TerminalOutput {
 public:
  void write(std::string_view) override {}
  void publishEnd(std::string_view, bool) override {}
};

// Counts what each present hands the renderer, and what the renderer examines.
class TallyingClient : public ScreenClient {
 public:
  explicit TallyingClient(TerminalRenderer& renderer) : renderer_(renderer) {}
  void present(const TextScreen& screen) override {
    for (int r = 1; r <= screen.rows(); ++r) {
      const ColumnSpan span = screen.changedColumns(r);
      if (span.empty()) continue;
      tally.written += static_cast<std::uint64_t>(span.last - span.first + 1);
      ++tally.rows;
    }
    renderer_.present(screen);
    tally.examined = renderer_.cellsExamined();
  }
  Tally tally;

 private:
  TerminalRenderer& renderer_;
};

// The run of kvsave with the command tail on a 25 x 80 terminal, with a note
// of the tally at each key wait and at the end.
std::vector<Tally> runTallied(const std::string& commandTail, const std::string& typed) {
  NoOutput output;
  TerminalRenderer renderer(output, 25, 80);
  TallyingClient client(renderer);
  TextScreen screen(25, 80, &client);
  std::vector<Tally> notes;
  bench::ScriptedKeys keys(typed, [&] { notes.push_back(client.tally); });
  ToneQueue tones([] { return std::make_unique<bench::SilentSink>(); });
  Console console{screen, keys, tones};
  PosixFileRequests requests;
  SaveGameFile file(requests);
  runEditor(console, file, CurrentDirectory{}, commandTail);
  tones.waitUntilPlayed();
  notes.push_back(client.tally);
  return notes;
}

void setMax(Tally& most, const Tally& step) {
  if (step.examined > most.examined) most = step;
}

void report(benchmark::State& state, const std::string& name, const Tally& tally) {
  state.counters[name + "_examined"] = static_cast<double>(tally.examined);
  state.counters[name + "_written"] = static_cast<double>(tally.written);
  state.counters[name + "_rows"] = static_cast<double>(tally.rows);
  const double extra =
      tally.examined > tally.written ? static_cast<double>(tally.examined - tally.written) : 0;
  state.counters[name + "_extra_per_row"] = tally.rows == 0 ? 0 : extra / static_cast<double>(tally.rows);
}

void BM_EditingRunCellsExamined(benchmark::State& state) {
  const bench::SavegameDirectory directory;
  const std::string typed = "5000\r\r1e4\r";
  std::vector<Tally> notes;
  for (auto _ : state) notes = runTallied("000 save2.sav", typed);
  if (notes.size() != typed.size() + 1) std::abort();
  Tally key, enter;
  for (std::size_t i = 1; i + 1 < notes.size(); ++i)
    setMax(typed[i - 1] == '\r' ? enter : key, notes[i] - notes[i - 1]);
  report(state, "first", notes[0]);
  report(state, "key", key);
  report(state, "enter", enter);
}

void BM_HelpTextCellsExamined(benchmark::State& state) {
  std::vector<Tally> notes;
  for (auto _ : state) notes = runTallied("", "");
  report(state, "help", notes.back());
}

BENCHMARK(BM_EditingRunCellsExamined)->Name("CellsExamined/EditingRun")->Iterations(20);
BENCHMARK(BM_HelpTextCellsExamined)->Name("CellsExamined/HelpText");

}  // namespace
}  // namespace kvsave

BENCHMARK_MAIN();
