#pragma once
// TextScreen: the colour text console as a pure model. A grid of cells (a code
// page 437 byte and an attribute each), one current attribute and one cursor.
// Every operation tells the client when it has changed what the console shows,
// so the effect is visible when the operation returns, and records the columns
// of each row it wrote, so that the client looks at those only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "number/extended.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

struct ScreenCell {
  std::uint8_t character = 32;
  std::uint8_t attribute = 7;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

// The columns of one row written since the previous present, as the range from
// the first to the last (1-based); first 0: none.
struct ColumnSpan {
  int first = 0;
  int last = 0;
  bool empty() const { return first == 0; }
  friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

class TextScreen;

// Receives the screen after every operation that changed cells, the cursor or
// its visibility. The terminal renderer is one; tests may record frames.
class ScreenClient {
 public:
  virtual ~ScreenClient() = default;
  virtual void present(const TextScreen& screen) = 0;
};

class TextScreen {
 public:
  static constexpr std::uint8_t kStartAttribute = 7;

  // The cells start as blanks in attribute 7; until the first clear the client
  // treats the terminal's content as unknown. The cursor starts at (1, 1).
  TextScreen(int rows, int columns, ScreenClient* client = nullptr);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const ScreenCell& cell(int row, int column) const { return cells_[index(row, column)]; }  // 1-based
  std::uint8_t attribute() const { return attribute_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool wrapPending() const { return wrapPending_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Where the cursor shows: column 1 of the bottom row while a wrap is pending.
  int shownCursorColumn() const { return wrapPending_ ? 1 : cursorColumn_; }

  void setClient(ScreenClient* client) { client_ = client; }

  // What changed, for the client during a present. Every present has a number
  // of its own, unique in the process and growing; the changed columns hold
  // every cell written since the last present a client took, numbered
  // changesSincePresent() (0: none yet, every cell counts as written), up to
  // the present under way, numbered presentNumber(). A client that took that
  // earlier present needs to look at these columns only.
  std::uint64_t presentNumber() const { return presentNumber_; }
  std::uint64_t changesSincePresent() const { return changesSincePresent_; }
  const ColumnSpan& changedColumns(int row) const { return changed_[static_cast<std::size_t>(row - 1)]; }

  // The operations of the console.
  void clear();
  void setColors(int foreground, int background, Place place);
  void placeCursor(int row, int column, Place place);
  void putBytes(BytesView bytes);
  void writeText(BytesView text);
  void writeNumber(Extended value, Place place);
  void endLine();

  // Used by the line entry and the ends.
  void setCursorVisible(bool visible);
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  // One cell left: one column to the left; from column 1, the last column of
  // the row above; while a wrap is pending, the last column of the bottom row.
  // Row 1, column 1 stays where it is.
  void stepCursorLeft();

  // The whole frame as text, one line per row: each cell's glyph in UTF-8.
  std::string toString() const;
  // The attributes as text, one line per row: each cell's attribute as two hex digits.
  std::string attributesToString() const;

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  void markWritten(int row, int column);
  void markAllWritten();
  void scroll();
  void putWithoutPresent(BytesView bytes);
  void fitRule(std::size_t length);
  void present();

  int rows_;
  int columns_;
  std::vector<ScreenCell> cells_;
  std::vector<ColumnSpan> changed_;  // per row, since the present numbered changesSincePresent_
  std::uint64_t presentNumber_ = 0;
  std::uint64_t changesSincePresent_ = 0;
  std::uint8_t attribute_ = kStartAttribute;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = false;
  ScreenClient* client_;
};

}  // namespace kvsave
