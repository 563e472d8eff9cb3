// The renderer's bytes go into an in-process libvterm; the terminal's cells,
// colours and cursor must then show exactly what the text screen model holds.
#include "terminal/terminal_renderer.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console/text_screen.hpp"
#include "harness/virtual_terminal.hpp"
#include "support/cp437.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

using test::VirtualTerminal;

// The ANSI palette index each DOS colour number must show as, written out on
// its own so that a wrong mapping in the renderer cannot agree with it.
constexpr std::array<int, 16> kExpectedIndex = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

class CapturingWriter : public TerminalOutput {
 public:
  void write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    all += bytes;
  }
  void publishEnd(std::string_view bytes, bool) override { endBytes = bytes; }
  std::vector<std::string> writes;
  std::string all;
  std::string endBytes;
};

// Feeds every flush into the virtual terminal as it is written, and keeps the
// end bytes last published.
class TerminalWriterToVterm : public TerminalOutput {
 public:
  explicit TerminalWriterToVterm(VirtualTerminal& terminal) : terminal_(terminal) {}
  void write(std::string_view bytes) override {
    ++writes;
    all += bytes;
    terminal_.feed(bytes);
  }
  void writeEnding(std::string_view bytes) override {
    ++endingWrites;
    write(bytes);
  }
  void publishEnd(std::string_view bytes, bool cursorInFirstColumn) override {
    endBytes = bytes;
    endsInFirstColumn = cursorInFirstColumn;
  }
  int writes = 0;
  int endingWrites = 0;
  std::string all;
  std::string endBytes;
  bool endsInFirstColumn = false;

 private:
  VirtualTerminal& terminal_;
};

// Hands each present to the renderer and checks that it took at most one write.
class OneWritePerPresent : public ScreenClient {
 public:
  OneWritePerPresent(TerminalRenderer& renderer, const TerminalWriterToVterm& writer)
      : renderer_(renderer), writer_(writer) {}
  void present(const TextScreen& screen) override {
    const int before = writer_.writes;
    renderer_.present(screen);
    EXPECT_LE(writer_.writes - before, 1);
  }

 private:
  TerminalRenderer& renderer_;
  const TerminalWriterToVterm& writer_;
};

// The terminal and what the renderer is told of it.
struct Kind {
  bool erasesInColour = true;
  bool rendererTrustsErase = true;
};
constexpr Kind kColourErase{};
constexpr Kind kNoColourErase{false, false};

struct Rig {
  Rig(int gridRows, int terminalRows, int terminalColumns, Kind kind = kColourErase)
      : terminal(terminalRows, terminalColumns, kind.erasesInColour),
        writer(terminal),
        renderer(writer, terminalRows, terminalColumns,
                 TerminalTraits{.erasesInColour = kind.rendererTrustsErase}),
        client(renderer, writer),
        screen(gridRows, 80, &client) {}
  VirtualTerminal terminal;
  TerminalWriterToVterm writer;
  TerminalRenderer renderer;
  OneWritePerPresent client;
  TextScreen screen;
};

::testing::AssertionResult cellMatches(const VTermScreenCell& shown, const ScreenCell& want) {
  const char32_t glyph = cp437::kGlyphs[want.character];
  const char32_t got = shown.chars[0] == 0 ? U' ' : shown.chars[0];
  if (got != glyph)
    return ::testing::AssertionFailure()
           << "glyph U+" << std::hex << static_cast<std::uint32_t>(got) << " for byte " << +want.character;
  if (!VTERM_COLOR_IS_INDEXED(&shown.fg) || !VTERM_COLOR_IS_INDEXED(&shown.bg))
    return ::testing::AssertionFailure() << "colours not explicit for byte " << +want.character;
  if (shown.fg.indexed.idx != kExpectedIndex[want.attribute & 15])
    return ::testing::AssertionFailure()
           << "foreground " << +shown.fg.indexed.idx << " for attribute " << +want.attribute;
  if (shown.bg.indexed.idx != kExpectedIndex[(want.attribute >> 4) & 7])
    return ::testing::AssertionFailure()
           << "background " << +shown.bg.indexed.idx << " for attribute " << +want.attribute;
  const bool blank = glyph == U' ' || glyph == 0xA0;
  if (!blank && shown.attrs.blink != ((want.attribute & 0x80) != 0))
    return ::testing::AssertionFailure() << "blink wrong for attribute " << +want.attribute;
  if (shown.attrs.bold || shown.attrs.underline || shown.attrs.reverse || shown.attrs.italic ||
      shown.attrs.strike || shown.attrs.font != 0)
    return ::testing::AssertionFailure() << "a leftover attribute shows";
  return ::testing::AssertionSuccess();
}

