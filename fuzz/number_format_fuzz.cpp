// The number text of a value against the C++ library's own formatting, and
// back through the scanner. Where long double is the 80-bit form, the digits
// of formatNumber are those of std::to_chars for the same long double in the
// general form with 15 significant digits (whole numbers below 10^15 have at
// most 15 digits, so that form gives them exactly too), after the sign
// position and before one blank. The text scans back to a value that
// formats to the same text, the very value for whole numbers below 10^15;
// from 10^4932 on the scan short-cuts to 2^127, as every decimal text does
// whose point stands 4933 places or more to the right of its first digit;
// below 10^-4898 the scan may fault (its power of ten lies beyond the extended
// range) or give 0, and only must not fail otherwise. A value that is not
// finite raises 6.
//
// Input: the first byte picks the value's source from the rest: 0 an 80-bit
// pattern (the significand, then sign and exponent, least significant byte
// first), 1 a signed 64-bit whole number, 2 a 3-byte resource amount, 3 the
// float of 4 bytes (an amount as entered).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "number/extended.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace {

using kvsave::Extended;

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint64_t littleEndian(const std::uint8_t* data, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | data[i];
  return value;
}

// The pattern of the value the input gives; nothing when it is too short.
std::optional<kvsave::ExtendedBits> patternOf(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return std::nullopt;
  const std::uint8_t* rest = data + 1;
  switch (data[0] % 4) {
    case 0:
      if (size < 11) return std::nullopt;
      return kvsave::ExtendedBits{static_cast<std::uint16_t>(littleEndian(rest + 8, 2)),
                                  littleEndian(rest, 8)};
    case 1:
      if (size < 9) return std::nullopt;
      return kvsave::bitsOf(static_cast<Extended>(static_cast<std::int64_t>(littleEndian(rest, 8))));
    case 2:
      if (size < 4) return std::nullopt;
      return kvsave::bitsOf(static_cast<Extended>(static_cast<std::int64_t>(littleEndian(rest, 3))));
    default: {
      if (size < 5) return std::nullopt;
      const auto bits = static_cast<std::uint32_t>(littleEndian(rest, 4));
      float value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return kvsave::bitsOf(static_cast<Extended>(value));
    }
  }
}

// A pattern that the arithmetic can produce: the integer bit set exactly when
// the exponent is not 0. (The x87 takes the others as invalid operands.)
bool isCanonical(kvsave::ExtendedBits bits) {
  const bool integerBit = (bits.significand >> 63) != 0;
  return ((bits.signExponent & 0x7FFF) != 0) == integerBit;
}

std::optional<kvsave::Bytes> formatted(Extended value) {
  try {
    return kvsave::formatNumber(value, kvsave::Place::None);
  } catch (const kvsave::RuntimeError& error) {
    check(error.code() == kvsave::error_code::kOverflow);
    return std::nullopt;
  }
}

#if KVSAVE_HAS_X87_LONG_DOUBLE
void checkAgainstTheLibrary(kvsave::ExtendedBits bits, const kvsave::Bytes& text) {
  const long double value = kvsave::longDoubleFromBits(bits);
  char digits[64];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::general, 15);
  check(error == std::errc());
  check(text == (value < 0 ? "-" : " ") + std::string(digits, end) + " ");
}
#endif

// The biased exponent of 2^-16270, about 10^-4898: below it, the scan of the
// text needs powers of ten beyond the extended range.
constexpr int kTenToMinus4898 = 16383 - 16270;

// The text, less its closing blank, scans back to a value of the same text.
void checkRoundTrip(kvsave::ExtendedBits bits, Extended value, const kvsave::Bytes& text) {
  const kvsave::ScanResult scanned = kvsave::scanNumber(text, 0);
  kvsave::PendingNumericFault::clear();
  check(scanned.end == text.size() - 1);
  if ((bits.signExponent & 0x7FFF) < kTenToMinus4898 || text.find("e+4932") != kvsave::Bytes::npos) return;
  check(scanned.value.has_value());
  const std::optional<kvsave::Bytes> again = formatted(*scanned.value);
  check(again && *again == text);
  if (kvsave::nearestWhole(value) == value &&
      kvsave::magnitude(value) < Extended(std::int64_t{1'000'000'000'000'000}))
    check(*scanned.value == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<kvsave::ExtendedBits> bits = patternOf(data, size);
  if (!bits || !isCanonical(*bits)) return 0;
  kvsave::setNumericMode();
  kvsave::PendingNumericFault::clear();
  const auto value = kvsave::extendedFromBits<Extended>(*bits);
  const std::optional<kvsave::Bytes> text = formatted(value);
  check(text.has_value() == kvsave::isFinite(value));
  if (!text) return 0;
#if KVSAVE_HAS_X87_LONG_DOUBLE
  checkAgainstTheLibrary(*bits, *text);
#endif
  checkRoundTrip(*bits, value, *text);
  return 0;
}
