#pragma once
// Where the editor's four fields lie in a savegame: the 20-byte description at
// the start of the file and three 3-byte resource fields, 64 bytes apart
// (lumber, gold, oil in file order), moved on by the level offset.
#include <array>
#include <cstdint>
#include <optional>

#include "savegame/save_game_file.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

// Always handled in this order.
enum class ResourceKind { Gold, Lumber, Oil };

inline constexpr std::int32_t kDescriptionPosition = 0;
inline constexpr std::uint16_t kDescriptionLength = 20;
inline constexpr std::uint16_t kResourceFieldLength = 3;

// The field's position for level offset 0 (levels 1 to 7 of the game).
constexpr std::int32_t fieldBase(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Gold:
      return 504;
    case ResourceKind::Lumber:
      return 440;
    case ResourceKind::Oil:
      break;
  }
  return 568;
}

// Base + level offset, rounded to the nearest byte position, halves to the
// even one. Nothing (fault 6 recorded) when that lies outside the signed
// 32-bit range.
std::optional<std::int32_t> fieldPosition(ResourceKind kind, float levelOffset);

// The first 20 bytes of the file, fewer when the file is shorter.
Bytes readDescription(SaveGameFile& file, Place place);

// The raw field: 3 bytes, fewer when the file ends within or before it. For a
// position that overflowed, nothing, without touching the file: the recorded
// fault comes to light before the bytes could matter.
Bytes readField(SaveGameFile& file, ResourceKind kind, float levelOffset, Place place);

// Writes the 3 bytes at the field's position. A position that overflowed
// writes nothing and raises the recorded fault (6); the editing never gets
// this far with one, since the fault comes to light at the gold amount.
void writeField(SaveGameFile& file, ResourceKind kind, float levelOffset,
                const std::array<std::uint8_t, 3>& bytes, Place place);

}  // namespace kvsave