// Where the published end bytes leave the cursor, and whether they show it.
std::pair<std::pair<int, int>, bool> endCursor(const Rig& rig, int terminalRows, int terminalColumns) {
  VirtualTerminal after(terminalRows, terminalColumns);
  after.feed("\x1b[?25l" + rig.writer.endBytes);
  return {after.cursor(), after.cursorVisible};
}

// Every cell the terminal can show, the cursor and its visibility, as the
// model holds them. A hidden cursor's place is the end bytes' concern alone.
::testing::AssertionResult terminalShows(const Rig& rig, int terminalRows, int terminalColumns) {
  const TextScreen& s = rig.screen;
  for (int r = 1; r <= std::min(s.rows(), terminalRows); ++r)
    for (int c = 1; c <= std::min(80, terminalColumns); ++c) {
      auto result = cellMatches(rig.terminal.cell(r, c), s.cell(r, c));
      if (!result) return result << " at row " << r << ", column " << c;
    }
  const std::pair<int, int> want{std::min(s.cursorRow(), terminalRows),
                                 std::min(s.shownCursorColumn(), terminalColumns)};
  if (s.cursorVisible() && rig.terminal.cursor() != want)
    return ::testing::AssertionFailure()
           << "cursor at " << rig.terminal.cursor().first << "," << rig.terminal.cursor().second
           << " instead of " << want.first << "," << want.second;
  if (rig.terminal.cursorVisible != s.cursorVisible())
    return ::testing::AssertionFailure() << "cursor visibility";
  if (endCursor(rig, terminalRows, terminalColumns) != std::pair{want, true})
    return ::testing::AssertionFailure() << "the end bytes leave the cursor elsewhere or hidden";
  if (rig.writer.endsInFirstColumn != (s.shownCursorColumn() == 1))
    return ::testing::AssertionFailure() << "the end's column 1 mark";
  if (rig.terminal.linesScrolledOff != 0) return ::testing::AssertionFailure() << "the terminal scrolled";
  if (rig.terminal.bells != 0) return ::testing::AssertionFailure() << "the terminal rang";
  return ::testing::AssertionSuccess();
}

// Sequences that must never appear: SGR 0 before the end, a cursor shape, the alternate screen.
void expectNoForbiddenSequence(const std::string& bytes) {
  EXPECT_EQ(bytes.find("\x1b[0m"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[m"), std::string::npos);
  EXPECT_FALSE(std::regex_search(bytes, std::regex("\x1b\\[[0-9;]* q")));
  EXPECT_EQ(bytes.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[?1047"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[?47"), std::string::npos);
}

Bytes allBytes() {
  Bytes b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
  return b;
}

TEST(TerminalRenderer, FirstClearErasesWhatTheShellLeftInExplicitColours) {
  Rig rig(25, 25, 80);
  // The shell left text everywhere, in default colours, bold, underlined and reversed.
  for (int i = 0; i < 25 * 80; ++i) rig.terminal.feed(i % 3 ? "\x1b[1;4;7mx" : "y");
  rig.terminal.linesScrolledOff = 0;
  rig.screen.setColors(0, 7, Place::None);
  rig.screen.clear();
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  EXPECT_EQ(rig.terminal.cell(25, 80).bg.indexed.idx, 7);
  EXPECT_EQ(rig.writer.writes, 1);
}

TEST(TerminalRenderer, ColoursMapToAnsiOrderWithBrightAndBlink) {
  struct Case {
    int foreground, background;
    int fgIndex, bgIndex;
    bool blink;
  };
  const Case cases[] = {
      {0, 7, 0, 7, false},   {7, 0, 7, 0, false}, {1, 0, 4, 0, false},  {3, 0, 6, 0, false},
      {4, 0, 1, 0, false},   {6, 0, 3, 0, false}, {9, 0, 12, 0, false}, {14, 0, 11, 0, false},
      {15, 4, 15, 1, false}, {7, 9, 7, 4, false}, {16, 0, 0, 0, true},  {28, 6, 9, 3, true},
  };
  Rig rig(25, 25, 80);
  rig.screen.clear();
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.foreground << " on " << k.background);
    rig.screen.setColors(k.foreground, k.background, Place::None);
    rig.screen.placeCursor(3, 3, Place::None);
    rig.screen.writeText("A");
    const VTermScreenCell c = rig.terminal.cell(3, 3);
    EXPECT_EQ(c.fg.indexed.idx, k.fgIndex);
    EXPECT_EQ(c.bg.indexed.idx, k.bgIndex);
    EXPECT_EQ(static_cast<bool>(c.attrs.blink), k.blink);
    EXPECT_TRUE(terminalShows(rig, 25, 80));
  }
}

// The Linux console sets bold for SGR 90-97 and keeps it through 30-37, so the
// step from a bright colour to a normal one must switch bold off.
TEST(TerminalRenderer, LeavingABrightColourSwitchesBoldOff) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  rig.screen.setColors(15, 0, Place::None);
  rig.screen.writeText("A");
  const std::size_t before = rig.writer.all.size();
  rig.screen.setColors(7, 0, Place::None);
  rig.screen.writeText("B");
  const std::string step = rig.writer.all.substr(before);
  EXPECT_NE(step.find("\x1b[22;37m"), std::string::npos) << testing::PrintToString(step);
  rig.screen.setColors(14, 0, Place::None);  // bright to bright keeps bold
  const std::size_t bright = rig.writer.all.size();
  rig.screen.writeText("C");
  EXPECT_EQ(rig.writer.all.find("22;", bright), std::string::npos);
}

