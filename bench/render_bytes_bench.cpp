// Bytes the terminal renderer sends for the help text and for a full editing
// screen, both drawn through the text screen's operations one by one, against
// the minimal count for the same final screen. Counters: bytes, writes (one per
// flush at most), minimal, ratio = bytes / minimal (target: at most 1.2).
//
// The minimal count starts from a terminal of unknown content: one erase in the
// start colours (SGR 37;40 and ED 2), then per row the cells that differ from
// that blank, each as its glyph's UTF-8 bytes, with the shortest cursor move to
// each run of them (a gap is written through when that is shorter), the shortest
// SGR at each attribute change, and one move to the final cursor. On a terminal
// that erases in its default colours (GNU screen) every cell is drawn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "console/text_screen.hpp"
#include "support/cp437.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave {
namespace {

class CountingSink : public TerminalOutput {
 public:
  void write(std::string_view bytes) override {
    ++writes;
    total += bytes.size();
  }
  void publishEnd(std::string_view, bool) override {}
  std::size_t writes = 0;
  std::size_t total = 0;
};

std::size_t digits(int n) {
  return std::to_string(n).size();
}
std::size_t cupLength(int row, int column) {
  return 3 + digits(row) + 1 + digits(column);
}
std::size_t forwardLength(int n) {
  return n == 1 ? 3 : 3 + digits(n);
}

std::size_t sgrLength(std::uint8_t from, std::uint8_t to) {
  std::size_t parts = 0, length = 3;
  auto add = [&](std::size_t size) { length += size + (parts++ > 0 ? 1 : 0); };
  if ((from & 0x0F) != (to & 0x0F)) add(2);
  if ((from & 0x70) != (to & 0x70)) add(2);
  if ((from & 0x80) != (to & 0x80)) add((to & 0x80) ? 1 : 2);
  return parts == 0 ? 0 : length;
}

std::size_t minimalBytes(const TextScreen& s, bool erasesInColour) {
  std::size_t total = 8 + 4;  // SGR 37;40, ED 2
  std::uint8_t pen = 7;
  int cursorRow = 0, cursorColumn = 0;
  for (int r = 1; r <= s.rows(); ++r)
    for (int c = 1; c <= s.columns(); ++c) {
      const ScreenCell& cell = s.cell(r, c);
      if (erasesInColour && cell.character == ' ' && cell.attribute == 7) continue;
      if (cursorRow != r) {
        total += cupLength(r, c);
      } else if (cursorColumn != c) {
        const int gap = c - cursorColumn;
        bool plain = true;
        for (int g = cursorColumn; g < c; ++g) plain = plain && s.cell(r, g).attribute == pen;
        total += plain ? std::min<std::size_t>(gap, forwardLength(gap)) : forwardLength(gap);
      }
      total += sgrLength(pen, cell.attribute);
      pen = cell.attribute;
      total += cp437::glyphUtf8(cell.character).size();
      cursorRow = r;
      cursorColumn = c + 1;
    }
  if (cursorRow != s.cursorRow() || cursorColumn != s.shownCursorColumn())
    total += cupLength(s.cursorRow(), s.shownCursorColumn());
  return total;
}

void drawHelpText(TextScreen& screen) {
  screen.clear();
  for (const Bytes& line : helpText()) {
    if (!line.empty()) screen.writeText(line);
    screen.endLine();
  }
}

void writeAt(TextScreen& screen, int row, int column, BytesView text) {
  screen.placeCursor(row, column, Place::None);
  screen.writeText(text);
  screen.endLine();
}

void drawEditingScreen(TextScreen& screen) {
  screen.clear();
  Bytes title = "   Kelvaris    Savedgame - Editor V1.1     (c) by Somebody Somewhere";
  title.resize(78, ' ');
  screen.setColors(0, 7, Place::None);
  writeAt(screen, 1, 1, title);
  screen.setColors(7, 0, Place::None);
  writeAt(screen, 4, 5, "Beschreibung:");
  writeAt(screen, 6, 2, "Gold:               Holz:              \x99l:");
  screen.setColors(3, 0, Place::None);
  writeAt(screen, 4, 19, "Die Insel im Norden ");
  screen.placeCursor(6, 8, Place::None);
  screen.writeNumber(15000, Place::None);
  screen.endLine();
  screen.placeCursor(6, 28, Place::None);
  screen.writeNumber(2500, Place::None);
  screen.endLine();
  screen.placeCursor(6, 45, Place::None);
  screen.writeNumber(800, Place::None);
  screen.endLine();
  screen.setColors(7, 0, Place::None);
  writeAt(screen, 8, 2, "Wieviel Gold ? (0-800000)");
  writeAt(screen, 9, 2, "Wieviel Holz ? (0-800000)");
  writeAt(screen, 10, 2, "Wieviel \x99l ? (0-800000)");
}

template <void (*Draw)(TextScreen&), bool ErasesInColour = true>
void BM_RenderBytes(benchmark::State& state) {
  CountingSink sink;
  std::size_t minimal = 0;
  for (auto _ : state) {
    sink = CountingSink{};
    TerminalRenderer renderer(sink, 25, 80, TerminalTraits{.erasesInColour = ErasesInColour});
    TextScreen screen(25, 80, &renderer);
    Draw(screen);
    minimal = minimalBytes(screen, ErasesInColour);
    benchmark::DoNotOptimize(sink.total);
  }
  state.counters["bytes"] = static_cast<double>(sink.total);
  state.counters["writes"] = static_cast<double>(sink.writes);
  state.counters["minimal"] = static_cast<double>(minimal);
  state.counters["ratio"] = static_cast<double>(sink.total) / static_cast<double>(minimal);
}

BENCHMARK(BM_RenderBytes<drawHelpText>)->Name("RenderBytes/HelpText");
BENCHMARK(BM_RenderBytes<drawEditingScreen>)->Name("RenderBytes/EditingScreen");
BENCHMARK(BM_RenderBytes<drawHelpText, false>)->Name("RenderBytes/HelpTextWithoutColourErase");
BENCHMARK(BM_RenderBytes<drawEditingScreen, false>)->Name("RenderBytes/EditingScreenWithoutColourErase");

}  // namespace
}  // namespace kvsave

BENCHMARK_MAIN();
