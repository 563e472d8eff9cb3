#pragma once
// Shared pieces of the editing end-to-end tests: synthetic savegames, a model
// of the editing screen cell by cell (glyph and colours), and a run of kvsave
// on one savegame in a pty with waits for its entries and checks of its end.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness/pty_session.hpp"
#include "harness/scratch_dir.hpp"
#include "support/bytes.hpp"

namespace kvsave::test {

// --- synthetic savegames -----------------------------------------------------

inline constexpr std::size_t kGoldBase = 504;
inline constexpr std::size_t kLumberBase = 440;
inline constexpr std::size_t kOilBase = 568;
inline constexpr std::size_t kSavegameSize = 640;
inline constexpr BytesView kDescription = "Testspiel Level 3 \x84\x94";

struct Amounts {
  std::uint32_t gold = 1500;
  std::uint32_t lumber = 250;
  std::uint32_t oil = 16777215;  // above the entry limit: stored amounts are shown as they are
};

// An amount as the savegame stores it: three bytes, least significant first.
Bytes amountBytes(std::uint32_t amount);
// bytes with replacement put at position; the string grows when it passes the end.
Bytes withBytes(Bytes bytes, std::size_t position, BytesView replacement);
Bytes withAmount(Bytes bytes, std::size_t position, std::uint32_t amount);

// size bytes of deterministic filler with the description at 0.
Bytes savegameFiller(std::size_t size = kSavegameSize, BytesView description = kDescription);
// size bytes of deterministic filler, the description at 0 and the amounts at
// their fields for the whole level offset; all cut to size.
Bytes makeSavegame(std::size_t size = kSavegameSize, BytesView description = kDescription,
                   Amounts amounts = {}, int levelOffset = 0);

// The file's bytes against the wanted ones; on a difference, the sizes and the
// first differing positions.
::testing::AssertionResult sameBytes(const Bytes& file, const Bytes& wanted);

// --- the screen --------------------------------------------------------------

// Colours are DOS colour numbers (0 black, 3 cyan, 7 light grey).
struct ModelCell {
  std::string text = " ";  // the glyph as UTF-8
  int foreground = 7;
  int background = 0;
};

// What the screen should show: every cell a blank in light grey on black until
// something is put on it.
class ScreenModel {
 public:
  ScreenModel(int rows = 25, int columns = 80);
  // Puts code page 437 bytes as their glyphs from (row, column) on, wrapping
  // to the next row after the last column.
  void put(int row, int column, BytesView cp437, int foreground = 7, int background = 0);
  const ModelCell& at(int row, int column) const;
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  std::vector<ModelCell> cells_;
};

struct Field {
  int row;
  int column;
};
inline constexpr Field kGoldEntry{8, 28};
inline constexpr Field kLumberEntry{9, 28};
inline constexpr Field kOilEntry{10, 27};

// The text of a shown amount: the sign position, the digits, one blank.
Bytes amountText(std::uint32_t amount);
// The editing screen as drawn before the first entry: title bar, labels,
// description and the amounts in shown (fewer when a field failed to decode),
// with the three prompts when withPrompts.
ScreenModel editingScreen(BytesView description, const std::vector<std::uint32_t>& shown,
                          bool withPrompts = true);
// The same with the three stored amounts shown.
inline ScreenModel editingScreenOf(BytesView description, Amounts stored = {}) {
  return editingScreen(description, {stored.gold, stored.lumber, stored.oil});
}
// The failure report line as the run writes it.
Bytes reportLine(int code, std::uint32_t place);

// Every cell of the screen against the model: glyph, colours (set, never the
// terminal's defaults), no bold or blink. Lists the first differences.
::testing::AssertionResult screenIs(const PtySession& session, const ScreenModel& model);
// Pumps until the screen is the model and the cursor shows at (row, column).
::testing::AssertionResult waitForScreen(PtySession& session, const ScreenModel& model, int row, int column);
// Pumps until the entry waits at the field: the cursor visible there.
::testing::AssertionResult waitForEntry(PtySession& session, Field field);

// After the normal end: every cell blank in light grey on black, the cursor
// visible at row 1, column 1.
void expectClearedScreen(const PtySession& session);
// The slave's termios as it was before the start.
void expectTermiosRestored(const PtySession& session);

// --- the run -----------------------------------------------------------------

inline constexpr std::string_view kSavegameName = "save2.sav";

// kvsave <levelOffset> save2.sav in a scratch directory holding the savegame.
// The file's modification time is set far back, so that any write shows.
class EditingRun {
 public:
  explicit EditingRun(const Bytes& savegame, std::string levelOffset = "000", mode_t mode = 0644);

  ScratchDir& dir() { return dir_; }
  const Bytes& before() const { return before_; }
  SessionOptions& options() { return options_; }
  // Runs kvsave as built with every tone on the terminal bell, so that the
  // session counts the tones as bells whatever devices the machine has.
  void ringTonesAsBells();
  // Runs the program through a wrapper: the wrapper (a full path) with
  // wrapperArgs, then the kvsave binary and its args.
  void wrapWith(const std::string& wrapper, const std::vector<std::string>& wrapperArgs);

  ::testing::AssertionResult start();
  // Starts and waits until the gold entry waits for its first key.
  ::testing::AssertionResult startToTheGoldEntry();
  PtySession& session() { return *session_; }
  // The savegame's bytes now.
  Bytes file() const;
  bool modificationTimeUnchanged() const;

 private:
  ScratchDir dir_;
  Bytes before_;
  std::filesystem::file_time_type modified_;
  SessionOptions options_;
  std::unique_ptr<PtySession> session_;
};

}  // namespace kvsave::test
