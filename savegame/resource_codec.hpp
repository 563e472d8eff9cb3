#pragma once
// The three bytes of a resource amount: an unsigned number from 0 to 16777215,
// least significant byte first.
#include <array>
#include <cstdint>

#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

// low + 256 * middle + 65536 * high, the high byte being the last one of the
// raw field (for a field cut to two bytes, the second byte again). Raises 5
// for fewer than two bytes.
std::int64_t decodeResourceValue(BytesView rawField, Place place);

// The amount rounded to a whole number (halves to the even one), its three
// low bytes, least significant first. Meant for amounts from 0 to 800000;
// higher bytes of larger amounts are dropped.
std::array<std::uint8_t, 3> encodeResourceValue(float amount);

}  // namespace kvsave
