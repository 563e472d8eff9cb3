#pragma once
// Number text: the numeric forms and mode of the system, text to number and
// number to text, and the conversions between the forms. Every value passes
// through Extended; faults are recorded in PendingNumericFault, never raised
// (formatNumber alone raises the recorded code).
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
// number: the radix form after "&", otherwise the decimal form.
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
// Rounded to nearest, ties to even; only called with values that fit.
std::int64_t toInt64(Extended value);

// The number text of a whole number: sign position, digits, one blank.
// Raises the recorded numeric fault first, if one is recorded.
Bytes formatNumber(Extended value, Place place);

}  // namespace kvsave
