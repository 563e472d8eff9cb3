#include "support/number_text.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "support/error_codes.hpp"
#include "support/numeric_fault.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// The exact powers 10^0 to 10^7, the start value t of every power of ten.
constexpr std::array<Extended, 8> kSmallPowersOfTen = {1.0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L};

// Only the first 18 significant digits enter the mantissa: 10^18 - 1 fits in a
// 64-bit integer and so in the extended significand, exactly.
constexpr std::int64_t kMantissaDigits = 18;
// A decimal exponent beyond this is held at it.
constexpr std::int64_t kExponentHold = 9999;
// Q = P + E at or beyond these bounds short-cuts to 2^127 or to zero.
constexpr std::int64_t kPointPlaceBound = 4933;
// The value for Q >= 4933: 2^127, the single bit pattern 7F000000h.
constexpr Extended kHugeValue = 0x1p127L;
// The midpoint between the largest finite single, (2 - 2^-23) * 2^127, and
// 2^128. From it on a value rounds (ties to even) beyond the single range.
constexpr Extended kSingleOverflowBound = 0x1.ffffffp+127L;

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
constexpr bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char capitalised(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void skipBlanks(BytesView text, std::size_t& position) {
  while (position < text.size() && isBlank(text[position])) ++position;
}

// The character at position, or 0 at the end of the text (0 fits no rule).
char peekAt(BytesView text, std::size_t position) {
  return position < text.size() ? text[position] : '\0';
}

void recordFault(int code) {
  PendingNumericFault::record(code);
  setNumericMode();
}

// ---- Radix form: "&", a radix letter, digits; a 16-bit two's complement value.

int radixOfLetter(char letter) {
  switch (capitalised(letter)) {
    case 'B':
      return 2;
    case 'H':
      return 16;
    case 'O':
    case 'Q':
      return 8;
    default:
      return 0;
  }
}

// Value 0 to 35 of a digit character, or 36 for a character that is no digit.
int radixDigitValue(char c) {
  const char upper = capitalised(c);
  if (isDecimalDigit(upper)) return upper - '0';
  if (upper >= 'A' && upper <= 'Z') return upper - 'A' + 10;
  return 36;
}

// position stands on the "&".
ScanResult scanRadix(BytesView text, std::size_t position) {
  ++position;
  int radix = radixOfLetter(peekAt(text, position));
  if (radix != 0)
    ++position;
  else
    radix = 8;
  std::uint32_t v = 0;
  while (position < text.size()) {
    const int digit = radixDigitValue(text[position]);
    if (digit >= radix) break;
    ++position;
    v = v * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit);
    if (v > 0xFFFF) return {Extended{0}, position};
  }
  const std::int32_t signedValue =
      v >= 0x8000 ? static_cast<std::int32_t>(v) - 0x10000 : static_cast<std::int32_t>(v);
  return {static_cast<Extended>(signedValue), position};
}

// ---- Decimal form: sign, mantissa, exponent; M x 10^s in one rounded step.

struct Mantissa {
  bool anyDigit = false;         // a digit, zero or not, stood in it
  std::uint64_t leading = 0;     // M: the first min(D, 18) significant digits
  std::int64_t significant = 0;  // D
  std::int64_t pointPlace = 0;   // P
};

Mantissa readMantissa(BytesView text, std::size_t& position) {
  Mantissa mantissa;
  bool sawPoint = false;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c == '.') {
      if (sawPoint) break;
      sawPoint = true;
      // After the first significant digit P counts the digits before the
      // point; before it, P goes down by one for each zero that follows.
      mantissa.pointPlace = mantissa.significant;
      continue;
    }
    if (!isDecimalDigit(c)) break;
    mantissa.anyDigit = true;
    if (c == '0' && mantissa.significant == 0) {
      if (sawPoint) --mantissa.pointPlace;
      continue;
    }
    if (mantissa.significant < kMantissaDigits)
      mantissa.leading = mantissa.leading * 10 + static_cast<std::uint64_t>(c - '0');
    ++mantissa.significant;
  }
  if (!sawPoint) mantissa.pointPlace = mantissa.significant;
  return mantissa;
}

// E after the mantissa: an exponent letter, one sign, digits held at 9999.
std::int64_t readExponent(BytesView text, std::size_t& position) {
  const char letter = peekAt(text, position);
  if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return 0;
  ++position;
  bool negative = false;
  if (const char sign = peekAt(text, position); sign == '+' || sign == '-') {
    negative = sign == '-';
    ++position;
  }
  std::int64_t exponent = 0;
  for (; position < text.size() && isDecimalDigit(text[position]); ++position)
    exponent = std::min(exponent * 10 + (text[position] - '0'), kExponentHold);
  return negative ? -exponent : exponent;
}

