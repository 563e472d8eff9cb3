#include "console/text_screen.hpp"

#include <gtest/gtest.h>

#include "number/numeric_fault.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

// A small grid shows wrapping and scrolling in whole frames.
std::string frame(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* row : rows) out += std::string(row) + "\n";
  return out;
}

struct CountingClient : ScreenClient {
  int presents = 0;
  void present(const TextScreen&) override { ++presents; }
};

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
  EXPECT_EQ(screen.cell(1, 79), (ScreenCell{32, 7}));
  EXPECT_EQ(screen.cell(1, 80), (ScreenCell{32, 7}));
}

TEST(TextScreen, FitRuleMovesATextThatFitsARowToTheNextRow) {
  TextScreen fitted(4, 8);
  fitted.placeCursor(1, 6, Place::None);
  fitted.writeText("abcde");
  EXPECT_EQ(fitted.toString(), frame({"        ", "abcde   ", "        ", "        "}));

  TextScreen put(4, 8);
  put.placeCursor(1, 6, Place::None);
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

  TextScreen moved = screen;
  moved.placeCursor(1, 1, Place::None);  // drops the pending scroll
  EXPECT_EQ(moved.toString(), frame({"top ", "    ", "   x"}));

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
  screen.putBytes("d");
  EXPECT_EQ(screen.toString(), frame({"abc", "d  "}));
  EXPECT_FALSE(screen.wrapPending());
  // More bytes than fit scroll as they go.
  screen.placeCursor(2, 1, Place::None);
  screen.putBytes("1234567");
  EXPECT_EQ(screen.toString(), frame({"456", "7  "}));
}

TEST(TextScreen, EndLineOnTheBottomRowScrollsInTheCurrentAttribute) {
  TextScreen screen(2, 3);
  screen.putBytes("ab");
  screen.setColors(0, 7, Place::None);
  screen.placeCursor(2, 1, Place::None);
  screen.endLine();
  EXPECT_EQ(screen.toString(), frame({"   ", "   "}));
  EXPECT_EQ(screen.cell(2, 1).attribute, 0x70);
  EXPECT_EQ(screen.cell(1, 1).attribute, 7);
}

TEST(TextScreen, TextEndingInTheLastColumnThenEndLineMovesTwoRows) {
  TextScreen screen(5, 4);
  screen.writeText("abcd");
  screen.endLine();
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, ControlBytesAreGlyphs) {
  TextScreen screen(2, 10);
  screen.putBytes("\x07\x08\x09\x0A\x0D");
  EXPECT_EQ(screen.cursorColumn(), 6);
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
  screen.putBytes(Bytes(80, '#'));
  screen.placeCursor(1, 8, Place::None);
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
  EXPECT_EQ(client.presents, 5);
}

}  // namespace
}  // namespace kvsave
