#include "console/text_screen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "number/numeric_fault.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

// A small grid shows wrapping and scrolling in whole frames.
std::string frame(std::initializer_list<const char*> rows) {
  // Each row ends in a newline, the last one too, and must be padded with blanks to the full width
  // of the grid.
  std::string out;
  for (const char* row : rows) out += std::string(row) + "\n";
  return out;
}

struct CountingClient : ScreenClient {
  int presents = 0;
  void present(const TextScreen&) override { ++presents; }
};

// Notes at each present the columns written since the last present it took,
// as "row:first-last" for each row written, and the presents' numbers.
struct RecordingClient : ScreenClient {
  std::vector<std::string> written;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> numbers;  // changes since, present
  void present(const TextScreen& screen) override {
    std::string rows;
    for (int r = 1; r <= screen.rows(); ++r) {
      const ColumnSpan span = screen.changedColumns(r);
      if (span.empty()) continue;
      if (!rows.empty()) rows += ' ';
      rows += std::to_string(r) + ':' + std::to_string(span.first) + '-' + std::to_string(span.last);
    }
    written.push_back(rows);
    numbers.emplace_back(screen.changesSincePresent(), screen.presentNumber());
  }
};

// Gives 0 when nothing is thrown, so a wrongly accepted argument fails the comparison with 5.
// Other exception types pass through to the test.
int errorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.code();
  }
  return 0;
}

TEST(TextScreen, ClearAfterSetColorsGivesLightGreyBlanksAndHomesTheCursor) {
  TextScreen screen(25, 80);
  // The cursor leaves the top left first, otherwise the homing done by clear() would not show.
  screen.placeCursor(10, 10, Place::None);
  screen.setColors(0, 7, Place::None);
  screen.clear();
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(screen.cell(row, column), (ScreenCell{32, 0x70}));
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, SetColorsBuildsTheAttribute) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The low four bits of the foreground stay in place, its bit 16 becomes bit 128, and the low
  // three bits of the background move up by four. So 7 on 9 gives 7 + (1 << 4) = 23, and 15 on 8
  // gives 0x0F because 8 loses its only bit.
  for (const auto& c : {Case{0, 7, 112}, Case{7, 0, 7}, Case{3, 0, 3}, Case{16, 0, 128}, Case{7, 9, 23},
                        Case{31, 15, 0xFF}, Case{15, 8, 0x0F}}) {
    TextScreen screen(25, 80);
    screen.setColors(c.foreground, c.background, Place::None);
    EXPECT_EQ(screen.attribute(), c.attribute) << c.foreground << "," << c.background;
  }
}

TEST(TextScreen, RefusesArgumentsOutOfRangeWithFive) {
  TextScreen screen(25, 80);
  EXPECT_EQ(errorCode([&] { screen.setColors(32, 0, Place::None); }), 5);
  EXPECT_EQ(errorCode([&] { screen.setColors(-1, 0, Place::None); }), 5);
  EXPECT_EQ(errorCode([&] { screen.setColors(0, 16, Place::None); }), 5);
  EXPECT_EQ(errorCode([&] { screen.setColors(0, -1, Place::None); }), 5);
  screen.placeCursor(3, 4, Place::None);
  for (std::pair<int, int> at : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}})
    EXPECT_EQ(errorCode([&] { screen.placeCursor(at.first, at.second, Place{7}); }), 5);
  EXPECT_EQ(screen.cursorRow(), 3);  // a refused move leaves the cursor
  EXPECT_EQ(screen.cursorColumn(), 4);
  try {
    screen.placeCursor(0, 0, Place{7});
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.place(), Place{7});
  }
}

TEST(TextScreen, SeventyEightCharactersLeaveTheLastTwoColumnsAlone) {
  TextScreen screen(25, 80);
  screen.setColors(0, 7, Place::None);
  screen.writeText(Bytes(78, 'x'));
  EXPECT_EQ(screen.cell(1, 78).attribute, 0x70);
  // The colour change reaches only cells written after it, so these two keep the attribute they
  // were made with.
  EXPECT_EQ(screen.cell(1, 79), (ScreenCell{32, 7}));
  EXPECT_EQ(screen.cell(1, 80), (ScreenCell{32, 7}));
}

TEST(TextScreen, FitRuleMovesATextThatFitsARowToTheNextRow) {
  TextScreen fitted(4, 8);
  fitted.placeCursor(1, 6, Place::None);
  // Three cells are left from column 6, too few for five characters, but a row of eight can hold
  // them, so the whole text starts on row 2.
  fitted.writeText("abcde");
  EXPECT_EQ(fitted.toString(), frame({"        ", "abcde   ", "        ", "        "}));

  TextScreen put(4, 8);
  put.placeCursor(1, 6, Place::None);
  // putBytes has no fit rule: the same text from the same place is split after three characters.
  put.putBytes("abcde");
  EXPECT_EQ(put.toString(), frame({"     abc", "de      ", "        ", "        "}));

  TextScreen longer(4, 8);  // longer than a row: put from the cursor, wrapping
  longer.placeCursor(1, 3, Place::None);
  longer.writeText("0123456789");
  EXPECT_EQ(longer.toString(), frame({"  012345", "6789    ", "        ", "        "}));
}

