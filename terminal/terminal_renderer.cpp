#include "terminal/terminal_renderer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "support/cp437.hpp"
#include "terminal/private/signal_end.hpp"

namespace kvsave {

namespace {

// DOS colour number (IBM CGA/EGA/VGA text attribute order: black, blue, green,
// cyan, red, magenta, brown, light grey) to the ANSI colour index of SGR 30-37
// and 40-47 (ECMA-48 order: black, red, green, yellow, blue, magenta, cyan,
// white). Colours 8 to 15 are the bright forms, SGR 90-97 (aixterm, xterm and
// the Linux console).
constexpr std::array<int, 8> kAnsiColor = {
    0,  // 0 black
    4,  // 1 blue
    2,  // 2 green
    6,  // 3 cyan
    1,  // 4 red
    5,  // 5 magenta
    3,  // 6 brown: ANSI yellow
    7,  // 7 light grey: ANSI white
};

constexpr int foregroundSgr(std::uint8_t attribute) {
  const int colour = attribute & 0x0F;
  return colour < 8 ? 30 + kAnsiColor[colour] : 90 + kAnsiColor[colour - 8];
}
constexpr int backgroundSgr(std::uint8_t attribute) {
  return 40 + kAnsiColor[(attribute >> 4) & 7];
}
constexpr bool isBright(std::uint8_t attribute) {
  return (attribute & 0x08) != 0;
}
constexpr bool blinks(std::uint8_t attribute) {
  return (attribute & 0x80) != 0;
}

// 00h and 20h both show as U+0020; an erase leaves the latter.
constexpr bool isBlank(std::uint8_t character) {
  return character == 0x20 || character == 0x00;
}

// Two cells show alike: the same attribute, and the same glyph or blanks both.
constexpr bool sameLook(const ScreenCell& a, const ScreenCell& b) {
  return a.attribute == b.attribute &&
         (a.character == b.character || (isBlank(a.character) && isBlank(b.character)));
}

// Sequences from ECMA-48: ED 2 erases the whole display, EL 0 the rest of the
// line, both in the current background colour.
constexpr std::string_view kEraseDisplay = "\x1b[2J";
constexpr std::string_view kEraseLineTail = "\x1b[K";
// What erasing the whole display costs, counted in cells: its SGR and ED 2.
constexpr int kEraseAllCost = 12;

// The modes the drawing relies on, put to their power-on defaults (ECMA-48,
// DEC VT220 programmer reference, xterm ctlseqs): IRM reset, so that a glyph
// replaces the cell instead of shifting the row on; DECOM reset, so that rows
// count from the top of the screen; DECSTBM without parameters, the whole
// screen as scroll region (it also homes the cursor); G0 designated as US
// ASCII and shifted in with SI, so that no letter shows as line drawing. Tab
// stops, the title, the palette, the cursor shape and autowrap stay as the
// user has them: the drawing never reaches a pending wrap. Two reports that
// an earlier program may have left asked for (xterm ctlseqs) are switched off
// too, since their marks reach the entry as keys of character code 0 that
// silently change the amount: focus events (1004), which cut a number typed
// across a change of window short, and bracketed paste (2004), which makes a
// pasted amount begin with byte 0 and so count as none.
constexpr std::string_view kDrawingModes = "\x1b[4l\x1b[?6l\x1b[r\x1b(B\x0f\x1b[?1004l\x1b[?2004l";

// The start of the first colour change: SGR 0 ends whatever an earlier program
// left on (bold, faint, italic, underline, blink, reverse, concealed, crossed
// out); SGR 10, the primary font, ends the Linux console's display-control
// modes of SGR 11 and 12, which SGR 0 keeps and which would show UTF-8 byte by
// byte. Other terminals already use their primary font or ignore it.
constexpr std::string_view kPenReset = "0;10";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// TERM as GNU screen sets it: "screen", "screen-256color", "screen.xterm-256color".
bool isScreenTerm(std::string_view term) {
  return term == "screen" || startsWith(term, "screen-") || startsWith(term, "screen.");
}

void appendNumber(std::string& out, int value) {
  out += std::to_string(value);
}

std::string cursorPosition(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1 || column != 1) appendNumber(s, row);
  if (column != 1) {
    s += ';';
    appendNumber(s, column);
  }
  s += 'H';
  return s;
}

std::string withinRow(int from, int to) {
  // CUF n (forward), CUB n (backward) or CHA n (absolute column); the shortest.
  const int distance = to > from ? to - from : from - to;
  std::string relative = "\x1b[";
  if (distance != 1) appendNumber(relative, distance);
  relative += to > from ? 'C' : 'D';
  std::string absolute = "\x1b[";
  if (to != 1) appendNumber(absolute, to);
  absolute += 'G';
  return relative.size() <= absolute.size() ? relative : absolute;
}

}  // namespace

