#include "number/number_text.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <limits>
#include <string>

#include "number/extended_decimal.hpp"
#include "number/numeric_fault.hpp"
#include "number/private/number_text_forms.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// The exact powers 10^0 to 10^7, the start value t of every power of ten.
template <class Value>
constexpr std::array<Value, 8> kSmallPowersOfTen = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Only the first 18 significant digits enter the mantissa: 10^18 - 1 fits in a
// 64-bit integer and so in the extended significand, exactly.
constexpr std::int64_t kMantissaDigits = 18;
// A decimal exponent beyond this is held at it.
constexpr std::int64_t kExponentHold = 9999;
// Q = P + E at or beyond these bounds short-cuts to 2^127 or to zero.
constexpr std::int64_t kPointPlaceBound = 4933;
// The value for Q >= 4933: 2^127, the single bit pattern 7F000000h.
template <class Value>
constexpr Value kHugeValue = extendedFromParts<Value>(1, 127);
// The midpoint between the largest finite single, (2 - 2^-23) * 2^127, and
// 2^128. From it on a value rounds (ties to even) beyond the single range.
template <class Value>
constexpr Value kSingleOverflowBound = extendedFromParts<Value>(0x1FFFFFF, 103);
// 2^63, the first value beyond the 64-bit integers.
template <class Value>
constexpr Value kTwoTo63 = extendedFromParts<Value>(1, 63);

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
template <class Value>
BasicScanResult<Value> scanRadix(BytesView text, std::size_t position) {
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
    if (v > 0xFFFF) return {Value(0), position};
  }
  const std::int32_t signedValue =
      v >= 0x8000 ? static_cast<std::int32_t>(v) - 0x10000 : static_cast<std::int32_t>(v);
  return {Value(signedValue), position};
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
template <class Value>
std::optional<Value> scaledValue(const Mantissa& mantissa, std::int64_t exponent) {
  const std::int64_t q = mantissa.pointPlace + exponent;
  if (q >= kPointPlaceBound) return kHugeValue<Value>;
  if (q <= -kPointPlaceBound) return Value(0);
  const std::int64_t s = q - std::min(mantissa.significant, kMantissaDigits);
  const auto m = Value(mantissa.leading);
  if (s == 0) return m;
  const std::optional<Value> power = powerOfTenIn<Value>(s > 0 ? s : -s);
  if (!power) return std::nullopt;
  return s > 0 ? m * *power : m / *power;
}

template <class Value>
BasicScanResult<Value> scanDecimal(BytesView text, std::size_t position) {
  bool negative = false;
  if (const char sign = peekAt(text, position); sign == '+' || sign == '-') {
    negative = sign == '-';
    ++position;
  }
  const Mantissa mantissa = readMantissa(text, position);
  std::optional<Value> unsignedValue = Value(0);
  if (mantissa.anyDigit) {
    const std::int64_t exponent = readExponent(text, position);
    if (mantissa.significant > 0) unsignedValue = scaledValue<Value>(mantissa, exponent);
  }
  if (!unsignedValue) {
    recordFault(error_code::kOverflow);
    return {std::nullopt, position};
  }
  return {negative ? -*unsignedValue : *unsignedValue, position};
}

// ---- Number text.

