#pragma once
// Number text: the numeric forms and mode of the system, text to number and
// number to text, and the conversions between the forms. Every value passes
// through Extended; faults are recorded in PendingNumericFault, never raised
// (formatNumber alone raises the recorded code).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "number/extended.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

// Sets the numeric mode: round to nearest, ties to even, all exception flags
// clear. Done at start-up and again after each numeric fault.
void setNumericMode();

// Every operation below exists for each form of the extended type that the
// platform has (the ...In<Value> templates, for SoftExtended and, on x86-64,
// long double, so that the forms can be compared); the plain names work on
// Extended.

template <class Value>
struct BasicScanResult {
  // Nothing when the scan faulted (a power of ten beyond the extended range):
  // the computation is abandoned and delivers no value.
  std::optional<Value> value;
  // Position after the last character consumed, never beyond text.size().
  std::size_t end;
};
using ScanResult = BasicScanResult<Extended>;

// Passes over blanks (space, tab, line feed) from position, then reads one
// number: the radix form after "&", otherwise the decimal form. A position
// beyond the text counts as its end.
template <class Value>
BasicScanResult<Value> scanNumberIn(BytesView text, std::size_t position);
inline ScanResult scanNumber(BytesView text, std::size_t position) {
  return scanNumberIn<Extended>(text, position);
}

// The value that scanNumber reads from the first character of text.
inline std::optional<Extended> valueOfText(BytesView text) {
  return scanNumber(text, 0).value;
}

// The next numeric item of an entered line: one number, then blanks and one
// comma with the blanks after it are passed over. Moves readPosition on.
template <class Value>
std::optional<Value> readEntryNumberIn(BytesView line, std::size_t& readPosition);
inline std::optional<Extended> readEntryNumber(BytesView line, std::size_t& readPosition) {
  return readEntryNumberIn<Extended>(line, readPosition);
}

// Rounded stores. Each returns false and leaves destination unchanged when the
// value does not fit (fault 6 recorded).
template <class Value>
bool toSingleIn(Value value, float& destination);
inline bool toSingle(Extended value, float& destination) {
  return toSingleIn(value, destination);
}
template <class Value>
bool toInt32In(Value value, std::int32_t& destination);
inline bool toInt32(Extended value, std::int32_t& destination) {
  return toInt32In(value, destination);
}
// Rounded to nearest, ties to even; only called with values that fit. A value
// outside the 64-bit range (or a NaN) gives INT64_MIN, the x87 integer
// indefinite, and records nothing.
template <class Value>
std::int64_t toInt64In(Value value);
inline std::int64_t toInt64(Extended value) {
  return toInt64In(value);
}

// The number text of a whole number: sign position, digits, one blank. Made
// from the value's 80-bit pattern, so both forms give the same text.
// Raises the recorded numeric fault first, if one is recorded.
template <class Value>
Bytes formatNumberIn(Value value, Place place);
inline Bytes formatNumber(Extended value, Place place) {
  return formatNumberIn(value, place);
}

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
inline constexpr const std::array<Extended, 10>& kBinaryPowersOfTen = kBinaryPowersOfTenIn<Extended>;

// 10^k for k >= 1, built from the constants above: 10^(k mod 8) exactly, then
// times the constant for each set bit of k div 8 from bit 0 upwards, and for
// k > 4096 a start value of 10^4096 in front. Nothing for 10^4933 and above
// (beyond the extended range); records no fault itself.
template <class Value>
std::optional<Value> powerOfTenIn(std::int64_t k);
inline std::optional<Extended> powerOfTen(std::int64_t k) {
  return powerOfTenIn<Extended>(k);
}

}  // namespace kvsave
