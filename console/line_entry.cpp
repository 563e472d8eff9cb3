#include "console/line_entry.hpp"

namespace kvsave {

namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kLeftArrowScan = 75;

// Takes the last byte back off the screen: one cell left, a blank there (which
// moves the cursor on), one cell left again. Nothing at all at row 1, column 1.
void eraseOne(TextScreen& screen, EntryBuffer& entryBuffer) {
  if (entryBuffer.text.empty()) return;
  if (screen.cursorRow() == 1 && screen.cursorColumn() == 1 && !screen.wrapPending()) return;
  entryBuffer.text.pop_back();
  screen.stepCursorLeft();
  screen.putBytes(" ");
  screen.stepCursorLeft();
}

void eraseAll(TextScreen& screen, EntryBuffer& entryBuffer) {
  for (std::size_t n = entryBuffer.text.size(); n > 0; --n) eraseOne(screen, entryBuffer);
}

// Every key but the editing ones is stored as its character code and shown as
// its glyph; once the buffer is full, such keys are dropped.
void appendKey(TextScreen& screen, EntryBuffer& entryBuffer, Key key) {
  if (entryBuffer.text.size() >= EntryBuffer::kCapacity) return;
  const char byte = static_cast<char>(key.character);
  entryBuffer.text.push_back(byte);
  screen.putBytes(BytesView(&byte, 1));
}

}  // namespace

void readLine(TextScreen& screen, KeySource& keys, EntryBuffer& entryBuffer, std::optional<BytesView> prompt,
              bool showQuestionMark, bool endLineAfter) {
  if (prompt) screen.putBytes(*prompt);
  if (showQuestionMark) {
    screen.putBytes("?");
    screen.putBytes(" ");
  }
  entryBuffer.text.clear();
  entryBuffer.readPosition = 0;
  screen.setCursorVisible(true);
  for (;;) {
    const Key key = keys.readKey();
    if (key.character == kEnter) break;
    if (key.character == kBackspace || (key.character == 0 && key.scan == kLeftArrowScan))
      eraseOne(screen, entryBuffer);
    else if (key.character == kEsc)
      eraseAll(screen, entryBuffer);
    else
      appendKey(screen, entryBuffer, key);
  }
  entryBuffer.readPosition = 0;
  screen.setCursorVisible(false);
  if (endLineAfter) screen.endLine();
}

}  // namespace kvsave
