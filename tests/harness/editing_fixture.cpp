/*
 * Builds savegames with known amounts, models the screen expected for them, and runs the program
 * on such a file in a pty. The model and the session's terminal are compared cell by cell in DOS
 * colour numbers, either once or again and again while waiting. A run writes its savegame when it
 * is constructed, takes changes to its options until start, and has a session only from then on.
 * Afterwards the file's bytes and modification time tell whether the program wrote to it.
 */
#include "harness/editing_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "app/editor.hpp"
#include "harness/test_paths.hpp"
#include "support/cp437.hpp"

namespace kvsave::test {

// --- synthetic savegames -----------------------------------------------------

Bytes amountBytes(std::uint32_t amount) {
  // 1500 is 0x0005DC and becomes DC 05 00. Bits above the 24th are dropped, so 16777216 would give
  // three zero bytes.
  return {static_cast<char>(amount & 0xFF), static_cast<char>((amount >> 8) & 0xFF),
          static_cast<char>((amount >> 16) & 0xFF)};
}

Bytes withBytes(Bytes bytes, std::size_t position, BytesView replacement) {
  // replace throws when position lies past the end, so the string grows first. Three bytes put at
  // 6 into a string of 4 give 9 bytes, with zeros at 4 and 5.
  if (bytes.size() < position + replacement.size()) bytes.resize(position + replacement.size(), '\0');
  bytes.replace(position, replacement.size(), replacement);
  return bytes;
}

Bytes withAmount(Bytes bytes, std::size_t position, std::uint32_t amount) {
  return withBytes(std::move(bytes), position, amountBytes(amount));
}

Bytes savegameFiller(std::size_t size, BytesView description) {
  // Filler that differs from byte to byte, so that a field read one byte off
  // shows another amount.
  Bytes bytes(size, '\0');
  // Neighbours differ by 151 modulo 251 and so are never equal: the bytes begin 17, 168, 68. The
  // pattern repeats after 251 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 151 + 17) % 251);
  bytes = withBytes(bytes, 0, description);
  // A description longer than size has made the string grow; this cuts it back.
  bytes.resize(size);
  return bytes;
}

Bytes makeSavegame(std::size_t size, BytesView description, Amounts amounts, int levelOffset) {
  // The sum is signed so that a negative offset moves the fields down: 504 with -8 gives 496. The
  // result must not fall below 0, as it becomes an unsigned position.
  auto at = [&](std::size_t base) { return static_cast<std::size_t>(static_cast<long>(base) + levelOffset); };
  // The amounts go into a buffer of 704 bytes and the cut to size comes last. Cutting first would
  // let withAmount grow a short savegame again. With offset 0, a size of 505 keeps just the first
  // of the three gold bytes.
  Bytes bytes = savegameFiller(kSavegameSize + 64, description);
  bytes = withAmount(bytes, at(kGoldBase), amounts.gold);
  bytes = withAmount(bytes, at(kLumberBase), amounts.lumber);
  bytes = withAmount(bytes, at(kOilBase), amounts.oil);
  bytes.resize(size);
  return bytes;
}

::testing::AssertionResult sameBytes(const Bytes& file, const Bytes& wanted) {
  if (file == wanted) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << "the file has " << file.size() << " bytes, wanted " << wanted.size() << std::hex;
  int shown = 0;
  // Running to the longer size makes missing and surplus bytes count as differences. A byte past
  // the end reads as "none", which can equal no number.
  for (std::size_t i = 0; i < std::max(file.size(), wanted.size()) && shown < 12; ++i) {
    auto byteAt = [i](const Bytes& bytes) {
      return i < bytes.size() ? std::to_string(static_cast<unsigned char>(bytes[i])) : std::string("none");
    };
    if (byteAt(file) == byteAt(wanted)) continue;
    out << "\n  byte " << std::dec << i << ": " << byteAt(file) << ", wanted " << byteAt(wanted);
    ++shown;
  }
  return ::testing::AssertionFailure() << out.str();
}

// --- the screen --------------------------------------------------------------

ScreenModel::ScreenModel(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

void ScreenModel::put(int row, int column, BytesView cp437, int foreground, int background) {
  for (char byte : cp437) {
    // The wrap is checked before a byte is placed, so text that ends in the last column does not
    // touch the next row. Bytes that would fall below the last row are dropped.
    if (column > columns_) {
      ++row;
      column = 1;
    }
    if (row > rows_) break;
    // Rows and columns count from 1 and the cells lie row after row: row 6, column 8 of an
    // 80-column screen is index 5 * 80 + 7 = 407.
    ModelCell& cell = cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
    cell.text = std::string(cp437::glyphUtf8(static_cast<std::uint8_t>(byte)));
    cell.foreground = foreground;
    cell.background = background;
    ++column;
  }
}

const ModelCell& ScreenModel::at(int row, int column) const {
  // There is no range check here: row and column must lie within 1 and the model's size.
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

Bytes amountText(std::uint32_t amount) {
  return " " + std::to_string(amount) + " ";
}

ScreenModel editingScreen(BytesView description, const std::vector<std::uint32_t>& shown, bool withPrompts) {
  constexpr int kBlack = 0, kCyan = 3, kLightGrey = 7;
  ScreenModel model;
  model.put(1, 1, titleBar(), kBlack, kLightGrey);
  model.put(4, 5, "Beschreibung:");
  // \x99 is the capital O with umlaut in code page 437. The escape ends before the l, which is no
  // hex digit.
  model.put(6, 2, "Gold:               Holz:              \x99l:");
  model.put(4, 19, description, kCyan, kBlack);
  const int amountColumns[] = {8, 28, 45};
  // Amounts after the third are ignored, and a missing one leaves its place blank. 1500 fills
  // columns 8 to 13, its first digit standing in column 9.
  for (std::size_t i = 0; i < shown.size() && i < 3; ++i)
    model.put(6, amountColumns[i], amountText(shown[i]), kCyan);
  if (withPrompts) {
    model.put(8, 2, "Wieviel Gold ? (0-800000)");
    model.put(9, 2, "Wieviel Holz ? (0-800000)");
    model.put(10, 2, "Wieviel \x99l ? (0-800000)");
  }
  return model;
}

Bytes reportLine(int code, std::uint32_t place) {
  return "Error " + std::to_string(code) + " at pgm-ctr: " + std::to_string(place);
}

namespace {

std::string describeCell(const std::string& text, int foreground, int background) {
  return "'" + text + "' " + colourName(foreground) + " on " + colourName(background);
}

// The differences between the screen and the model, at most a few; empty
// when they agree.
std::string screenDifferences(const PtySession& session, const ScreenModel& model) {
  std::ostringstream out;
  int found = 0;
  for (int row = 1; row <= model.rows(); ++row) {
    for (int column = 1; column <= model.columns(); ++column) {
      const Cell shown = session.cell(row, column);
      const ModelCell& wanted = model.at(row, column);
      // The session reports ANSI colour numbers and the model holds DOS ones, so the session's are
      // converted before the comparison.
      const int foreground = dosColour(shown.foreground);
      const int background = dosColour(shown.background);
      if (shown.text == wanted.text && foreground == wanted.foreground && background == wanted.background &&
          !shown.bold && !shown.blink)
        continue;
      // Counting goes on after the eighth difference so that the total is known: 20 differences
      // print eight lines and "12 more".
      if (++found > 8) continue;
      out << "  (" << row << "," << column << "): shown " << describeCell(shown.text, foreground, background)
          << (shown.bold ? " bold" : "") << (shown.blink ? " blink" : "") << ", wanted "
          << describeCell(wanted.text, wanted.foreground, wanted.background) << "\n";
    }
  }
  if (found > 8) out << "  ... " << found - 8 << " more\n";
  return out.str();
}

bool cursorShowsAt(const PtySession& session, int row, int column) {
  return session.cursorVisible() && session.cursorRow() == row && session.cursorColumn() == column;
}

std::string cursorText(const PtySession& session) {
  return "cursor at (" + std::to_string(session.cursorRow()) + "," + std::to_string(session.cursorColumn()) +
         ")" + (session.cursorVisible() ? " visible" : " hidden");
}

}  // namespace

::testing::AssertionResult screenIs(const PtySession& session, const ScreenModel& model) {
  std::string differences = screenDifferences(session, model);
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the screen differs (colours as DOS numbers):\n"
                                       << differences << session.dump() << session.dumpColours();
}

::testing::AssertionResult waitForScreen(PtySession& session, const ScreenModel& model, int row, int column) {
  auto done = [&] {
    // The cursor is compared first because it is cheap, while the screen comparison walks all
    // cells. Both must hold at the same moment.
    return cursorShowsAt(session, row, column) && screenDifferences(session, model).empty();
  };
  if (session.waitFor(done, "the screen of the model")) return ::testing::AssertionSuccess();
  ::testing::AssertionResult screen = screenIs(session, model);
  // The screen is compared once more for the message; when it agrees by now, the cursor line
  // stands alone.
  return ::testing::AssertionFailure()
         << "wanted the cursor visible at (" << row << "," << column << "), " << cursorText(session) << "\n"
         << (screen ? "" : screen.message());
}

::testing::AssertionResult waitForEntry(PtySession& session, Field field) {
  std::string what = "the entry at (" + std::to_string(field.row) + "," + std::to_string(field.column) + ")";
  return session.waitFor([&] { return cursorShowsAt(session, field.row, field.column); }, what);
}

void expectClearedScreen(const PtySession& session) {
  EXPECT_TRUE(screenIs(session, ScreenModel()));
  EXPECT_TRUE(cursorShowsAt(session, 1, 1)) << cursorText(session);
}

void expectTermiosRestored(const PtySession& session) {
  // ASSERT_TRUE leaves the function on failure, which keeps the dereference below from reaching an
  // empty optional.
  ASSERT_TRUE(session.termiosAtEnd()) << "the slave's termios could not be read after the end";
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), *session.termiosAtEnd()), "");
}

