#include "console/text_screen.hpp"

#include <algorithm>
#include <atomic>

#include "number/number_text.hpp"
#include "support/cp437.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// The numbers of the presents of all screens: a client that sees a number it
// took before knows it is the same screen's.
std::atomic<std::uint64_t> lastPresentNumber{0};

}  // namespace

// Before the first present every cell counts as written.
TextScreen::TextScreen(int rows, int columns, ScreenClient* client)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows * columns)),
      changed_(static_cast<std::size_t>(rows), ColumnSpan{1, columns}),
      client_(client) {}

void TextScreen::markWritten(int row, int column) {
  ColumnSpan& span = changed_[static_cast<std::size_t>(row - 1)];
  if (span.empty()) {
    span = ColumnSpan{column, column};
  } else {
    span.first = std::min(span.first, column);
    span.last = std::max(span.last, column);
  }
}

void TextScreen::markAllWritten() {
  std::fill(changed_.begin(), changed_.end(), ColumnSpan{1, columns_});
}

// The record starts afresh once a client has taken it; without a client, or
// when the client fails, it goes on growing.
void TextScreen::present() {
  presentNumber_ = lastPresentNumber.fetch_add(1, std::memory_order_relaxed) + 1;
  if (client_ == nullptr) return;
  client_->present(*this);
  changesSincePresent_ = presentNumber_;
  std::fill(changed_.begin(), changed_.end(), ColumnSpan{});
}

void TextScreen::clear() {
  for (auto& c : cells_) c = ScreenCell{32, attribute_};
  markAllWritten();
  cursorRow_ = 1;
  cursorColumn_ = 1;
  wrapPending_ = false;
  present();
}

// Bits 0 to 3 hold the foreground, bits 4 to 6 the background, and bit 7 is set for foregrounds
// from 16 up. Colours 20 and 1 give 0x84 from the first step, then 0x94. Background 9 stores the
// same bits as 1.
void TextScreen::setColors(int foreground, int background, Place place) {
  if (foreground < 0 || foreground > 31) raiseRuntimeError(error_code::kInvalidArgument, place);
  auto attribute = static_cast<std::uint8_t>((attribute_ & 0x70) | (foreground & 0x0F));
  if (foreground >= 16) attribute |= 0x80;
  attribute_ = attribute;  // the foreground holds even when the background is refused
  if (background < 0 || background > 15) raiseRuntimeError(error_code::kInvalidArgument, place);
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((background & 0x07) << 4));
}

void TextScreen::placeCursor(int row, int column, Place place) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_)
    raiseRuntimeError(error_code::kInvalidArgument, place);
  cursorRow_ = row;
  cursorColumn_ = column;
  wrapPending_ = false;
  present();
}

void TextScreen::scroll() {
  const auto width = static_cast<std::size_t>(columns_);
  std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(width), cells_.end(), cells_.begin());
  std::fill(cells_.end() - static_cast<std::ptrdiff_t>(width), cells_.end(), ScreenCell{32, attribute_});
  markAllWritten();
}

void TextScreen::putWithoutPresent(BytesView bytes) {
  if (bytes.empty()) return;
  if (wrapPending_) {
    scroll();
    cursorColumn_ = 1;
    wrapPending_ = false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    cells_[index(cursorRow_, cursorColumn_)] = ScreenCell{static_cast<std::uint8_t>(bytes[i]), attribute_};
    markWritten(cursorRow_, cursorColumn_);
    if (++cursorColumn_ <= columns_) continue;
    if (cursorRow_ < rows_) {
      ++cursorRow_;
      cursorColumn_ = 1;
    } else if (i + 1 < bytes.size()) {
      scroll();
      cursorColumn_ = 1;
    } else {
      cursorColumn_ = columns_;
      wrapPending_ = true;
    }
  }
}

void TextScreen::putBytes(BytesView bytes) {
  if (bytes.empty()) return;
  putWithoutPresent(bytes);
  present();
}

void TextScreen::fitRule(std::size_t length) {
  // With 80 columns, three bytes from column 78 end at 80 and fit; four would reach 81 and go to a
  // new line. Text longer than a row is left to wrap where it stands. Column 0 keeps a pending
  // wrap from calling endLine, which would scroll twice.
  const long column = wrapPending_ ? 0 : cursorColumn_;
  const auto n = static_cast<long>(length);
  if (column + n - 1 > columns_ && n <= columns_) endLine();
}

void TextScreen::writeText(BytesView text) {
  fitRule(text.size());
  putBytes(text);
}

void TextScreen::writeNumber(Extended value, Place place) {
  const Bytes text = formatNumber(value, place);
  writeText(text);
}

void TextScreen::endLine() {
  // The owed scroll comes first, then the line end scrolls again, leaving an empty row below the
  // full one.
  if (wrapPending_) {
    scroll();
    cursorColumn_ = 1;
    wrapPending_ = false;
  }
  if (cursorRow_ < rows_)
    ++cursorRow_;
  else
    scroll();
  cursorColumn_ = 1;
  present();
}

void TextScreen::setCursorVisible(bool visible) {
  if (cursorVisible_ == visible) return;
  cursorVisible_ = visible;
  present();
}

void TextScreen::stepCursorLeft() {
  if (wrapPending_) {
    wrapPending_ = false;
    cursorColumn_ = columns_;
  } else if (cursorColumn_ > 1) {
    --cursorColumn_;
  } else if (cursorRow_ > 1) {
    --cursorRow_;
    cursorColumn_ = columns_;
  }
  present();
}

std::string TextScreen::toString() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column)
      out.append(cp437::glyphUtf8(cell(row, column).character));
    out.push_back('\n');
  }
  return out;
}

std::string TextScreen::attributesToString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column) {
      const auto a = cell(row, column).attribute;
      out.push_back(kHex[a >> 4]);
      out.push_back(kHex[a & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace kvsave
