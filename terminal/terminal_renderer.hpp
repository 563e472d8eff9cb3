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
// the terminal's cursor is visible exactly when the grid's cursor is, and
// while it is, stands at the grid's shown cursor. Nothing goes out that the
// terminal would not show: a hidden cursor is moved only when something is
// drawn or when it is shown again, and a present that changes nothing visible
// writes nothing. The first flush, and the first after a repaint, puts
// the modes the drawing relies on to their defaults, whatever an earlier
// program left (insert mode, origin mode, a scroll region, a line-drawing
// set), and its first colour change starts with SGR 0 in the same sequence as
// the explicit colours; SGR 0 alone only ends the run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.hpp"

namespace kvsave {

// What the renderer needs of the terminal it draws on: the bytes of each flush,
// and the bytes that put the terminal back when the run ends at this moment.
// The size and the requests to repaint reach the renderer through its owner.
class TerminalOutput {
 public:
  virtual ~TerminalOutput() = default;
  // The bytes of one flush, in one call per flush.
  virtual void write(std::string_view bytes) = 0;
  // The bytes of the run's last flush instead, in its one call: they end with
  // the end bytes published before them, so that the terminal stands as the
  // end leaves it; until something else reaches it, the end has nothing more
  // to write.
  virtual void writeEnding(std::string_view bytes) { write(bytes); }
  // Called after every present, before its flush is written (also when it
  // writes nothing): the end bytes for the grid as it now stands, and whether
  // they leave the cursor in column 1. An end by a signal writes the latest.
  virtual void publishEnd(std::string_view endBytes, bool cursorInFirstColumn) = 0;
};

// The question of the terminal's type: DA2, secondary device attributes (DEC
// VT220, xterm ctlseqs), answered CSI > Pp ; Pv ; Pc c where Pp names the
// type; then DA1, primary device attributes (VT100), answered CSI ? ... c by
// every VT100-compatible terminal, also by those that ignore DA2 (st, the
// Linux console). Terminals answer in order: the primary answer comes last.
inline constexpr std::string_view kTerminalTypeRequests = "\x1b[>c\x1b[c";

// What the drawing must know of the terminal beyond the sequences that every
// supported terminal understands.
struct TerminalTraits {
  // ED and EL fill with the current background colour (back-colour erase).
  // When they do not, blanks are drawn as blanks.
  bool erasesInColour = true;
  friend bool operator==(const TerminalTraits&, const TerminalTraits&) = default;
};

// The traits told by the environment variables TERM, TMUX and STY (nullptr:
// not set). GNU screen by default erases in its own default colours, so a
// light theme would show through every erased cell; it sets STY in each of its
// windows and TERM to "screen" or "screen.<terminal>". tmux erases in colour
// and sets TMUX, though its TERM may also be "screen". Terminfo's bce cannot
// tell them apart: tmux's and kitty's entries lack it, yet both erase in
// colour. Where STY is set, or TERM is screen's without TMUX (STY does not
// cross ssh or sudo), blanks are drawn: right on every terminal, only longer.
TerminalTraits terminalTraits(const char* term, const char* tmux, const char* sty);
// The same for this process's environment.
TerminalTraits terminalTraitsFromEnvironment();
// The traits once the terminal has told its type (Pp of the answer to
// kTerminalTypeRequests), from the guess made before: GNU screen
// answers 83 ('S') wherever its variables do not reach, and then blanks are
// drawn; every other type keeps the guess (tmux, 84, erases in colour; a
// terminal started from a screen window may still show through screen).
TerminalTraits terminalTraitsAfterAnswer(TerminalTraits guess, unsigned terminalType);

class TerminalRenderer : public ScreenClient {
 public:
  // The terminal's size; a size of 0 counts as 25 rows and 80 columns.
  TerminalRenderer(TerminalOutput& output, int terminalRows, int terminalColumns,
                   TerminalTraits traits = TerminalTraits{});

  // Takes the screen's cells, cursor and visibility, and flushes the difference.
  // Of a screen whose previous present it took, only the columns written since.
  void present(const TextScreen& screen) override;