TEST(TextScreen, BottomRightCellSetsAPendingWrapInsteadOfScrolling) {
  TextScreen screen(3, 4);
  screen.placeCursor(1, 1, Place::None);
  screen.putBytes("top");
  screen.placeCursor(3, 4, Place::None);
  screen.putBytes("x");
  EXPECT_EQ(screen.toString(), frame({"top ", "    ", "   x"}));
  EXPECT_TRUE(screen.wrapPending());
  EXPECT_EQ(screen.shownCursorColumn(), 1);

  // A copy lets both ways out of the pending state, a cursor move and a line end, start from the
  // same screen.
  TextScreen moved = screen;
  moved.placeCursor(1, 1, Place::None);  // drops the pending scroll
  EXPECT_EQ(moved.toString(), frame({"top ", "    ", "   x"}));

  // The first scroll lifts the x from row 3 to row 2 and pushes "top" out, the second lifts it to
  // row 1.
  screen.endLine();  // the pending scroll, then the line end's own
  EXPECT_EQ(screen.toString(), frame({"   x", "    ", "    "}));
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, PendingWrapScrollsBeforeTheNextBytes) {
  TextScreen screen(2, 3);
  screen.placeCursor(2, 1, Place::None);
  screen.putBytes("abc");
  EXPECT_TRUE(screen.wrapPending());
  screen.putBytes("");  // nothing happens at all
  EXPECT_TRUE(screen.wrapPending());
  // The waiting scroll runs first and carries "abc" up to row 1, then the d lands on the emptied
  // bottom row.
  screen.putBytes("d");
  EXPECT_EQ(screen.toString(), frame({"abc", "d  "}));
  EXPECT_FALSE(screen.wrapPending());
  // More bytes than fit scroll as they go.
  screen.placeCursor(2, 1, Place::None);
  // Rows of three fill as 123, 456 and 7 with a scroll between them, so 123 has left the two-row
  // grid at the end.
  screen.putBytes("1234567");
  EXPECT_EQ(screen.toString(), frame({"456", "7  "}));
}

TEST(TextScreen, EndLineOnTheBottomRowScrollsInTheCurrentAttribute) {
  TextScreen screen(2, 3);
  screen.putBytes("ab");
  screen.setColors(0, 7, Place::None);
  screen.placeCursor(2, 1, Place::None);
  // Only the row that the scroll brings in takes the new colours. The old row 2 moves up with its
  // attribute 7.
  screen.endLine();
  EXPECT_EQ(screen.toString(), frame({"   ", "   "}));
  EXPECT_EQ(screen.cell(2, 1).attribute, 0x70);
  EXPECT_EQ(screen.cell(1, 1).attribute, 7);
}

TEST(TextScreen, TextEndingInTheLastColumnThenEndLineMovesTwoRows) {
  TextScreen screen(5, 4);
  // Filling the fourth column already wraps the cursor to row 2, so the line end goes on from
  // there to row 3.
  screen.writeText("abcd");
  screen.endLine();
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, ControlBytesAreGlyphs) {
  TextScreen screen(2, 10);
  screen.putBytes("\x07\x08\x09\x0A\x0D");
  EXPECT_EQ(screen.cursorColumn(), 6);
  // Each of the five glyphs takes three bytes in UTF-8, hence the 15 bytes compared for five
  // cells.
  EXPECT_EQ(screen.toString().substr(0, 15), "\xE2\x80\xA2\xE2\x97\x98\xE2\x97\x8B\xE2\x97\x99\xE2\x99\xAA");
}

TEST(TextScreen, EmptyTextAndEndLineOnlyMovesToTheNextRow) {
  TextScreen screen(3, 5);
  screen.placeCursor(1, 3, Place::None);
  screen.writeText("");
  screen.endLine();
  EXPECT_EQ(screen.toString(), frame({"     ", "     ", "     "}));
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, WriteNumberPutsSignDigitsAndBlank) {
  TextScreen screen(25, 80);
  // The filler shows which cells a number overwrites, blanks included.
  screen.putBytes(Bytes(80, '#'));
  screen.placeCursor(1, 8, Place::None);
  // A blank for the sign, four digits and a closing blank fill columns 8 to 13, which leaves the
  // cursor at 14.
  screen.writeNumber(1500, Place::None);
  EXPECT_EQ(screen.toString().substr(0, 16), "####### 1500 ###");
  EXPECT_EQ(screen.cursorColumn(), 14);
  screen.placeCursor(1, 1, Place::None);
  screen.writeNumber(0, Place::None);
  EXPECT_EQ(screen.toString().substr(0, 4), " 0 #");
}

