// The renderer after any sequence of screen operations, resizes, repaints and
// changes of the terminal's traits, its bytes read back through libvterm.
// The terminal shows what the grid holds, cell by cell (glyph, colours,
// blink), as far as the terminal's size reaches: at the end, and before each
// resize, repaint or change of traits draws everything anew (a cell shown
// wrong stays wrong until it changes: the renderer believes it right). After
// every operation the cursor is visible exactly when the grid's is, and then
// stands where the grid's shows; the terminal never scrolled or rang; every
// present wrote at most once; and a present with nothing changed (an idle
// flush) writes nothing.
//
// Input: byte 0 the grid's rows (1 to 32), bytes 1 and 2 the terminal's rows
// (1 to 40) and columns (1 to 140), byte 3 bit 0 the terminal erases in the
// current colour, bit 1 the renderer is told so; then operations, each an
// opcode byte and its operands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/text_screen.hpp"
#include "harness/virtual_terminal.hpp"
#include "support/cp437.hpp"
#include "support/runtime_error.hpp"
#include "terminal/terminal_renderer.hpp"

namespace {

using kvsave::TextScreen;
using kvsave::test::VirtualTerminal;

void check(bool condition) {
  if (!condition) std::abort();
}

// The ANSI palette index each DOS colour number shows as.
constexpr std::array<int, 16> kPaletteIndex = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The operands of the operations, byte by byte; zeros once they run out.
class Operands {
 public:
  Operands(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return next_ == size_; }
  std::uint8_t byte() { return next_ < size_ ? data_[next_++] : 0; }
  std::string bytes(std::size_t count) {
    std::string out;
    while (out.size() < count && !empty()) out.push_back(static_cast<char>(byte()));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// Each flush goes into the terminal; the writes are counted.
class IntoTerminal final : public kvsave::TerminalOutput {
 public:
  explicit IntoTerminal(VirtualTerminal& terminal) : terminal_(terminal) {}
  void write(std::string_view bytes) override {
    ++writes;
    terminal_.feed(bytes);
  }
  void publishEnd(std::string_view, bool) override {}
  int writes = 0;

 private:
  VirtualTerminal& terminal_;
};

// Hands each present on and checks that it wrote once at most, then that a
// second present of the same grid writes nothing.
class IdleChecking final : public kvsave::ScreenClient {
 public:
  IdleChecking(kvsave::TerminalRenderer& renderer, const IntoTerminal& output)
      : renderer_(renderer), output_(output) {}
  void present(const TextScreen& screen) override {
    const int before = output_.writes;
    renderer_.present(screen);
    const int after = output_.writes;
    check(after - before <= 1);
    renderer_.present(screen);
    check(output_.writes == after);
  }

 private:
  kvsave::TerminalRenderer& renderer_;
  const IntoTerminal& output_;
};

bool cellShows(const VTermScreenCell& shown, const kvsave::ScreenCell& want) {
  const char32_t glyph = kvsave::cp437::kGlyphs[want.character];
  const char32_t got = shown.chars[0] == 0 ? U' ' : shown.chars[0];
  if (got != glyph || !VTERM_COLOR_IS_INDEXED(&shown.fg) || !VTERM_COLOR_IS_INDEXED(&shown.bg)) return false;
  if (shown.fg.indexed.idx != kPaletteIndex[want.attribute & 15] ||
      shown.bg.indexed.idx != kPaletteIndex[(want.attribute >> 4) & 7])
    return false;
  const bool blank = glyph == U' ' || glyph == 0xA0;
  if (!blank && shown.attrs.blink != ((want.attribute & 0x80) != 0)) return false;
  return !shown.attrs.bold && !shown.attrs.underline && !shown.attrs.reverse && !shown.attrs.italic &&
         !shown.attrs.strike && shown.attrs.font == 0;
}

struct Size {
  int rows;
  int columns;
};

// The cursor as the grid shows it, and nothing the renderer must never cause.
void checkCursor(const VirtualTerminal& terminal, const TextScreen& screen, Size size) {
  check(terminal.cursorVisible == screen.cursorVisible());
  if (screen.cursorVisible())
    check(terminal.cursor() == std::pair{std::min(screen.cursorRow(), size.rows),
                                         std::min(screen.shownCursorColumn(), size.columns)});
  check(terminal.linesScrolledOff == 0 && terminal.bells == 0);
}

void checkCells(const VirtualTerminal& terminal, const TextScreen& screen, Size size) {
  for (int r = 1; r <= std::min(screen.rows(), size.rows); ++r)
    for (int c = 1; c <= std::min(screen.columns(), size.columns); ++c)
      check(cellShows(terminal.cell(r, c), screen.cell(r, c)));
}

Size sizeOf(std::uint8_t rows, std::uint8_t columns) {
  return {1 + rows % 40, 1 + columns % 140};
}

// One operation of the console, or a change of the terminal. Operations that
// refuse their operands (colours, a cursor outside the grid) raise and change
// nothing; the check after them holds all the same.
// A terminal that erases in its default colours is drawn on only by a
// renderer that knows it.
struct Rig {
  Rig(int gridRows, Size terminalSize, bool erasesInColour, bool toldSo)
      : size(terminalSize),
        erasesInColour(erasesInColour),
        terminal(size.rows, size.columns, erasesInColour),
        output(terminal),
        renderer(output, size.rows, size.columns, {.erasesInColour = erasesInColour && toldSo}),
        client(renderer, output),
        screen(gridRows, 80, &client) {}
  Size size;
  bool erasesInColour;
  VirtualTerminal terminal;
  IntoTerminal output;
  kvsave::TerminalRenderer renderer;
  IdleChecking client;
  TextScreen screen;
};

void operate(Operands& in, Rig& rig) {
  TextScreen& screen = rig.screen;
  using kvsave::Place;
  const int opcode = in.byte() % 13;
  // What the terminal showed before everything is drawn anew.
  if (opcode >= 9 && opcode <= 11) checkCells(rig.terminal, screen, rig.size);
  switch (opcode) {
    case 0:
      screen.clear();
      break;
    case 1:
      screen.setColors(static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte()), Place::None);
      break;
    case 2:
      screen.placeCursor(in.byte() % 34, in.byte() % 82, Place::None);
      break;
    case 3:
      screen.putBytes(in.bytes(in.byte() % 100));
      break;
    case 4:
      screen.writeText(in.bytes(in.byte() % 100));
      break;
    case 5:
      screen.writeNumber(static_cast<std::int16_t>(in.byte() | (in.byte() << 8)), Place::None);
      break;
    case 6:
      screen.endLine();
      break;
    case 7:
      screen.setCursorVisible((in.byte() & 1) != 0);
      break;
    case 8:
      screen.stepCursorLeft();
      break;
    case 9:
      rig.size = sizeOf(in.byte(), in.byte());
      rig.terminal.resize(rig.size.rows, rig.size.columns);
      rig.terminal.linesScrolledOff = 0;  // libvterm's own shrinking, not the renderer's
      rig.renderer.resize(rig.size.rows, rig.size.columns);
      rig.client.present(screen);
      break;
    case 10:
      // Another program wrote over the terminal; the owner asks for a repaint.
      rig.terminal.feed("\x1b[1;1H\x1b[1;4;7;44mscribble\x1b[2J");
      rig.terminal.linesScrolledOff = 0;  // its text wraps on a narrow terminal
      rig.renderer.repaint();
      rig.client.present(screen);
      break;
    case 11:
      rig.renderer.setTraits({.erasesInColour = rig.erasesInColour && (in.byte() & 1) != 0});
      rig.client.present(screen);
      break;
    default:
      screen.setAttribute(in.byte());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Rig rig(1 + data[0] % 32, sizeOf(data[1], data[2]), (data[3] & 1) != 0, (data[3] & 2) != 0);
  rig.screen.clear();
  checkCursor(rig.terminal, rig.screen, rig.size);
  Operands in(data + 4, size - 4);
  while (!in.empty()) {
    try {
      operate(in, rig);
    } catch (const kvsave::RuntimeError&) {
    }
    checkCursor(rig.terminal, rig.screen, rig.size);
  }
  checkCells(rig.terminal, rig.screen, rig.size);
  return 0;
}