  // The terminal changed its size: the whole grid is drawn again, clipped to it.
  void resize(int terminalRows, int terminalColumns);
  // Forgets everything the terminal was believed to show (content, colours,
  // cursor position and visibility) and draws the last presented grid again.
  void repaint();
  // Draws with these traits from now on; when they differ from the current
  // ones, the whole grid again.
  void setTraits(TerminalTraits traits);
  // Bytes that show nothing (a request to the terminal) go out at the end of
  // the next flush that writes, never in a write of their own.
  void sendWithNextWrite(std::string_view bytes) { unseen_ += bytes; }
  // The bytes that end the run on the terminal: the cursor where the grid's
  // cursor shows, SGR 0, cursor shown. Never a cursor-shape sequence.
  std::string endBytes() const;
  // The next flush that writes is the run's last frame: the end bytes go at
  // the end of its write (TerminalOutput::writeEnding). Should a frame follow
  // after all, it hides the cursor again first.
  void endWithNextFlush() { endWithNextFlush_ = true; }

  // The cells the renderer has looked at so far to find what to send (each
  // comparison with what the terminal shows, each step of a scan), for the
  // benchmarks and the tests of the drawing's cost.
  std::uint64_t cellsExamined() const { return examined_; }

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
  // The cells right after the last one painted in a row, while the terminal
  // cursor stands after that cell and they show in the pen's colour: written
  // through instead of a move when that is shorter. Untracked before the
  // first cell painted in the row.
  struct Gap {
    bool tracked = false;
    bool open = false;
    int from = 0;
    std::uint8_t pen = 0;
    std::size_t bytes = 0;
  };
  struct TailCell {
    int column;
    Gap gap;
  };

  void take(const TextScreen& screen);
  void takeRow(const TextScreen& screen, int row, ColumnSpan written);
  void updateTail(int row, ColumnSpan written, std::uint8_t before, int lastMismatch);
  void recount();
  void markAllPending();
  void flush();
  void writeEnding();
  int visibleRows() const { return std::min(rows_, terminalRows_); }
  int visibleColumns() const { return std::min(columns_, terminalColumns_); }
  // Of a grid cell in cells_ and shown_.
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  const ScreenCell& wanted(int row, int column) const { return cells_[index(row, column)]; }
  Shown& shown(int row, int column) { return shown_[index(row, column)]; }
  bool dirty(int row, int column);
  Position targetCursor() const;

  bool eraseAllPays() const;
  std::uint8_t commonBlankAttribute() const;
  void eraseAll(std::uint8_t attribute);
  void paintRow(int row, ColumnSpan pending);
  int tailStartLeftOf(int row, int column, std::uint8_t attribute);
  void eraseTail(int row, int column, const Gap& gap);
  void paintCell(int row, int column, const Gap& gap);
  Gap gapAfter(int row, int column) const;
  void extendGap(Gap& gap, int row, int column) const;
  void reach(int row, int column, const Gap& gap);
  bool writeThrough(int row, int column);
  void moveTo(int row, int column);
  void setPen(std::uint8_t attribute);

  TerminalOutput& output_;
  TerminalTraits traits_;
  int terminalRows_;
  int terminalColumns_;

  // The grid last presented, and the present it came with.
  int rows_ = 0;
  int columns_ = 0;
  std::vector<ScreenCell> cells_;
  Position cursor_{1, 1};
  bool cursorVisible_ = false;
  std::uint64_t taken_ = 0;

  // Kept up to date as the visible cells change: the blanks of each attribute,
  // and of each row the first column of the run of blanks in one attribute
  // that ends its visible part (one past it when the row ends in a non-blank).
  std::array<int, 256> blanks_{};
  std::vector<int> tailStart_;

  // What the terminal is believed to show. Outside the pending columns of each
  // visible row it shows what the grid holds; pendingDiffer_ of the pending
  // cells differ from the grid last flushed.
  std::vector<Shown> shown_;
  std::vector<ColumnSpan> pending_;
  int pendingDiffer_ = 0;
  bool eraseFirst_ = true;    // content unknown: the next flush erases the whole terminal
  bool modesUnknown_ = true;  // the next flush puts the drawing modes to their defaults
  bool endWithNextFlush_ = false;
  std::optional<std::uint8_t> pen_;
  std::optional<Position> terminalCursor_;
  std::optional<bool> cursorShown_;

  std::string out_;
  std::string unseen_;
  std::vector<TailCell> tailCells_;
  std::uint64_t examined_ = 0;
};

}  // namespace kvsave