TEST(TextScreen, WriteNumberRaisesTheRecordedFaultAndWritesNothing) {
  TextScreen screen(25, 80);
  PendingNumericFault::clear();
  PendingNumericFault::record(6);
  try {
    screen.writeNumber(5, Place{15});
    FAIL() << "no RuntimeError";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), 6);
    EXPECT_EQ(error.place(), Place{15});
  }
  EXPECT_EQ(screen.cell(1, 2).character, 32);
  PendingNumericFault::clear();
}

TEST(TextScreen, StepCursorLeftWalksBackOverLineBreaks) {
  TextScreen screen(3, 4);
  screen.placeCursor(2, 1, Place::None);
  screen.stepCursorLeft();
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 4);
  screen.placeCursor(1, 1, Place::None);
  // At the top left there is no earlier cell, so the cursor stays.
  screen.stepCursorLeft();
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  screen.placeCursor(3, 4, Place::None);
  screen.putBytes("x");
  screen.stepCursorLeft();  // a pending wrap: back to the last column of the bottom row itself
  EXPECT_FALSE(screen.wrapPending());
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 4);
}

TEST(TextScreen, TellsTheClientAfterEveryVisibleChange) {
  CountingClient client;
  TextScreen screen(25, 80, &client);
  screen.clear();
  screen.setColors(1, 2, Place::None);  // changes nothing that shows
  screen.placeCursor(2, 2, Place::None);
  screen.writeText("abc");
  screen.endLine();
  screen.putBytes("");
  screen.setCursorVisible(true);
  // The five are clear, placeCursor, writeText, endLine and setCursorVisible. The colour change
  // and the empty putBytes add none.
  EXPECT_EQ(client.presents, 5);
}

TEST(TextScreen, RecordsTheColumnsEachOperationWrote) {
  struct Case {
    const char* name;
    std::function<void(TextScreen&)> operation;
    const char* written;  // what the last present of the operation tells
  };
  const std::vector<Case> cases = {
      {"a cursor move", [](TextScreen& s) { s.placeCursor(3, 2, Place::None); }, ""},
      {"bytes within a row", [](TextScreen& s) { s.putBytes("abc"); }, "2:3-5"},
      {"bytes wrapping to the next row", [](TextScreen& s) { s.putBytes("abcdefghij"); }, "2:3-8 3:1-4"},
      {"a blank over a letter",
       [](TextScreen& s) {
         s.putBytes("ab");
         s.stepCursorLeft();
         s.putBytes(" ");
       },
       "2:4-4"},
      {"a text moved to the next row",
       [](TextScreen& s) {
         s.placeCursor(2, 7, Place::None);
         s.writeText("abc");
       },
       "3:1-3"},
      {"a scroll",
       [](TextScreen& s) {
         s.placeCursor(4, 8, Place::None);
         s.putBytes("ab");
       },
       "1:1-8 2:1-8 3:1-8 4:1-8"},
      {"a clear", [](TextScreen& s) { s.clear(); }, "1:1-8 2:1-8 3:1-8 4:1-8"},
      {"a colour change",
       [](TextScreen& s) {
         s.setColors(1, 2, Place::None);
         s.setCursorVisible(true);
       },
       ""},
  };
  for (const Case& c : cases) {
    RecordingClient client;
    TextScreen screen(4, 8, &client);
    screen.placeCursor(2, 3, Place::None);  // the first present tells every cell
    ASSERT_EQ(client.written.back(), "1:1-8 2:1-8 3:1-8 4:1-8");
    c.operation(screen);
    EXPECT_EQ(client.written.back(), c.written) << c.name;
  }
}

// A present nobody takes keeps what was written for the next one taken; the
// numbers say which present the record counts from.
TEST(TextScreen, TheRecordGrowsUntilAClientTakesIt) {
  RecordingClient client;
  TextScreen screen(4, 8, &client);
  screen.clear();
  screen.putBytes("ab");
  screen.setClient(nullptr);
  screen.placeCursor(3, 2, Place::None);
  screen.putBytes("x");
  screen.setClient(&client);
  screen.setCursorVisible(true);
  ASSERT_EQ(client.written.size(), 3u);
  EXPECT_EQ(client.written[2], "3:2-2");  // row 1 went to the client with the present before
  EXPECT_EQ(client.numbers[0].first, 0u);
  EXPECT_EQ(client.numbers[1].first, client.numbers[0].second);
  // The two presents without a client do not count.
  EXPECT_EQ(client.numbers[2].first, client.numbers[1].second);
  EXPECT_GT(client.numbers[2].second, client.numbers[1].second + 2);
}

}  // namespace
}  // namespace kvsave
