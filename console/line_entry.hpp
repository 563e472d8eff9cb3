#pragma once
// Line entry: reads one typed line, echoing it on the text screen at the cursor.
#include <cstddef>
#include <optional>

#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "support/bytes.hpp"

namespace kvsave {

struct EntryBuffer {
  static constexpr std::size_t kCapacity = 255;
  Bytes text;                    // the typed character codes, at most 255
  std::size_t readPosition = 0;  // start of what readEntryNumber has not taken yet
};

// Reads a line into entryBuffer: prompt and "? " first when asked for, then the
// keys with their echo; Enter ends the line and is neither stored nor shown.
void readLine(TextScreen& screen, KeySource& keys, EntryBuffer& entryBuffer, std::optional<BytesView> prompt,
              bool showQuestionMark, bool endLineAfter);

}  // namespace kvsave
