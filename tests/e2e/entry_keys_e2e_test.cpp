// The line-entry keys as a terminal sends them (xterm and VTE byte strings),
// typed into the gold entry of a real run: what the field shows, where the
// cursor stands, and what the entry writes into the savegame.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"

namespace kvsave::test {
namespace {

const std::string kEsc = "\x1b";
const std::string kUmlautA = "\xc3\xa4";  // a UTF-8 terminal's ä
const Bytes kZero(1, '\0');

struct KeyCase {
  const char* name;
  // Typed in turn; after an Esc alone the next bytes wait, so that the Esc
  // is not taken as the start of a sequence.
  std::vector<std::string> keys;
  Bytes field;  // what the gold field shows, as code page 437 bytes
  int entered;  // bytes in the entry: the cursor stands that far from the field start
  std::optional<std::uint32_t> gold;
  std::string firstGlyph = "";  // when set: the glyph in the field's first cell, as UTF-8
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

void typeKeys(PtySession& session, const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    ASSERT_TRUE(session.type(k));
    if (k == kEsc) session.pumpFor(Millis(150));
  }
}

class EntryKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EntryKeyTest, EditsTheFieldAsOnTheScreenModel) {
  const KeyCase& c = GetParam();
  EditingRun run(makeSavegame());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  typeKeys(session, c.keys);
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, c.field);
  ASSERT_TRUE(waitForScreen(session, model, kGoldEntry.row, kGoldEntry.column + c.entered));
  if (!c.firstGlyph.empty()) {
    EXPECT_EQ(session.cell(kGoldEntry.row, kGoldEntry.column).text, c.firstGlyph);
  }
  ASSERT_TRUE(session.type("\r\r\r"));
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  expectClearedScreen(session);
  Bytes wanted = c.gold ? withAmount(run.before(), kGoldBase, *c.gold) : run.before();
  EXPECT_TRUE(sameBytes(run.file(), wanted));
  if (!c.gold) {
    EXPECT_TRUE(run.modificationTimeUnchanged());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EntryKeyTest,
    ::testing::Values(
        // 12, two erasures, 3: the buffer holds 3 alone, a blank where the 2 was.
        KeyCase{"backspace", {"12\x7f\x7f", "3"}, "3 ", 1, 3},
        KeyCase{"ctrl_h", {"12\x08\x08", "3"}, "3 ", 1, 3},
        KeyCase{"left_arrow", {"12\x1b[D\x1b[D", "3"}, "3 ", 1, 3},
        KeyCase{"left_arrow_application_mode", {"12\x1bOD\x1bOD", "3"}, "3 ", 1, 3},
        // Nothing to erase: the cursor stays at the field start.
        KeyCase{"erasing_an_empty_entry", {"\x7f\x08\x1b[D", "5"}, "5", 1, 5},
        KeyCase{"esc_erases_the_entry", {"123", kEsc}, "   ", 0, std::nullopt},
        KeyCase{"esc_then_new_digits", {"123", kEsc, "45"}, "45 ", 2, 45},
        // Keys outside the character set are byte 0: a blank cell, and the
        // number ends there.
        KeyCase{"home_then_digits", {"\x1b[H", "123"}, kZero + "123", 4, std::nullopt},
        KeyCase{"home_tilde_then_digits", {"\x1b[1~", "123"}, kZero + "123", 4, std::nullopt},
        KeyCase{"right_arrow", {"12", "\x1b[C", "3"}, "12" + kZero + "3", 4, 12},
        KeyCase{"right_arrow_application_mode", {"12", "\x1bOC", "3"}, "12" + kZero + "3", 4, 12},
        KeyCase{"delete", {"12", "\x1b[3~", "3"}, "12" + kZero + "3", 4, 12},
        KeyCase{"f1", {"12", "\x1bOP", "3"}, "12" + kZero + "3", 4, 12},
        // Alt+5 as ESC 5 in one read is one key outside the character set,
        // not Esc and a 5.
        KeyCase{"alt_5", {"12" + kEsc + "5"}, "12" + kZero, 3, 12},
        // Tab shows its glyph and is passed over as a blank.
        KeyCase{"tab_before_digits", {"\t5"}, "\t5", 2, 5, "\u25cb"},
        KeyCase{"umlaut_after_digits", {"7", kUmlautA}, "7\x84", 2, 7},
        KeyCase{"umlaut_before_digits", {kUmlautA, "7"}, "\x84" + Bytes("7"), 2, std::nullopt, "\u00e4"}),
    [](const auto& info) { return std::string(info.param.name); });

// From column 28 the 54th byte lands in column 1 of the next row, over the
// lumber prompt's row; erasing walks back over the line break.
TEST(EntryWrap, TypingPastTheLastColumnWrapsAndBackspaceWalksBack) {
  EditingRun run(makeSavegame());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  const std::string zeros(53, '0');  // columns 28 to 80
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, zeros + "45");
  ASSERT_TRUE(session.type(zeros + "45"));
  ASSERT_TRUE(waitForScreen(session, model, 9, 3));

  model.put(8, 80, " ");
  model.put(9, 1, "  ");  // the prompt's W is gone
  ASSERT_TRUE(session.type("\x7f\x7f\x7f"));
  ASSERT_TRUE(waitForScreen(session, model, 8, 80));

  model.put(8, 80, "7");
  ASSERT_TRUE(session.type("7"));
  ASSERT_TRUE(waitForScreen(session, model, 9, 1));
  ASSERT_TRUE(session.type("\r"));
  ASSERT_TRUE(waitForScreen(session, model, kLumberEntry.row, kLumberEntry.column));
  ASSERT_TRUE(session.type("\r\r"));
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  expectClearedScreen(session);
  EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 7)));
}

}  // namespace
}  // namespace kvsave::test
