#pragma once
// Number text: the numeric forms and mode of the program, text to number and
// number to text, and the conversions between the forms. Every value passes
// through Extended; faults are recorded in PendingNumericFault, never raised
// (formatNumber alone raises the recorded code). Each operation exists for
// both forms of the extended type as well (number/private/number_text_forms.hpp),
// so that the forms can be compared; the names here work on Extended.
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
ScanResult scanNumber(BytesView text, std::size_t position);

// The value that scanNumber reads from the first character of text.
inline std::optional<Extended> valueOfText(BytesView text) {
  return scanNumber(text, 0).value;
}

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

// The number text of a whole number: sign position, digits, one blank. Made
// from the value's 80-bit pattern, so both forms give the same text.
// Raises the recorded numeric fault first, if one is recorded.
Bytes formatNumber(Extended value, Place place);

// The ten constants 10^(8 * 2^i), i = 0 to 9, from which every power of ten
// beyond 10^7 is built, each the extended value nearest to the exact power
// (ties to even); their figures are in number/private/number_text_forms.hpp.
extern const std::array<Extended, 10>& kBinaryPowersOfTen;

// 10^k for k >= 1, built from the constants above: 10^(k mod 8) exactly, then
// times the constant for each set bit of k div 8 from bit 0 upwards, and for
// k > 4096 a start value of 10^4096 in front. Nothing for 10^4933 and above
// (beyond the extended range); records no fault itself.
std::optional<Extended> powerOfTen(std::int64_t k);

}  // namespace kvsave