TerminalTraits terminalTraits(const char* term, const char* tmux, const char* sty) {
  const bool insideScreen = sty != nullptr || (term != nullptr && isScreenTerm(term) && tmux == nullptr);
  return TerminalTraits{.erasesInColour = !insideScreen};
}

TerminalTraits terminalTraitsFromEnvironment() {
  return terminalTraits(std::getenv("TERM"), std::getenv("TMUX"), std::getenv("STY"));
}

TerminalTraits terminalTraitsAfterAnswer(TerminalTraits guess, unsigned terminalType) {
  constexpr unsigned kGnuScreen = 83;
  if (terminalType == kGnuScreen) return TerminalTraits{.erasesInColour = false};
  return guess;
}

TerminalRenderer::TerminalRenderer(TerminalOutput& output, int terminalRows, int terminalColumns,
                                   TerminalTraits traits)
    : output_(output),
      traits_(traits),
      terminalRows_(terminalRows > 0 ? terminalRows : 25),
      terminalColumns_(terminalColumns > 0 ? terminalColumns : 80) {}

void TerminalRenderer::present(const TextScreen& screen) {
  take(screen);
  cursor_ = Position{screen.cursorRow(), screen.shownCursorColumn()};
  cursorVisible_ = screen.cursorVisible();
  flush();
}

// A screen of another size starts the drawing afresh. Of the screen whose
// previous present was taken, only the columns written since are looked at;
// of any other, every cell.
void TerminalRenderer::take(const TextScreen& screen) {
  if (screen.rows() != rows_ || screen.columns() != columns_) {
    rows_ = screen.rows();
    columns_ = screen.columns();
    const auto cells = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    cells_.assign(cells, ScreenCell{});
    shown_.assign(cells, Shown{});
    pending_.assign(static_cast<std::size_t>(rows_), ColumnSpan{});
    tailStart_.assign(static_cast<std::size_t>(rows_), 1);
    blanks_.fill(0);
    blanks_[ScreenCell{}.attribute] = visibleRows() * visibleColumns();
    eraseFirst_ = true;
    taken_ = 0;
  }
  if (taken_ != 0 && screen.presentNumber() == taken_) return;  // taken already
  const bool since = taken_ != 0 && screen.changesSincePresent() == taken_;
  for (int r = 1; r <= rows_; ++r)
    takeRow(screen, r, since ? screen.changedColumns(r) : ColumnSpan{1, columns_});
  taken_ = screen.presentNumber();
}

// Copies the written columns of a row. Of its visible part the cells that
// look different from before are pending, and the counts follow them.
void TerminalRenderer::takeRow(const TextScreen& screen, int row, ColumnSpan written) {
  if (written.empty()) return;
  const bool visible = row <= visibleRows();
  const int width = visibleColumns();
  const std::uint8_t tailBefore = wanted(row, width).attribute;
  const std::uint8_t tailAfter = screen.cell(row, width).attribute;
  ColumnSpan& pending = pending_[static_cast<std::size_t>(row - 1)];
  int lastMismatch = 0;  // of the tail run as it is now, within the written columns
  for (int c = written.first; c <= written.last; ++c) {
    const ScreenCell& now = screen.cell(row, c);
    ScreenCell& held = cells_[index(row, c)];
    if (visible && c <= width) {
      if (!sameLook(held, now)) {
        if (isBlank(held.character)) --blanks_[held.attribute];
        if (isBlank(now.character)) ++blanks_[now.attribute];
        ++pendingDiffer_;
        pending.first = pending.empty() ? c : std::min(pending.first, c);
        pending.last = std::max(pending.last, c);
      }
      if (!isBlank(now.character) || now.attribute != tailAfter) lastMismatch = c;
    }
    held = now;
  }
  if (visible && written.first <= width)
    updateTail(row, ColumnSpan{written.first, std::min(written.last, width)}, tailBefore, lastMismatch);
}

