#include "console/line_entry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "number/number_text.hpp"

namespace kvsave {
namespace {

constexpr Key kEnter{13, 28};
constexpr Key kBackspace{8, 14};
constexpr Key kEsc{27, 1};
constexpr Key kLeft{0, 75};
constexpr Key kRight{0, 77};
constexpr Key kHome{0, 71};

Key character(char c) {
  // The scan code stays 0, so the tests also require that text is stored by its character alone.
  return {static_cast<std::uint8_t>(c), 0};
}

std::vector<Key> text(const std::string& s) {
  std::vector<Key> keys;
  for (char c : s) keys.push_back(character(c));
  return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hands out the given keys and notes where the cursor stood, and whether it
// was shown, each time the entry asked for one.
class FakeKeys : public KeySource {
 public:
  struct Seen {
    int row, column;
    bool wrapPending, visible;
  };
  FakeKeys(const TextScreen& screen, std::vector<Key> keys)
      : screen_(screen), keys_(keys.begin(), keys.end()) {}
  Key readKey() override {
    // Noted before the key is handed out, so seen[n] is the state after n keys have been handled.
    seen.push_back(
        {screen_.cursorRow(), screen_.cursorColumn(), screen_.wrapPending(), screen_.cursorVisible()});
    // An entry that misses its Enter would otherwise loop forever; the exception ends the test.
    if (keys_.empty()) throw std::logic_error("the entry asked for more keys than were typed");
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  std::vector<Seen> seen;

 private:
  // Must be the same screen that readLine draws on and must outlive this object, since only a
  // reference is kept.
  const TextScreen& screen_;
  std::deque<Key> keys_;
};

struct Entry {
  Bytes text;
  Extended number;
};

// Places the cursor, reads one line the way the editor does (no prompt, no
// question mark, line end after) and takes its number.
Entry enter(TextScreen& screen, int row, int column, const std::vector<Key>& keys, bool endLineAfter = true) {
  screen.placeCursor(row, column, Place::None);
  FakeKeys source(screen, keys);
  EntryBuffer buffer;
  readLine(screen, source, buffer, std::nullopt, false, endLineAfter);
  // readLine has to leave the position at the start, because the number is read from there.
  EXPECT_EQ(buffer.readPosition, 0u);
  const auto number = readEntryNumber(buffer.text, buffer.readPosition);
  return {buffer.text, number.value_or(-1)};
}

// The glyphs of columns [column, column + length) of a row.
std::string cells(const TextScreen& screen, int row, int column, int length) {
  Bytes bytes;
  for (int c = column; c < column + length; ++c)
    bytes.push_back(static_cast<char>(screen.cell(row, c).character));
  return bytes;
}

TEST(LineEntry, EnterAloneGivesAnEmptyLineAndZero) {
  TextScreen screen(25, 80);
  const std::string before = screen.toString();
  const Entry entry = enter(screen, 6, 20, {kEnter});
  EXPECT_EQ(entry.text, "");
  EXPECT_EQ(entry.number, 0);
  EXPECT_EQ(screen.toString(), before);
}

TEST(LineEntry, ShorterSecondEntryLeavesTheRestOfTheFirstVisible) {
  TextScreen screen(25, 80);
  EXPECT_EQ(enter(screen, 6, 20, text("-1") + std::vector{kEnter}).number, -1);
  const Entry second = enter(screen, 6, 20, text("5") + std::vector{kEnter});
  // The 5 overwrites only the minus sign at column 20. The old 1 stays visible beside it but is
  // not part of the new buffer, so the number is 5 and not 51.
  EXPECT_EQ(cells(screen, 6, 20, 3), "51 ");
  EXPECT_EQ(second.text, "5");
  EXPECT_EQ(second.number, 5);
}

TEST(LineEntry, BackspaceAndLeftArrowEraseTheLastByte) {
  for (const Key erase : {kBackspace, kLeft}) {
    TextScreen screen(25, 80);
    screen.setAttribute(0x1E);
    // Both digits are erased and the 3 lands in the first cell again, which leaves column 21 as
    // the blank that the second check looks at.
    const Entry entry =
        enter(screen, 6, 20, text("12") + std::vector{erase, erase} + text("3") + std::vector{kEnter});
    EXPECT_EQ(entry.text, "3");
    EXPECT_EQ(cells(screen, 6, 20, 2), "3 ");
    EXPECT_EQ(screen.cell(6, 21).attribute, 0x1E) << "the blank is in the current attribute";
  }
}

TEST(LineEntry, EscErasesEverythingBackToTheFieldStart) {
  TextScreen screen(25, 80);
  screen.placeCursor(6, 20, Place::None);
  FakeKeys source(screen, text("123") + std::vector{kEsc, kEnter});
  EntryBuffer buffer;
  readLine(screen, source, buffer, std::nullopt, false, true);
  EXPECT_EQ(buffer.text, "");
  EXPECT_EQ(cells(screen, 6, 20, 3), "   ");
  // Five requests were made: three digits, Esc and Enter. The last note, at index 4, therefore
  // shows the cursor just after Esc has done its work.
  ASSERT_EQ(source.seen.size(), 5u);
  EXPECT_EQ(source.seen[4].row, 6);
  EXPECT_EQ(source.seen[4].column, 20);
}

TEST(LineEntry, EraseWithAnEmptyBufferDoesNothing) {
  TextScreen screen(25, 80);
  screen.placeCursor(6, 10, Place::None);
  screen.putBytes("xyz");
  const std::string before = screen.toString();
  // The field starts on the y, with foreign text on both sides. An erase that went by the screen
  // instead of the buffer would wipe the x at column 10.
  const Entry entry = enter(screen, 6, 11, {kBackspace, kLeft, kEsc, kEnter}, false);
  EXPECT_EQ(entry.text, "");
  EXPECT_EQ(screen.toString(), before);
  EXPECT_EQ(screen.cursorColumn(), 11);
}

TEST(LineEntry, KeysOutsideTheCharacterSetAreStoredAsByteZero) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    Bytes text;
    Extended number;
  };
  // A key without a character puts a NUL into the text, and the number ends there: a leading NUL
  // gives 0 and "12", NUL, "3" gives 12. Tab and LF are stored too but are skipped as blanks
  // before the digits.
  const Case cases[] = {
      {"Home, then 123", std::vector{kHome} + text("123") + std::vector{kEnter}, Bytes(1, '\0') + "123", 0},
      {"12, Right, 3", text("12") + std::vector{kRight} + text("3") + std::vector{kEnter},
       "12" + Bytes(1, '\0') + "3", 12},
      {"Tab before the digits", std::vector{Key{9, 15}} + text("5") + std::vector{kEnter}, "\t5", 5},
      {"Ctrl+J is stored, and passed over as a blank",
       std::vector{Key{10, 36}} + text("7") + std::vector{kEnter}, "\n7", 7},
  };
  for (const Case& c : cases) {
    TextScreen screen(25, 80);
    const Entry entry = enter(screen, 6, 20, c.keys);
    EXPECT_EQ(entry.text, c.text) << c.name;
    EXPECT_EQ(entry.number, c.number) << c.name;
    EXPECT_EQ(cells(screen, 6, 20, static_cast<int>(c.text.size())), c.text)
        << c.name << ": each byte as its glyph";
  }
}

TEST(LineEntry, The256thCharacterIsDroppedAndBackspaceRemovesThe255th) {
  TextScreen screen(25, 80);
  screen.placeCursor(1, 1, Place::None);
  FakeKeys source(screen, text(std::string(255, 'x')) + text("y") + std::vector{kBackspace, kEnter});
  EntryBuffer buffer;
  readLine(screen, source, buffer, std::nullopt, false, false);
  EXPECT_EQ(buffer.text, std::string(254, 'x'));
  // 255 cells are rows 1 to 3 and 15 columns of row 4; the 256th moved nothing.
  EXPECT_EQ(source.seen[256].row, 4);
  EXPECT_EQ(source.seen[256].column, 16);
  EXPECT_EQ(cells(screen, 4, 14, 3), "x  ");
  EXPECT_EQ(screen.cursorColumn(), 15);
}

TEST(LineEntry, EchoWrapsIntoTheNextRowAndEraseWalksBack) {
  TextScreen screen(25, 80);
  // The a lands in column 79, b in column 80 and c in column 1 of row 4. The first Backspace
  // clears c in row 4, and the second has to cross back to column 80 of row 3.
  const Entry entry = enter(screen, 3, 79, text("abc") + std::vector{kBackspace, kBackspace, kEnter}, false);
  EXPECT_EQ(entry.text, "a");
  EXPECT_EQ(cells(screen, 3, 79, 2), "a ");
  EXPECT_EQ(screen.cell(4, 1).character, ' ');
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 80);
}

TEST(LineEntry, EraseOnTheBottomRowWithAWrapPendingScrollsNothing) {
  TextScreen screen(3, 4);
  screen.placeCursor(1, 1, Place::None);
  screen.putBytes("top");
  // "ab" ends in the bottom-right cell: the wrap waits. Erasing "b" takes the
  // cell back without scrolling; "cd" then scrolls once, and erasing "d" and
  // "c" walks from column 1 into the row above.
  FakeKeys source(screen, text("ab") + std::vector{kBackspace} + text("cd") +
                              std::vector{kBackspace, kBackspace, kEnter});
  screen.placeCursor(3, 3, Place::None);
  EntryBuffer buffer;
  readLine(screen, source, buffer, std::nullopt, false, false);
  // The d forced the one scroll, which moved the a from row 3 to row 2 and pushed "top" off the
  // grid. A scroll while erasing would have moved the a once more.
  EXPECT_EQ(buffer.text, "a");
  EXPECT_TRUE(source.seen[2].wrapPending);
  EXPECT_FALSE(source.seen[3].wrapPending);
  EXPECT_EQ(source.seen[3].column, 4);
  EXPECT_EQ(screen.toString(), "    \n  a \n    \n");
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 4);
}

