#pragma once
// TextScreen: the colour text console as a pure model. A grid of cells (a code
// page 437 byte and an attribute each), one current attribute and one cursor.
// Every operation tells the client when it has changed what the console shows,
// so the effect is visible when the operation returns.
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
  const ScreenCell& cell(int row, int column) const;  // 1-based
  std::uint8_t attribute() const { return attribute_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool wrapPending() const { return wrapPending_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Where the cursor shows: column 1 of the bottom row while a wrap is pending.
  int shownCursorColumn() const { return wrapPending_ ? 1 : cursorColumn_; }

  void setClient(ScreenClient* client) { client_ = client; }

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
  std::size_t index(int row, int column) const;
  ScreenCell& at(int row, int column);
  void scroll();
  void putWithoutPresent(BytesView bytes);
  void fitRule(std::size_t length);
  void present();

  int rows_;
  int columns_;
  std::vector<ScreenCell> cells_;
  std::uint8_t attribute_ = kStartAttribute;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = false;
  ScreenClient* client_;
};

}  // namespace kvsave
