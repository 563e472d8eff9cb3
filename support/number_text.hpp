#pragma once
// Number text: the numeric forms and mode of the system, text to number and
// number to text, and the conversions between the forms. Every value passes
// through Extended; faults are recorded in PendingNumericFault, never raised
// (formatNumber alone raises the recorded code).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"
#include "support/extended.hpp"
#include "support/place.hpp"

namespace kvsave {

// Sets the numeric mode: round to nearest, ties to even, all exception flags
// clear. Done at start-up and again after each numeric fault.
void setNumericMode();

struct ScanResult {
  // Nothing when the scan faulted (a power of ten beyond the extended range):
  // the computation is abandoned and delivers no value.
  std::optional<Extended> value;
  // Position after the last character consumed, never beyond text.size().
  std::size_t end;
};

// Passes over blanks (space, tab, line feed) from position, then reads one
// number: the radix form after "&", otherwise the decimal form. A position
// beyond the text counts as its end.
ScanResult scanNumber(BytesView text, std::size_t position);

// The value that scanNumber reads from the first character of text.
std::optional<Extended> valueOfText(BytesView text);

// The next numeric item of an entered line: one number, then blanks and one
// comma with the blanks after it are passed over. Moves readPosition on.
std::optional<Extended> readEntryNumber(BytesView line, std::size_t& readPosition);

// Rounded stores. Each returns false and leaves destination unchanged when the
// value does not fit (fault 6 recorded).
bool toSingle(Extended value, float& destination);
bool toInt32(Extended value, std::int32_t& destination);
// Rounded to nearest, ties to even; only called with values that fit. A value
// outside the 64-bit range (or a NaN) gives INT64_MIN, the x87 integer
// indefinite, and records nothing.
std::int64_t toInt64(Extended value);

// The number text of a whole number: sign position, digits, one blank.
// Raises the recorded numeric fault first, if one is recorded.
Bytes formatNumber(Extended value, Place place);

// The ten constants 10^(8 * 2^i), i = 0 to 9, from which every power of ten
// beyond 10^7 is built. Each is the extended value nearest to the exact power
// (ties to even), written as its 64-bit significand and binary exponent. The
// figures come from exact big-integer rounding of 10^n; the number text test
// recomputes each one the same way.
inline constexpr std::array<Extended, 10> kBinaryPowersOfTen = {
    0xBEBC200000000000p-37L,     // 10^8, exact
    0x8E1BC9BF04000000p-10L,     // 10^16, exact
    0x9DC5ADA82B70B59Ep+43L,     // 10^32
    0xC2781F49FFCFA6D5p+149L,    // 10^64
    0x93BA47C980E98CE0p+362L,    // 10^128
    0xAA7EEBFB9DF9DE8Ep+787L,    // 10^256
    0xE319A0AEA60E91C7p+1637L,   // 10^512
    0xC976758681750C17p+3338L,   // 10^1024
    0x9E8B3B5DC53D5DE5p+6740L,   // 10^2048
    0xC46052028A20979Bp+13543L,  // 10^4096
};

// 10^k for k >= 1, built from the constants above: 10^(k mod 8) exactly, then
// times the constant for each set bit of k div 8 from bit 0 upwards, and for
// k > 4096 a start value of 10^4096 in front. Nothing for 10^4933 and above
// (beyond the extended range); records no fault itself.
std::optional<Extended> powerOfTen(std::int64_t k);

}  // namespace kvsave
