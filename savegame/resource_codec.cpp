#include "savegame/resource_codec.hpp"

#include <algorithm>

#include "number/extended.hpp"
#include "number/number_text.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

std::int64_t decodeResourceValue(BytesView rawField, Place place) {
  if (rawField.size() < 2) raiseRuntimeError(error_code::kInvalidArgument, place);
  auto byteAt = [&](std::size_t i) {
    return static_cast<std::int64_t>(static_cast<std::uint8_t>(rawField[i]));
  };
  return byteAt(0) + 256 * byteAt(1) + 65536 * byteAt(std::min<std::size_t>(rawField.size(), 3) - 1);
}

std::array<std::uint8_t, 3> encodeResourceValue(float amount) {
  // Two's complement bytes, so a negative amount (never asked for) wraps
  // instead of shifting a negative number.
  auto n = static_cast<std::uint64_t>(toInt64(static_cast<Extended>(amount)));
  return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>((n >> 8) & 0xFF),
          static_cast<std::uint8_t>((n >> 16) & 0xFF)};
}

}  // namespace kvsave