TEST(TerminalRenderer, EveryByteIsItsGlyphAndNeverAControlByte) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  const std::size_t afterTakeOver = rig.writer.all.size();
  rig.screen.placeCursor(2, 1, Place::None);
  rig.screen.putBytes(allBytes());
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  // Outside the renderer's own CSI sequences no byte below 20h, no DEL and no C1 code point.
  const std::string out = rig.writer.all.substr(afterTakeOver);
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      ASSERT_EQ(out[i + 1], '[');
      i += 2;
      while (out[i] < 0x40 || out[i] > 0x7E) ++i;
      continue;
    }
    text.push_back(out[i]);
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto step = cp437::decodeUtf8(std::string_view(text).substr(i));
    ASSERT_TRUE(step.has_value());
    EXPECT_TRUE(step->codePoint >= 0x20 && !(step->codePoint >= 0x7F && step->codePoint <= 0x9F))
        << static_cast<std::uint32_t>(step->codePoint);
    i += step->length;
  }
}

TEST(TerminalRenderer, LastColumnAndBottomRightCellNeverWrapOrScroll) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  rig.screen.placeCursor(3, 78, Place::None);
  rig.screen.putBytes("abcde");  // fills 78 to 80 and goes on in row 4
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  rig.screen.placeCursor(25, 80, Place::None);
  rig.screen.putBytes("Z");  // a wrap is pending, shown in column 1 of the bottom row
  ASSERT_TRUE(rig.screen.wrapPending());
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  rig.screen.putBytes("Q");  // the model scrolls; the terminal is redrawn, never scrolled
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  rig.screen.endLine();
  EXPECT_TRUE(terminalShows(rig, 25, 80));
}

TEST(TerminalRenderer, SendsOnlyWhatChangedInOneWritePerFlush) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  rig.screen.placeCursor(5, 10, Place::None);
  rig.screen.writeText("Beschreibung:");
  const int before = rig.writer.writes;
  rig.renderer.present(rig.screen);  // nothing changed: nothing sent
  EXPECT_EQ(rig.writer.writes, before);

  CapturingWriter capture;
  TerminalRenderer quiet(capture, 25, 80);
  quiet.present(rig.screen);
  rig.screen.setClient(&quiet);
  capture.writes.clear();
  rig.screen.placeCursor(5, 12, Place::None);
  EXPECT_TRUE(capture.writes.empty()) << "the hidden cursor moves with the next visible change";
  rig.screen.putBytes("X");
  ASSERT_EQ(capture.writes.size(), 1u);
  // From column 23 back to 12; the pen is already the cell's colour.
  EXPECT_EQ(capture.writes[0], "\x1b[11DX");
}

// A change nobody can see goes out with the next one that shows: the entry's
// end (cursor hidden, line end, the next entry's place, cursor shown) is two
// writes, and a clear of a clear screen is none.
TEST(TerminalRenderer, NothingIsWrittenThatIsNotYetVisible) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  rig.screen.placeCursor(8, 28, Place::None);
  rig.screen.setCursorVisible(true);
  rig.screen.putBytes("12");
  struct Step {
    const char* name;
    void (*operation)(TextScreen&);
    const char* written;  // nullptr: no write
  };
  const Step steps[] = {
      {"hide", [](TextScreen& s) { s.setCursorVisible(false); }, "\x1b[?25l"},
      {"line end", [](TextScreen& s) { s.endLine(); }, nullptr},
      {"place", [](TextScreen& s) { s.placeCursor(9, 28, Place::None); }, nullptr},
      {"show", [](TextScreen& s) { s.setCursorVisible(true); }, "\x1b[9;28H\x1b[?25h"},
      {"hide again", [](TextScreen& s) { s.setCursorVisible(false); }, "\x1b[?25l"},
      {"clear", [](TextScreen& s) { s.clear(); }, "\x1b[8;28H  "},
      {"clear again", [](TextScreen& s) { s.clear(); }, nullptr},
      {"a blank over a blank", [](TextScreen& s) { s.putBytes(" "); }, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = rig.writer.writes;
    const std::size_t bytesBefore = rig.writer.all.size();
    step.operation(rig.screen);
    EXPECT_EQ(rig.writer.writes - before, step.written ? 1 : 0);
    EXPECT_EQ(rig.writer.all.substr(bytesBefore), step.written ? step.written : "");
    EXPECT_TRUE(terminalShows(rig, 25, 80));
  }
}

