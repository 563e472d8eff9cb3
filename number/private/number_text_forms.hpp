#pragma once
// The operations of number/number_text.hpp for each form of the extended type
// that the platform has: SoftExtended and, on x86-64, long double. The number
// room's own code and the tools that compare the two forms use them; everything
// else uses the plain names on Extended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "number/extended.hpp"
#include "number/number_text.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

template <class Value>
BasicScanResult<Value> scanNumberIn(BytesView text, std::size_t position);
template <class Value>
std::optional<Value> readEntryNumberIn(BytesView line, std::size_t& readPosition);
template <class Value>
bool toSingleIn(Value value, float& destination);
template <class Value>
bool toInt32In(Value value, std::int32_t& destination);
template <class Value>
std::int64_t toInt64In(Value value);
template <class Value>
Bytes formatNumberIn(Value value, Place place);
template <class Value>
std::optional<Value> powerOfTenIn(std::int64_t k);

// The ten constants 10^(8 * 2^i), i = 0 to 9, from which every power of ten
// beyond 10^7 is built. Each is the extended value nearest to the exact power
// (ties to even), written as its 64-bit significand and binary exponent. The
// figures come from exact big-integer rounding of 10^n; the number text test
// recomputes each one the same way.
template <class Value>
inline constexpr std::array<Value, 10> kBinaryPowersOfTenIn = {
    extendedFromParts<Value>(0xBEBC200000000000, -37),    // 10^8, exact
    extendedFromParts<Value>(0x8E1BC9BF04000000, -10),    // 10^16, exact
    extendedFromParts<Value>(0x9DC5ADA82B70B59E, 43),     // 10^32
    extendedFromParts<Value>(0xC2781F49FFCFA6D5, 149),    // 10^64
    extendedFromParts<Value>(0x93BA47C980E98CE0, 362),    // 10^128
    extendedFromParts<Value>(0xAA7EEBFB9DF9DE8E, 787),    // 10^256
    extendedFromParts<Value>(0xE319A0AEA60E91C7, 1637),   // 10^512
    extendedFromParts<Value>(0xC976758681750C17, 3338),   // 10^1024
    extendedFromParts<Value>(0x9E8B3B5DC53D5DE5, 6740),   // 10^2048
    extendedFromParts<Value>(0xC46052028A20979B, 13543),  // 10^4096
};

}  // namespace kvsave