TEST(LineEntry, EraseStopsAtRowOneColumnOneAndKeepsTheRest) {
  // On a 2 x 3 grid "abcdefgh" typed from row 2 scrolls "abc" away; Esc walks
  // back to row 1, column 1 and cannot take "abc" from there.
  TextScreen screen(2, 3);
  const Entry entry = enter(screen, 2, 1, text("abcdefgh") + std::vector{kEsc, kEnter}, false);
  // The d scrolls "abc" to row 1 and the g scrolls it off, leaving "def" above "gh". Esc takes
  // back h, g, f, e and d, five bytes, and then stands at row 1, column 1 with three bytes still
  // in the buffer.
  EXPECT_EQ(entry.text, "abc");
  EXPECT_EQ(screen.toString(), "   \n   \n");
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(LineEntry, LineEndAfterTheEntry) {
  struct Case {
    const char* name;
    int rows, row, column;
    const char* typed;
    int endRow;
    const char* frame;  // only checked when given
  };
  // Text that ends in the last column leaves a wrap pending, and the line end comes on top of it.
  // In the second case the wrap leads from row 1 to row 2 and the line end to row 3; on the bottom
  // row the same two steps become two scrolls.
  const Case cases[] = {
      {"short text", 4, 2, 2, "ab", 3, nullptr},
      {"text ending in the last column", 4, 1, 3, "ab", 3, nullptr},
      {"text ending in the bottom-right cell scrolls twice", 3, 3, 3, "ab", 3, "  ab\n    \n    \n"},
  };
  for (const Case& c : cases) {
    TextScreen screen(c.rows, 4);
    enter(screen, c.row, c.column, text(c.typed) + std::vector{kEnter});
    EXPECT_EQ(screen.cursorRow(), c.endRow) << c.name;
    EXPECT_EQ(screen.cursorColumn(), 1) << c.name;
    EXPECT_FALSE(screen.wrapPending()) << c.name;
    if (c.frame != nullptr) {
      EXPECT_EQ(screen.toString(), c.frame) << c.name;
    }
  }
}

TEST(LineEntry, CursorIsShownOnlyWhileKeysAreAwaited) {
  TextScreen screen(25, 80);
  screen.placeCursor(2, 5, Place::None);
  FakeKeys source(screen, text("7") + std::vector{kEnter});
  EntryBuffer buffer;
  // Leftovers of an earlier entry, which readLine must discard along with the old read position.
  buffer.text = "old";
  buffer.readPosition = 2;
  // The question mark argument adds "? " to the prompt, so "Wert? " fills columns 5 to 10 and the
  // typed 7 goes into column 11.
  readLine(screen, source, buffer, BytesView("Wert"), true, false);
  EXPECT_EQ(cells(screen, 2, 5, 7), "Wert? 7");
  ASSERT_EQ(source.seen.size(), 2u);
  EXPECT_TRUE(source.seen[0].visible);
  EXPECT_EQ(source.seen[0].column, 11) << "the cursor shows at the entry position, after the prompt";
  EXPECT_FALSE(screen.cursorVisible());
  EXPECT_EQ(buffer.text, "7");
  EXPECT_EQ(buffer.readPosition, 0u);
  EXPECT_EQ(screen.cursorColumn(), 12) << "Enter is not shown";
}

}  // namespace
}  // namespace kvsave