TEST(TerminalRenderer, CursorVisibilityFollowsTheModelAndEndBytesRestore) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  EXPECT_FALSE(rig.terminal.cursorVisible);
  rig.screen.placeCursor(8, 28, Place::None);
  rig.screen.setCursorVisible(true);
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  rig.screen.putBytes("12");
  rig.screen.setCursorVisible(false);
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  expectNoForbiddenSequence(rig.writer.all);

  const std::string end = rig.renderer.endBytes();
  EXPECT_EQ(end, "\x1b[8;30H\x1b[0m\x1b[?25h");
  rig.terminal.feed(end);
  EXPECT_TRUE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.cursor(), (std::pair<int, int>{8, 30}));
  const VTermScreenCell kept = rig.terminal.cell(8, 28);
  EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&kept.fg));  // cells keep their colours
}

TEST(TerminalRenderer, NarrowTerminalShowsWhatFitsAndRepaintsWhenWidened) {
  Rig rig(25, 25, 40);
  rig.screen.clear();
  rig.screen.setColors(0, 7, Place::None);
  rig.screen.writeText(Bytes(78, 'T'));
  rig.screen.endLine();
  rig.screen.setColors(3, 0, Place::None);
  rig.screen.placeCursor(6, 45, Place::None);
  rig.screen.writeText("1234567");
  rig.screen.placeCursor(25, 79, Place::None);
  rig.screen.putBytes("ab");
  EXPECT_TRUE(terminalShows(rig, 25, 40));

  rig.terminal.resize(25, 100);
  rig.renderer.resize(25, 100);
  EXPECT_TRUE(terminalShows(rig, 25, 100));
  rig.terminal.resize(20, 70);
  rig.terminal.linesScrolledOff = 0;  // libvterm's own shrinking, not the renderer's
  rig.renderer.resize(20, 70);
  EXPECT_TRUE(terminalShows(rig, 20, 70));
}

TEST(TerminalRenderer, RepaintRedrawsAfterTheTerminalWasChangedBehindIt) {
  Rig rig(25, 25, 80);
  rig.screen.clear();
  rig.screen.setColors(3, 0, Place::None);
  rig.screen.placeCursor(4, 19, Place::None);
  rig.screen.writeText("Die Kampagne");
  rig.screen.setCursorVisible(true);
  // What happens while the program is suspended: a shell, a program that
  // leaves insert mode, reverse and the line-drawing set on.
  rig.terminal.feed("\x1b[0m\x1b[2J\x1b[Hshell$ fg\x1b[?25l\x1b[4h\x1b[7m\x1b(0");
  rig.renderer.repaint();
  EXPECT_TRUE(terminalShows(rig, 25, 80));
}

// What earlier programs may leave behind, each fed to the terminal over a
// screen full of text before the first flush.
TEST(TerminalRenderer, TakeOverUndoesTheModesAnEarlierProgramLeft) {
  const std::pair<const char*, std::string> leftovers[] = {
      {"bold, italic, underline, reverse, crossed out", "\x1b[1;3;4;7;9m"},
      {"an alternate font (SGR 11)", "\x1b[11m"},
      {"insert mode", "\x1b[4h"},
      {"origin mode in a scroll region", "\x1b[5;20r\x1b[?6h"},
      {"the line-drawing set as G0", "\x1b(0"},
      {"the line-drawing set as G1, shifted out", "\x1b)0\x0e"},
      {"all of them", "\x1b[1;7;11m\x1b[4h\x1b[5;20r\x1b[?6h\x1b(0\x1b)0\x0e"},
  };
  for (const auto& [name, bytes] : leftovers) {
    SCOPED_TRACE(name);
    Rig rig(25, 25, 80);
    for (int i = 0; i < 24 * 80; ++i) rig.terminal.feed("q");
    rig.terminal.feed("\x1b[H" + bytes);
    rig.terminal.linesScrolledOff = 0;
    rig.screen.clear();
    rig.screen.setColors(0, 7, Place::None);
    rig.screen.writeText("   Kelvaris    Savedgame - Editor V1.1");
    rig.screen.setColors(7, 0, Place::None);
    rig.screen.placeCursor(6, 2, Place::None);
    rig.screen.writeText("Gold:  1500         Holz:  250");
    EXPECT_TRUE(terminalShows(rig, 25, 80));
    rig.screen.placeCursor(6, 8, Place::None);  // a later flush over text
    rig.screen.writeText("qx");
    EXPECT_TRUE(terminalShows(rig, 25, 80));
    // The end leaves a terminal's defaults: what the shell writes next shows plainly.
    rig.terminal.feed(rig.renderer.endBytes() + "\x1b[12;1Hqxyz\rA");
    for (int c = 1; c <= 4; ++c) {
      const VTermScreenCell cell = rig.terminal.cell(12, c);
      EXPECT_EQ(cell.chars[0], static_cast<std::uint32_t>("Axyz"[c - 1])) << "column " << c;
      EXPECT_FALSE(cell.attrs.reverse || cell.attrs.bold || cell.attrs.font != 0) << "column " << c;
    }
  }
}