// The magnitude of a mantissa with at least one significant digit, scaled by
// 10^exponent. Nothing when the power of ten overflows.
std::optional<Extended> scaledValue(const Mantissa& mantissa, std::int64_t exponent) {
  const std::int64_t q = mantissa.pointPlace + exponent;
  if (q >= kPointPlaceBound) return kHugeValue;
  if (q <= -kPointPlaceBound) return Extended{0};
  const std::int64_t s = q - std::min(mantissa.significant, kMantissaDigits);
  const auto m = static_cast<Extended>(mantissa.leading);
  if (s == 0) return m;
  const std::optional<Extended> power = powerOfTen(s > 0 ? s : -s);
  if (!power) return std::nullopt;
  return s > 0 ? m * *power : m / *power;
}

ScanResult scanDecimal(BytesView text, std::size_t position) {
  bool negative = false;
  if (const char sign = peekAt(text, position); sign == '+' || sign == '-') {
    negative = sign == '-';
    ++position;
  }
  const Mantissa mantissa = readMantissa(text, position);
  std::optional<Extended> magnitude = Extended{0};
  if (mantissa.anyDigit) {
    const std::int64_t exponent = readExponent(text, position);
    if (mantissa.significant > 0) magnitude = scaledValue(mantissa, exponent);
  }
  if (!magnitude) {
    recordFault(error_code::kOverflow);
    return {std::nullopt, position};
  }
  return {negative ? -*magnitude : *magnitude, position};
}

// ---- Number text.

// The digits of a magnitude that is no whole number below 10^15: 15
// significant digits in the shortest form of the two, fixed or E notation.
Bytes otherDigits(Extended magnitude) {
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::general, 15);
  return Bytes(digits, result.ptr);
}

}  // namespace

void setNumericMode() {
  // The default environment: extended precision, round to nearest, every
  // exception masked and every flag clear. Faults are found by testing results.
  std::fesetenv(FE_DFL_ENV);
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

std::optional<Extended> powerOfTen(std::int64_t k) {
  Extended start = 1.0L;
  if (k > 4096) {
    start = kBinaryPowersOfTen[9];
    k -= 4096;
  }
  Extended t = kSmallPowersOfTen[static_cast<std::size_t>(k % 8)];
  std::int64_t bits = k / 8;
  for (std::size_t i = 0; bits != 0; ++i, bits >>= 1) {
    if (i == kBinaryPowersOfTen.size()) return std::nullopt;  // 10^8192 and above
    if (bits & 1) t *= kBinaryPowersOfTen[i];
  }
  const Extended power = start * t;
  if (std::isinf(power)) return std::nullopt;
  return power;
}

ScanResult scanNumber(BytesView text, std::size_t position) {
  position = std::min(position, text.size());
  skipBlanks(text, position);
  if (peekAt(text, position) == '&') return scanRadix(text, position);
  return scanDecimal(text, position);
}

std::optional<Extended> valueOfText(BytesView text) {
  return scanNumber(text, 0).value;
}

std::optional<Extended> readEntryNumber(BytesView line, std::size_t& readPosition) {
  const ScanResult scanned = scanNumber(line, readPosition);
  std::size_t position = scanned.end;
  skipBlanks(line, position);
  if (peekAt(line, position) == ',') {
    ++position;
    skipBlanks(line, position);
  }
  readPosition = position;
  return scanned.value;
}

bool toSingle(Extended value, float& destination) {
  // A NaN passes through unchanged, as a quiet NaN store does on the x87.
  if (std::fabs(value) >= kSingleOverflowBound) {
    recordFault(error_code::kOverflow);
    return false;
  }
  destination = static_cast<float>(value);
  return true;
}

bool toInt32(Extended value, std::int32_t& destination) {
  const Extended rounded = std::nearbyint(value);
  if (!(rounded >= -0x1p31L && rounded <= 0x1p31L - 1)) {
    recordFault(error_code::kOverflow);
    return false;
  }
  destination = static_cast<std::int32_t>(rounded);
  return true;
}

std::int64_t toInt64(Extended value) {
  const Extended rounded = std::nearbyint(value);
  if (!(rounded >= -0x1p63L && rounded < 0x1p63L)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

Bytes formatNumber(Extended value, Place place) {
  // The recorded fault stays recorded: the failure end takes and clears it.
  if (const std::optional<int> code = PendingNumericFault::peek()) raiseRuntimeError(*code, place);
  if (!std::isfinite(value)) raiseRuntimeError(error_code::kOverflow, place);
  Bytes text(1, value < 0 ? '-' : ' ');
  const Extended magnitude = std::fabs(value);
  if (magnitude < 1e15L && magnitude == std::trunc(magnitude))
    text += std::to_string(static_cast<std::uint64_t>(magnitude));
  else
    text += otherDigits(magnitude);
  text += ' ';
  return text;
}

}  // namespace kvsave