// The decimal digits of a magnitude: whole numbers below 10^15 exactly, any
// other value to 15 significant digits in the shorter of fixed and E notation.
Bytes digitsOf(ExtendedBits bits) {
  if (const std::optional<std::uint64_t> whole = wholeNumberBelow(bits, 1'000'000'000'000'000))
    return std::to_string(*whole);
  return decimalText(bits, 15);
}

}  // namespace

void setNumericMode() {
  // The default environment: extended precision, round to nearest, every
  // exception masked and every flag clear. Faults are found by testing results.
  std::fesetenv(FE_DFL_ENV);
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

template <class Value>
std::optional<Value> powerOfTenIn(std::int64_t k) {
  Value start = 1;
  if (k > 4096) {
    start = kBinaryPowersOfTenIn<Value>[9];
    k -= 4096;
  }
  Value t = kSmallPowersOfTen<Value>[static_cast<std::size_t>(k % 8)];
  std::int64_t bits = k / 8;
  for (std::size_t i = 0; bits != 0; ++i, bits >>= 1) {
    if (i == kBinaryPowersOfTenIn<Value>.size()) return std::nullopt;  // 10^8192 and above
    if (bits & 1) t *= kBinaryPowersOfTenIn<Value>[i];
  }
  const Value power = start * t;
  if (isInfinite(power)) return std::nullopt;
  return power;
}

template <class Value>
BasicScanResult<Value> scanNumberIn(BytesView text, std::size_t position) {
  position = std::min(position, text.size());
  skipBlanks(text, position);
  if (peekAt(text, position) == '&') return scanRadix<Value>(text, position);
  return scanDecimal<Value>(text, position);
}

template <class Value>
std::optional<Value> readEntryNumberIn(BytesView line, std::size_t& readPosition) {
  const BasicScanResult<Value> scanned = scanNumberIn<Value>(line, readPosition);
  std::size_t position = scanned.end;
  skipBlanks(line, position);
  if (peekAt(line, position) == ',') {
    ++position;
    skipBlanks(line, position);
  }
  readPosition = position;
  return scanned.value;
}

template <class Value>
bool toSingleIn(Value value, float& destination) {
  // A NaN passes through unchanged, as a quiet NaN store does on the x87.
  if (magnitude(value) >= kSingleOverflowBound<Value>) {
    recordFault(error_code::kOverflow);
    return false;
  }
  destination = static_cast<float>(value);
  return true;
}

template <class Value>
bool toInt32In(Value value, std::int32_t& destination) {
  const Value rounded = nearestWhole(value);
  if (!(rounded >= Value(std::numeric_limits<std::int32_t>::min()) &&
        rounded <= Value(std::numeric_limits<std::int32_t>::max()))) {
    recordFault(error_code::kOverflow);
    return false;
  }
  destination = static_cast<std::int32_t>(rounded);
  return true;
}

template <class Value>
std::int64_t toInt64In(Value value) {
  const Value rounded = nearestWhole(value);
  if (!(rounded >= -kTwoTo63<Value> && rounded < kTwoTo63<Value>))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

template <class Value>
Bytes formatNumberIn(Value value, Place place) {
  // The recorded fault stays recorded: the failure end takes and clears it.
  if (const std::optional<int> code = PendingNumericFault::peek()) raiseRuntimeError(*code, place);
  if (!isFinite(value)) raiseRuntimeError(error_code::kOverflow, place);
  Bytes text(1, value < 0 ? '-' : ' ');
  text += digitsOf(bitsOf(magnitude(value)));
  text += ' ';
  return text;
}

// The forms of the extended type that this platform has.
#define KVSAVE_NUMBER_TEXT_FORM(Value)                                             \
  template std::optional<Value> powerOfTenIn<Value>(std::int64_t);                 \
  template BasicScanResult<Value> scanNumberIn<Value>(BytesView, std::size_t);     \
  template std::optional<Value> readEntryNumberIn<Value>(BytesView, std::size_t&); \
  template bool toSingleIn<Value>(Value, float&);                                  \
  template bool toInt32In<Value>(Value, std::int32_t&);                            \
  template std::int64_t toInt64In<Value>(Value);                                   \
  template Bytes formatNumberIn<Value>(Value, Place);

KVSAVE_NUMBER_TEXT_FORM(SoftExtended)
#if KVSAVE_HAS_X87_LONG_DOUBLE
KVSAVE_NUMBER_TEXT_FORM(long double)
#endif

// The plain names: the operations on Extended.
ScanResult scanNumber(BytesView text, std::size_t position) {
  return scanNumberIn<Extended>(text, position);
}
std::optional<Extended> readEntryNumber(BytesView line, std::size_t& readPosition) {
  return readEntryNumberIn<Extended>(line, readPosition);
}
bool toSingle(Extended value, float& destination) {
  return toSingleIn(value, destination);
}
bool toInt32(Extended value, std::int32_t& destination) {
  return toInt32In(value, destination);
}
std::int64_t toInt64(Extended value) {
  return toInt64In(value);
}
Bytes formatNumber(Extended value, Place place) {
  return formatNumberIn(value, place);
}
const std::array<Extended, 10>& kBinaryPowersOfTen = kBinaryPowersOfTenIn<Extended>;
std::optional<Extended> powerOfTen(std::int64_t k) {
  return powerOfTenIn<Extended>(k);
}

}  // namespace kvsave