// The tail run's start after the columns `written` of the visible part
// changed, all others as they were. Cells left of the written ones are looked
// at only when blanks of the run's attribute were written over its edge.
void TerminalRenderer::updateTail(int row, ColumnSpan written, std::uint8_t before, int lastMismatch) {
  int& tail = tailStart_[static_cast<std::size_t>(row - 1)];
  const std::uint8_t attribute = wanted(row, visibleColumns()).attribute;
  const bool sameRun = attribute == before;
  // The cell just left of the run, and all after it, as they were.
  if (sameRun && written.last < tail - 1) return;
  if (lastMismatch != 0) {
    tail = lastMismatch + 1;
  } else if (!sameRun || written.first < tail) {
    tail = tailStartLeftOf(row, written.first, attribute);
  }
}

// The first column of the run of blanks in `attribute` that ends just left of
// `column`; `column` when the cell before it is none.
int TerminalRenderer::tailStartLeftOf(int row, int column, std::uint8_t attribute) {
  int c = column - 1;
  for (; c >= 1; --c) {
    ++examined_;
    const ScreenCell& w = wanted(row, c);
    if (!isBlank(w.character) || w.attribute != attribute) break;
  }
  return c + 1;
}

// The counts of the visible part afresh, after its size changed.
void TerminalRenderer::recount() {
  blanks_.fill(0);
  const int width = visibleColumns();
  for (int r = 1; r <= visibleRows(); ++r) {
    for (int c = 1; c <= width; ++c) {
      ++examined_;
      if (isBlank(wanted(r, c).character)) ++blanks_[wanted(r, c).attribute];
    }
    tailStart_[static_cast<std::size_t>(r - 1)] = tailStartLeftOf(r, width + 1, wanted(r, width).attribute);
  }
}

void TerminalRenderer::markAllPending() {
  const int width = visibleColumns();
  if (width < 1) return;
  for (int r = 1; r <= visibleRows(); ++r) pending_[static_cast<std::size_t>(r - 1)] = ColumnSpan{1, width};
}

void TerminalRenderer::resize(int terminalRows, int terminalColumns) {
  terminalRows_ = terminalRows > 0 ? terminalRows : 25;
  terminalColumns_ = terminalColumns > 0 ? terminalColumns : 80;
  recount();
  repaint();
}

// The erase that the flush begins with sets every cell the terminal is
// believed to show.
void TerminalRenderer::repaint() {
  eraseFirst_ = true;
  modesUnknown_ = true;
  pen_.reset();
  terminalCursor_.reset();
  cursorShown_.reset();
  if (rows_ > 0) flush();
}

void TerminalRenderer::setTraits(TerminalTraits traits) {
  if (traits == traits_) return;
  traits_ = traits;
  repaint();
}

std::string TerminalRenderer::endBytes() const {
  std::string s;
  if (rows_ > 0) {
    const Position p = targetCursor();
    s = cursorPosition(p.row, p.column);
  }
  s += kResetAttributes;
  s += kShowCursor;
  return s;
}

bool TerminalRenderer::dirty(int row, int column) {
  const ScreenCell& w = wanted(row, column);
  const Shown& s = shown(row, column);
  if (!s.known || s.attribute != w.attribute) return true;
  return s.character != w.character && !(isBlank(s.character) && isBlank(w.character));
}

TerminalRenderer::Position TerminalRenderer::targetCursor() const {
  return Position{std::min(cursor_.row, terminalRows_), std::min(cursor_.column, terminalColumns_)};
}

void TerminalRenderer::flush() {
  out_.clear();
  if (!cursorVisible_ && cursorShown_ != false) {
    out_ += kHideCursor;  // before anything moves, so no cursor is seen travelling
    cursorShown_ = false;
  }
  if (modesUnknown_) {
    out_ += kDrawingModes;
    terminalCursor_.reset();
    modesUnknown_ = false;
  }
  if (eraseFirst_ || eraseAllPays()) eraseAll(commonBlankAttribute());
  eraseFirst_ = false;
  for (int r = 1; r <= visibleRows(); ++r) {
    const ColumnSpan pending = pending_[static_cast<std::size_t>(r - 1)];
    if (!pending.empty()) paintRow(r, pending);
  }
  std::fill(pending_.begin(), pending_.end(), ColumnSpan{});
  pendingDiffer_ = 0;
  // A hidden cursor is placed when it shows again, or by the end bytes.
  const Position target = targetCursor();
  if (cursorVisible_ && terminalCursor_ != target) moveTo(target.row, target.column);
  if (cursorVisible_ && cursorShown_ != true) {
    out_ += kShowCursor;
    cursorShown_ = true;
  }
  output_.publishEnd(endBytes(), cursor_.column == 1);
  if (out_.empty()) return;
  out_ += unseen_;
  unseen_.clear();
  if (endWithNextFlush_)
    writeEnding();
  else
    output_.write(out_);
}

