#pragma once
// TerminalRenderer: shows the text screen's grid on an ANSI/VT terminal in the
// main screen. It remembers what the terminal shows and sends only what changed
// since the last flush, built in one buffer and handed to the writer at once.
//
// Guarantees after every flush: no byte of any cell reaches the terminal as a
// control byte (each cell is its code page 437 glyph in UTF-8); every cell shows
// its attribute as explicit SGR colours, blanks and erased cells included; the
// terminal never wraps or scrolls (output is clipped to the terminal's size and
// the cursor is placed explicitly after the last terminal column is written);
// the terminal cursor stands at the grid's shown cursor, visible exactly when
// the grid's cursor is. SGR 0 is never sent by a flush, only by the end bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.hpp"

namespace kvsave {

// Receives the bytes of one flush, in one call per flush.
class TerminalWriter {
 public:
  virtual ~TerminalWriter() = default;
  virtual void write(std::string_view bytes) = 0;
};

// DECTCEM (VT220 and later, xterm, the Linux console): cursor hidden / shown.
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// SGR 0: every attribute back to the terminal's default.
inline constexpr std::string_view kResetAttributes = "\x1b[0m";

class TerminalRenderer : public ScreenClient {
 public:
  // The terminal's size; a size of 0 counts as 25 rows and 80 columns.
  TerminalRenderer(TerminalWriter& writer, int terminalRows, int terminalColumns);

  // Takes the screen's cells, cursor and visibility, and flushes the difference.
  void present(const TextScreen& screen) override;

  // The terminal changed its size: the whole grid is drawn again, clipped to it.
  void resize(int terminalRows, int terminalColumns);
  // Forgets everything the terminal was believed to show (content, colours,
  // cursor position and visibility) and draws the last presented grid again.
  void repaint();
  // The terminal's cursor was hidden by someone else (the take-over).
  void assumeCursorHidden() { cursorShown_ = false; }

  // The bytes that end the run on the terminal: the cursor where the grid's
  // cursor shows, SGR 0, cursor shown. Never a cursor-shape sequence.
  std::string endBytes() const;

 private:
  struct Shown {
    std::uint8_t character = 32;
    std::uint8_t attribute = 7;
    bool known = false;
  };
  struct Position {
    int row;
    int column;
    friend bool operator==(const Position&, const Position&) = default;
  };

  void flush();
  int visibleRows() const;
  int visibleColumns() const;
  std::size_t index(int row, int column) const;  // of a grid cell in cells_ and shown_
  const ScreenCell& wanted(int row, int column) const;
  Shown& shown(int row, int column);
  bool dirty(int row, int column);
  Position targetCursor() const;

  bool eraseAllPays();
  std::uint8_t commonBlankAttribute() const;
  void eraseAll(std::uint8_t attribute);
  void paintRow(int row);
  int blankTailStart(int row) const;
  void eraseTail(int row, int column);
  void paintCell(int row, int column);
  void reach(int row, int column);
  void moveTo(int row, int column);
  void setPen(std::uint8_t attribute);

  TerminalWriter& writer_;
  int terminalRows_;
  int terminalColumns_;

  // The grid last presented.
  int rows_ = 0;
  int columns_ = 0;
  std::vector<ScreenCell> cells_;
  Position cursor_{1, 1};
  bool cursorVisible_ = false;

  // What the terminal is believed to show.
  std::vector<Shown> shown_;
  bool eraseFirst_ = true;  // content unknown: the next flush erases the whole terminal
  std::optional<std::uint8_t> pen_;
  std::optional<Position> terminalCursor_;
  std::optional<bool> cursorShown_;

  std::string out_;
};

}  // namespace kvsave
