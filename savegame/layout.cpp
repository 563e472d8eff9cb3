#include "savegame/layout.hpp"

#include "number/extended.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

std::optional<std::int32_t> fieldPosition(ResourceKind kind, float levelOffset) {
  // Both terms enter the extended form exactly; their sum is exact for every
  // offset whose position can fit 32 bits.
  Extended sum = static_cast<Extended>(fieldBase(kind)) + static_cast<Extended>(levelOffset);
  std::int32_t position = 0;
  // Gold at offset 0.5 sums to 504.5 and gives 504; at 1.5, 505.5 gives 506.
  if (!toInt32(sum, position)) return std::nullopt;
  return position;
}

Bytes readDescription(SaveGameFile& file, Place place) {
  file.seek(kDescriptionPosition, place);
  return file.readBytes(kDescriptionLength, place);
}

Bytes readField(SaveGameFile& file, ResourceKind kind, float levelOffset, Place place) {
  std::optional<std::int32_t> position = fieldPosition(kind, levelOffset);
  if (!position) return {};
  // A negative position fits 32 bits and gets this far: gold at offset -505 gives -1, for which
  // seek raises 63.
  file.seek(*position, place);
  return file.readBytes(kResourceFieldLength, place);
}

void writeField(SaveGameFile& file, ResourceKind kind, float levelOffset,
                const std::array<std::uint8_t, 3>& bytes, Place place) {
  std::optional<std::int32_t> position = fieldPosition(kind, levelOffset);
  if (!position) raiseRuntimeError(error_code::kOverflow, place);
  file.seek(*position, place);
  // The view borrows the caller's array, which outlives the call.
  file.writeBytes(BytesView(reinterpret_cast<const char*>(bytes.data()), bytes.size()), place);
}

}  // namespace kvsave