// The last frame ends as the run does: the terminal is left as the end bytes
// leave it, the cursor shown and the pen reset by SGR 0.
void TerminalRenderer::writeEnding() {
  endWithNextFlush_ = false;
  out_ += endBytes();
  terminalCursor_ = targetCursor();
  cursorShown_ = true;
  pen_.reset();
  output_.writeEnding(out_);
}

// Erasing the whole terminal first pays when it leaves fewer cells to paint
// than the difference holds: the clear of a full screen, mostly. Only pending
// cells differ, and after the erase every cell but the blanks in its colour.
bool TerminalRenderer::eraseAllPays() const {
  if (!traits_.erasesInColour) return false;
  const int afterErase = kEraseAllCost + visibleRows() * visibleColumns() - blanks_[commonBlankAttribute()];
  return afterErase < pendingDiffer_;
}

// The attribute most blank cells of the visible grid want; 7 when none is blank.
std::uint8_t TerminalRenderer::commonBlankAttribute() const {
  const auto best = std::max_element(blanks_.begin(), blanks_.end());
  return *best == 0 ? TextScreen::kStartAttribute : static_cast<std::uint8_t>(best - blanks_.begin());
}

// Without colour erase ED 2 still clears what lies beyond the grid on a larger
// terminal, but every cell of the grid is drawn afterwards. Either way every
// visible cell may differ now.
void TerminalRenderer::eraseAll(std::uint8_t attribute) {
  if (traits_.erasesInColour) setPen(attribute);
  out_ += kEraseDisplay;
  for (auto& s : shown_) s = Shown{32, attribute, false};
  markAllPending();
  if (!traits_.erasesInColour) return;
  for (int r = 1; r <= visibleRows(); ++r)
    for (int c = 1; c <= visibleColumns(); ++c) shown(r, c).known = true;
}

// Paints the differing cells of the pending columns from left to right; when
// more than a few of them lie in the row's tail run, the tail is erased
// instead. Each pending cell is looked at once.
void TerminalRenderer::paintRow(int row, ColumnSpan pending) {
  const int tail = tailStart_[static_cast<std::size_t>(row - 1)];
  Gap gap;
  for (int c = pending.first; c <= std::min(pending.last, tail - 1); ++c) {
    ++examined_;
    if (dirty(row, c)) {
      paintCell(row, c, gap);
      gap = gapAfter(row, c);
    } else {
      extendGap(gap, row, c);
    }
  }
  const Gap beforeTail = gap;
  tailCells_.clear();
  for (int c = std::max(pending.first, tail); c <= pending.last; ++c) {
    ++examined_;
    if (dirty(row, c)) {
      tailCells_.push_back(TailCell{c, gap});  // the gap as it will be once the cells before are painted
      gap = gapAfter(row, c);
    } else {
      extendGap(gap, row, c);
    }
  }
  // EL costs its 3 bytes, a move and perhaps a colour change; a blank costs 1.
  if (traits_.erasesInColour && tailCells_.size() > 12) {
    eraseTail(row, tail, beforeTail);
    return;
  }
  for (const TailCell& cell : tailCells_) paintCell(row, cell.column, cell.gap);
}

// EL reaches the terminal's last column, beyond the grid when the terminal is
// wider; those columns belong to no cell. Of the tail's cells only those that
// differed show anything new.
void TerminalRenderer::eraseTail(int row, int column, const Gap& gap) {
  const std::uint8_t attribute = wanted(row, column).attribute;
  reach(row, column, gap);
  setPen(attribute);
  out_ += kEraseLineTail;
  for (const TailCell& cell : tailCells_) shown(row, cell.column) = Shown{32, attribute, true};
}