// The first flush's bytes, whole: cursor hidden, the drawing modes to their
// defaults, focus and paste reports off, SGR 0 with SGR 10 and explicit
// colours, the erase, the cursor home.
TEST(TerminalRenderer, FirstFlushResetsModesAndPenInItsFirstSequences) {
  const std::string takeOver =
      "\x1b[?25l\x1b[4l\x1b[?6l\x1b[r\x1b(B\x0f\x1b[?1004l\x1b[?2004l\x1b[0;10;37;40m\x1b[2J";
  CapturingWriter capture;
  TerminalRenderer renderer(capture, 25, 80);
  TextScreen screen(25, 80, &renderer);
  screen.clear();
  ASSERT_EQ(capture.writes.size(), 1u);
  EXPECT_EQ(capture.writes[0], takeOver);  // the hidden cursor is placed when something is drawn
  EXPECT_EQ(capture.endBytes, "\x1b[H\x1b[0m\x1b[?25h");
  screen.setColors(16, 0, Place::None);  // later changes send only what changed
  screen.writeText("A");
  EXPECT_EQ(capture.writes.back(), "\x1b[H\x1b[5;30mA");
  renderer.repaint();  // a repaint takes over again
  EXPECT_TRUE(capture.writes.back().starts_with(takeOver)) << testing::PrintToString(capture.writes.back());
}

// On a terminal that erases in its default colours, blanks are drawn as
// blanks; the renderer that trusts the erase shows the terminal's colours.
TEST(TerminalRenderer, WithoutColourEraseBlanksAreDrawn) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "erase trusted" : "blanks drawn");
    Rig rig(25, 25, 100, Kind{false, trusted});
    rig.screen.setColors(7, 1, Place::None);
    rig.screen.clear();
    rig.screen.setColors(0, 7, Place::None);
    rig.screen.writeText(Bytes(78, 'T'));
    rig.screen.endLine();
    rig.screen.setColors(7, 0, Place::None);
    rig.screen.clear();  // a second clear, as at the end of the editing
    rig.screen.placeCursor(8, 2, Place::None);
    rig.screen.writeText("Wieviel Gold ? (0-800000)");
    EXPECT_EQ(static_cast<bool>(terminalShows(rig, 25, 100)), !trusted);
    if (!trusted) {
      EXPECT_FALSE(std::regex_search(rig.writer.all, std::regex("\x1b\\[[0-9;]*K"))) << "no EL";
      EXPECT_EQ(rig.writer.all.find("\x1b[2J"), rig.writer.all.rfind("\x1b[2J"))
          << "ED only at the take-over";
    }
  }
}

// GNU screen told by its answer, where its variables do not reach: the grid
// is drawn again with its blanks, once.
TEST(TerminalRenderer, TheTerminalsTypeSwitchesToDrawnBlanksAndRepaints) {
  Rig rig(25, 25, 80, Kind{false, true});
  rig.renderer.sendWithNextWrite(kTerminalTypeRequests);
  rig.screen.clear();
  ASSERT_EQ(rig.writer.writes, 1);
  EXPECT_TRUE(rig.writer.all.ends_with("\x1b[>c\x1b[c")) << "the requests with the first frame";
  rig.screen.placeCursor(8, 2, Place::None);
  rig.screen.writeText("Wieviel Gold ? (0-800000)");
  rig.screen.setCursorVisible(true);
  EXPECT_FALSE(terminalShows(rig, 25, 80)) << "erased in the terminal's colours";
  EXPECT_EQ(rig.writer.all.find("\x1b[>c"), rig.writer.all.rfind("\x1b[>c")) << "asked once";

  rig.renderer.setTraits(terminalTraitsAfterAnswer(TerminalTraits{}, 83));
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  const int writes = rig.writer.writes;
  rig.renderer.setTraits(TerminalTraits{.erasesInColour = false});
  EXPECT_EQ(rig.writer.writes, writes) << "the same traits again: nothing to draw";
}