// --- the run -----------------------------------------------------------------

EditingRun::EditingRun(const Bytes& savegame, std::string levelOffset, mode_t mode) : before_(savegame) {
  dir_.writeFile(kSavegameName, savegame, mode);
  std::filesystem::last_write_time(
      dir_ / kSavegameName, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  // The time is read back instead of kept from the calculation, because a file system may store it
  // more coarsely. modificationTimeUnchanged compares for equality and needs the stored value.
  modified_ = std::filesystem::last_write_time(dir_ / kSavegameName);
  // The file name is relative and depends on the working directory set below.
  options_.args = {std::move(levelOffset), std::string(kSavegameName)};
  options_.workingDirectory = dir_.path();
  options_.environment = {"ALSA_CONFIG_PATH=/dev/null"};
}

void EditingRun::ringTonesAsBells() {
  // Call this before wrapWith: afterwards program holds the wrapper, and this would replace it.
  options_.program = kvsaveBellTonesBinary();
}

void EditingRun::wrapWith(const std::string& wrapper, const std::vector<std::string>& wrapperArgs) {
  std::vector<std::string> args = wrapperArgs;
  // program stays empty until someone sets it, so the default binary is named here. Wrapper w with
  // argument -x gives: w -x kvsave 000 save2.sav.
  args.push_back(options_.program.empty() ? kvsaveBinary() : options_.program);
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  options_.program = wrapper;
  options_.args = std::move(args);
}

::testing::AssertionResult EditingRun::start() {
  // The session receives its own copy of the options, so later changes do not reach it. session()
  // may be used only after this line.
  session_ = std::make_unique<PtySession>(options_);
  if (session_->start()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the program did not start";
}

::testing::AssertionResult EditingRun::startToTheGoldEntry() {
  ::testing::AssertionResult started = start();
  if (!started) return started;
  return waitForEntry(*session_, kGoldEntry);
}

Bytes EditingRun::file() const {
  // An unreadable file gives a text instead of an exception, so that a comparison of the bytes
  // fails and shows why.
  return dir_.readFile(kSavegameName).value_or("(unreadable)");
}

bool EditingRun::modificationTimeUnchanged() const {
  std::error_code error;
  // The overload with an error code does not throw; a file that has vanished counts as changed.
  return std::filesystem::last_write_time(dir_ / kSavegameName, error) == modified_ && !error;
}

}  // namespace kvsave::test