void TerminalRenderer::paintCell(int row, int column, const Gap& gap) {
  const ScreenCell& w = wanted(row, column);
  reach(row, column, gap);
  setPen(w.attribute);
  out_ += cp437::glyphUtf8(w.character);
  shown(row, column) = Shown{w.character, w.attribute, true};
  // In the last terminal column the terminal holds a pending wrap: the next
  // glyph would wrap or scroll. Only an explicit placement may follow.
  if (column == terminalColumns_)
    terminalCursor_.reset();
  else
    terminalCursor_ = Position{row, column + 1};
}

// The gap right after painting a cell: empty, the pen in the cell's colour.
TerminalRenderer::Gap TerminalRenderer::gapAfter(int row, int column) const {
  return Gap{.tracked = true,
             .open = column != terminalColumns_,
             .from = column + 1,
             .pen = wanted(row, column).attribute,
             .bytes = 0};
}

// A cell that does not differ joins the gap while it shows in the pen's colour.
void TerminalRenderer::extendGap(Gap& gap, int row, int column) const {
  if (!gap.open) return;
  const ScreenCell& w = wanted(row, column);
  if (w.attribute != gap.pen)
    gap.open = false;
  else
    gap.bytes += cp437::glyphUtf8(w.character).size();
}

// Gets the terminal cursor to a cell: by writing again the few correct cells
// between it and the target when that is shorter than a move. The gap tells
// them after a cell painted in this row; else they are looked at here.
void TerminalRenderer::reach(int row, int column, const Gap& gap) {
  if (terminalCursor_ == Position{row, column}) return;
  if (gap.tracked) {
    if (gap.open && gap.bytes <= withinRow(gap.from, column).size()) {
      for (int c = gap.from; c < column; ++c) out_ += cp437::glyphUtf8(wanted(row, c).character);
      terminalCursor_ = Position{row, column};
      return;
    }
  } else if (writeThrough(row, column)) {
    return;
  }
  moveTo(row, column);
}

// From a terminal cursor left of the target in its row, the cells between,
// when none differs, all show in the pen's colour and their glyphs are no
// longer than a move; looks at one cell more than the move's length at most.
bool TerminalRenderer::writeThrough(int row, int column) {
  if (!terminalCursor_ || terminalCursor_->row != row || terminalCursor_->column >= column || !pen_)
    return false;
  const std::size_t limit = withinRow(terminalCursor_->column, column).size();
  std::string gap;
  for (int c = terminalCursor_->column; c < column; ++c) {
    ++examined_;
    if (wanted(row, c).attribute != *pen_ || dirty(row, c)) return false;
    gap += cp437::glyphUtf8(wanted(row, c).character);
    if (gap.size() > limit) return false;
  }
  out_ += gap;
  terminalCursor_ = Position{row, column};
  return true;
}

void TerminalRenderer::moveTo(int row, int column) {
  std::string move = cursorPosition(row, column);
  if (terminalCursor_ && terminalCursor_->row == row) {
    std::string near = withinRow(terminalCursor_->column, column);
    if (near.size() < move.size()) move = std::move(near);
  }
  out_ += move;
  terminalCursor_ = Position{row, column};
}

// Sends only the parts of the attribute that differ from the pen. From an
// unknown pen it starts with the reset of everything another program may have
// left on, in the same sequence as the explicit colours.
void TerminalRenderer::setPen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  std::string parts;
  auto add = [&parts](int code) {
    if (!parts.empty()) parts += ';';
    appendNumber(parts, code);
  };
  if (!pen_) parts = kPenReset;
  // The Linux console shows SGR 90-97 as bold in the colour, and bold stays on
  // through a later 30-37: turn it off when a bright colour gives way.
  if (pen_ && isBright(*pen_) && !isBright(attribute)) add(22);
  if (pen_ ? blinks(*pen_) != blinks(attribute) : blinks(attribute)) add(blinks(attribute) ? 5 : 25);
  if (!pen_ || foregroundSgr(*pen_) != foregroundSgr(attribute)) add(foregroundSgr(attribute));
  if (!pen_ || backgroundSgr(*pen_) != backgroundSgr(attribute)) add(backgroundSgr(attribute));
  out_ += "\x1b[";
  out_ += parts;
  out_ += 'm';
  pen_ = attribute;
}

}  // namespace kvsave