TEST(TerminalRenderer, TraitsAfterTheTerminalsAnswer) {
  struct Case {
    const char* name;
    bool guess;
    unsigned type;
    bool erasesInColour;
  };
  const Case cases[] = {
      {"GNU screen where STY does not reach", true, 83, false},
      {"tmux", true, 84, true},
      {"xterm", true, 41, true},
      {"VTE", true, 65, true},
      {"a terminal from a screen window keeps the guess", false, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminalTraitsAfterAnswer(TerminalTraits{.erasesInColour = c.guess}, c.type).erasesInColour,
              c.erasesInColour)
        << c.name;
}

TEST(TerminalRenderer, TraitsFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* term;
    const char* tmux;
    const char* sty;
    bool erasesInColour;
  };
  const char* const tmux = "/tmp/tmux-0/default,123,0";
  const char* const sty = "4242.pts-0.host";
  const Case cases[] = {
      {"xterm", "xterm-256color", nullptr, nullptr, true},
      {"Linux console", "linux", nullptr, nullptr, true},
      {"rxvt", "rxvt-unicode-256color", nullptr, nullptr, true},
      {"kitty, no bce in terminfo", "xterm-kitty", nullptr, nullptr, true},
      {"tmux with TERM=screen", "screen", tmux, nullptr, true},
      {"tmux with its own TERM", "tmux-256color", tmux, nullptr, true},
      {"no TERM", nullptr, nullptr, nullptr, true},
      {"GNU screen", "screen.xterm-256color", nullptr, sty, false},
      {"GNU screen, plain TERM", "screen", nullptr, sty, false},
      {"GNU screen over ssh or sudo: no STY", "screen-256color", nullptr, nullptr, false},
      {"tmux over ssh: told from screen by nothing", "screen", nullptr, nullptr, false},
      {"tmux and GNU screen nested", "screen", tmux, sty, false},
      {"a terminal started from a screen window", "xterm-256color", nullptr, sty, false},
      {"not screen's TERM", "screenplay", nullptr, nullptr, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminalTraits(c.term, c.tmux, c.sty).erasesInColour, c.erasesInColour) << c.name;
}

// Hands each present to the renderer and checks what the flush looked at: no
// more than the cells written since the last present plus a few per row
// written (a move written through instead, a row's blank tail found again).
class CostCheckingClient : public ScreenClient {
 public:
  static constexpr std::uint64_t kPerRow = 8;
  CostCheckingClient(TerminalRenderer& renderer, std::string name)
      : renderer_(renderer), name_(std::move(name)) {}
  void present(const TextScreen& screen) override {
    std::uint64_t written = 0;
    std::uint64_t rows = 0;
    for (int r = 1; r <= screen.rows(); ++r) {
      const ColumnSpan span = screen.changedColumns(r);
      if (span.empty()) continue;
      written += static_cast<std::uint64_t>(span.last - span.first + 1);
      ++rows;
    }
    const std::uint64_t before = renderer_.cellsExamined();
    renderer_.present(screen);
    const std::uint64_t examined = renderer_.cellsExamined() - before;
    EXPECT_LE(examined, written + kPerRow * rows)
        << name_ << ", present " << presents_ << ": " << written << " cells written in " << rows << " rows";
    ++presents_;
  }

 private:
  TerminalRenderer& renderer_;
  std::string name_;
  int presents_ = 0;
};

void writeAt(TextScreen& screen, int row, int column, BytesView text) {
  screen.placeCursor(row, column, Place::None);
  screen.writeText(text);
  screen.endLine();
}

// The editing screen as the editor draws it, up to the gold entry.
void drawEditingScreen(TextScreen& s) {
  s.clear();
  s.setColors(0, 7, Place::None);
  Bytes title = "   Kelvaris    Savedgame - Editor V1.1";
  title.resize(78, ' ');
  writeAt(s, 1, 1, title);
  s.setColors(7, 0, Place::None);
  writeAt(s, 4, 5, "Beschreibung:");
  writeAt(s, 6, 2, "Gold:               Holz:              \x99l:");
  s.setColors(3, 0, Place::None);
  writeAt(s, 4, 19, "Die Insel im Norden ");
  writeAt(s, 6, 8, "15000");
  writeAt(s, 6, 28, "2500");
  writeAt(s, 6, 45, "800");
  s.setColors(7, 0, Place::None);
  writeAt(s, 8, 2, "Wieviel Gold ? (0-800000)");
  writeAt(s, 9, 2, "Wieviel Holz ? (0-800000)");
  s.placeCursor(8, 28, Place::None);
  s.setCursorVisible(true);
}

// The line entry's erase of the last character.
void eraseOne(TextScreen& s) {
  s.stepCursorLeft();
  s.putBytes(" ");
  s.stepCursorLeft();
}

TEST(TerminalRenderer, AFlushExaminesTheWrittenCellsAndAFewPerRow) {
  struct Case {
    const char* name;
    std::function<void(TextScreen&)> operations;
  };
  const std::vector<Case> cases = {
      {"the editing screen", drawEditingScreen},
      {"keys, Backspace, Esc and Enter",
       [](TextScreen& s) {
         drawEditingScreen(s);
         s.putBytes("5");
         s.putBytes("0");
         eraseOne(s);
         s.putBytes("0");
         for (int i = 0; i < 2; ++i) eraseOne(s);
         s.setCursorVisible(false);
         s.endLine();
         s.placeCursor(9, 28, Place::None);
         s.setCursorVisible(true);
       }},
      {"lines of text with blanks",
       [](TextScreen& s) {
         s.clear();
         for (int i = 0; i < 12; ++i) {
           s.writeText("Syntax: KVSAVE x y      x = Offset (eine 3 stellige Zahl)");
           s.endLine();
           s.endLine();
         }
       }},
      {"the last column in a new colour, and a scroll",
       [](TextScreen& s) {
         s.clear();
         s.placeCursor(3, 10, Place::None);
         s.writeText("text");
         s.setColors(7, 1, Place::None);
         s.placeCursor(3, 80, Place::None);
         s.putBytes(" ");
         s.putBytes("x");
         s.placeCursor(25, 1, Place::None);
         s.endLine();
       }},
  };
  for (const Case& c : cases)
    for (const auto& [columns, kind] :
         {std::pair{80, kColourErase}, {60, kColourErase}, {80, kNoColourErase}}) {
      CapturingWriter capture;
      TerminalRenderer renderer(capture, 25, columns,
                                TerminalTraits{.erasesInColour = kind.rendererTrustsErase});
      CostCheckingClient client(renderer,
                                std::string(c.name) + " on " + std::to_string(columns) + " columns");
      TextScreen screen(25, 80, &client);
      c.operations(screen);
    }
}

// Each write of a short editing run, byte for byte: the first screen, a key
// and its erase, an Enter, text over earlier text (a gap written through where
// a move is no shorter), a row's tail erased, the closing clear.
TEST(TerminalRenderer, AnEditingRunsWritesByteForByte) {
  CapturingWriter capture;
  TerminalRenderer renderer(capture, 25, 80);
  TextScreen s(25, 80, &renderer);
  drawEditingScreen(s);
  s.putBytes("5");
  eraseOne(s);
  s.setCursorVisible(false);
  s.endLine();
  s.placeCursor(9, 28, Place::None);
  s.setCursorVisible(true);
  writeAt(s, 12, 2, "1    2 a\xc4z");
  writeAt(s, 12, 9, "x\xc4y");
  writeAt(s, 14, 2, Bytes(30, 'z'));
  s.setColors(7, 1, Place::None);
  writeAt(s, 14, 6, Bytes(75, ' '));
  s.setCursorVisible(false);
  s.clear();
  const std::vector<std::string> expected = {
      "\x1b[?25l\x1b[4l\x1b[?6l\x1b[r\x1b(B\x0f\x1b[?1004l\x1b[?2004l\x1b[0;10;37;40m\x1b[2J",
      "\x1b[H\x1b[30;47m   Kelvaris    Savedgame - Editor V1.1                                        ",
      "\x1b[4;5H\x1b[37;40mBeschreibung:",
      "\x1b[6;2HGold:\x1b[15CHolz:\x1b[14C\xc3\x96l:",
      "\x1b[4;19H\x1b[36mDie Insel im Norden ",
      "\x1b[6;8H15000",
      "\x1b[15C2500",
      "\x1b[13C800",
      "\x1b[8;2H\x1b[37mWieviel Gold ? (0-800000)",
      "\x1b[9;2HWieviel Holz ? (0-800000)",
      "\x1b[8;28H\x1b[?25h",
      "5",
      "\x1b[D",
      " ",
      "\x1b[D",
      "\x1b[?25l",
      "\x1b[9;28H\x1b[?25h",
      "\x1b[12;2H",
      "1    2 a\xe2\x94\x80z",
      "\x1b[13H",
      "\x1b[12;9H",
      "x\xe2\x94\x80y",
      "\x1b[13H",
      "\x1b[14;2H",
      "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
      "\x1b[15H",
      "\x1b[14;6H",
      "\x1b[44m\x1b[K\x1b[15H",
      "\x1b[16H",
      "\x1b[?25l",
      "\x1b[2J",
  };
  ASSERT_EQ(capture.writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(capture.writes[i], expected[i]) << "write " << i;
}

// The run's last frame brings the terminal to its end state in its own write,
// marked as the ending one; a frame after it all the same hides the cursor
// again in an ordinary write.
TEST(TerminalRenderer, TheLastFrameCarriesTheEndBytes) {
  Rig rig(25, 25, 80);
  drawEditingScreen(rig.screen);
  rig.screen.setCursorVisible(false);
  rig.renderer.endWithNextFlush();
  const int before = rig.writer.writes;
  rig.screen.placeCursor(20, 5, Place::None);  // nothing visible: nothing written, still to come
  EXPECT_EQ(rig.writer.writes, before);
  rig.screen.clear();
  ASSERT_EQ(rig.writer.writes, before + 1);
  EXPECT_EQ(rig.writer.endingWrites, 1);
  EXPECT_EQ(rig.writer.endBytes, "\x1b[H\x1b[0m\x1b[?25h");
  EXPECT_EQ(rig.writer.all.substr(rig.writer.all.size() - 17), "\x1b[2J" + rig.writer.endBytes);
  EXPECT_TRUE(rig.writer.endsInFirstColumn);
  EXPECT_TRUE(rig.terminal.cursorVisible);
  EXPECT_EQ(rig.terminal.cursor(), (std::pair{1, 1}));

  rig.screen.placeCursor(3, 4, Place::None);
  rig.screen.writeText("after the end");
  EXPECT_EQ(rig.writer.endingWrites, 1);
  EXPECT_TRUE(terminalShows(rig, 25, 80));  // the cursor hidden again, the colours set afresh
}

// A renderer that did not take every present of the screen looks at every
// cell the next time; one that took them all, at what was written.
TEST(TerminalRenderer, PresentsTakenByNobodyOrAnotherAreNotLost) {
  Rig rig(25, 25, 80);
  CapturingWriter capture;
  TerminalRenderer other(capture, 25, 80);
  rig.screen.clear();
  rig.screen.writeText("first");
  rig.screen.setClient(&other);
  rig.screen.placeCursor(2, 1, Place::None);
  rig.screen.writeText("to the other renderer");
  rig.screen.setClient(&rig.client);
  rig.screen.writeText(" and back");
  EXPECT_TRUE(terminalShows(rig, 25, 80));

  rig.screen.setClient(nullptr);
  rig.screen.placeCursor(3, 1, Place::None);
  rig.screen.writeText("to nobody");
  rig.renderer.present(rig.screen);
  EXPECT_TRUE(terminalShows(rig, 25, 80));
  rig.screen.writeText(", then again to nobody");
  rig.renderer.present(rig.screen);
  EXPECT_TRUE(terminalShows(rig, 25, 80));
}

// Random operations on the model, the terminal compared after every one of them.
void runRandomOperations(int terminalRows, int terminalColumns, unsigned seed, Kind kind = kColourErase) {
  Rig rig(25, terminalRows, terminalColumns, kind);
  std::mt19937 random(seed);
  auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  rig.screen.clear();
  for (int step = 0; step < 1500; ++step) {
    switch (pick(0, 9)) {
      case 0:
        if (pick(0, 5) == 0) rig.screen.clear();
        break;
      case 1:
        rig.screen.setColors(pick(0, 31), pick(0, 15), Place::None);
        break;
      case 2:
      case 3:
        rig.screen.placeCursor(pick(1, 25), pick(1, 80), Place::None);
        break;
      case 4:
      case 5: {
        Bytes b(static_cast<std::size_t>(pick(0, pick(0, 1) ? 6 : 120)), ' ');
        for (auto& ch : b) ch = static_cast<char>(pick(0, 3) ? pick(32, 126) : pick(0, 255));
        if (pick(0, 1))
          rig.screen.putBytes(b);
        else
          rig.screen.writeText(b);
        break;
      }
      case 6:
        rig.screen.endLine();
        break;
      case 7:
        rig.screen.setCursorVisible(pick(0, 1) == 1);
        break;
      case 8:
        rig.screen.stepCursorLeft();
        break;
      default:
        rig.screen.putBytes(Bytes(static_cast<std::size_t>(pick(1, 90)), ' '));
        break;
    }
    ASSERT_TRUE(terminalShows(rig, terminalRows, terminalColumns)) << "after step " << step;
  }
  expectNoForbiddenSequence(rig.writer.all);
}

TEST(TerminalRenderer, RandomOperationsKeepTheTerminalEqualToTheModel) {
  runRandomOperations(25, 80, 1);
  runRandomOperations(25, 132, 2);
  runRandomOperations(18, 57, 3);
  runRandomOperations(25, 80, 4, kNoColourErase);
  runRandomOperations(25, 132, 5, kNoColourErase);
}

}  // namespace
}  // namespace kvsave
