#include "tools/extended_cases.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "number/extended.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "number/private/number_text_forms.hpp"
#include "support/runtime_error.hpp"

namespace kvsave::extended_cases {

namespace {

using Random = CaseRandom;

// ---- Patterns as text.

ExtendedBits parsePattern(const std::string& text) {
  // The text is four hex digits, one separator and sixteen hex digits, 21 characters in all, as in
  // "3FFF 8000000000000000" for 1. The separator's value is not checked, and substr throws
  // std::out_of_range for a text shorter than five characters.
  ExtendedBits bits;
  bits.signExponent = static_cast<std::uint16_t>(std::strtoul(text.substr(0, 4).c_str(), nullptr, 16));
  bits.significand = std::strtoull(text.substr(5, 16).c_str(), nullptr, 16);
  return bits;
}

// Upper-case hex, padded with zeros to the given width. The width is a minimum: a larger value
// prints in full. Sixteen digits and the terminator fit the buffer, so digits must stay below 24
// or snprintf cuts the text off.
std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*" PRIX64, digits, value);
  return text;
}

std::string pattern(ExtendedBits bits) {
  return patternText(bits);
}

// outcomeOf depends on this layout: 21 characters, a space and 21 more make 43, and the second
// pattern begins at index 22.
std::string pair(ExtendedBits a, ExtendedBits b) {
  return pattern(a) + " " + pattern(b);
}

// ---- Evaluation in one form.

std::string faultText() {
  // A dash stands for no recorded fault, so the field is never blank in an outcome.
  const std::optional<int> code = PendingNumericFault::take();
  return code ? std::to_string(*code) : "-";
}

// An outcome and then the fault that its computation recorded. The outcome is
// made first (as an argument): the operands of + are evaluated in no fixed order.
std::string withFault(const std::string& outcome) {
  return outcome + " fault " + faultText();
}

// Results are shown as raw bits and not as decimal numbers, so that the two zeros, NaN payloads
// and differences in the last bit stay visible when outcomes are compared.
template <class Value>
std::string patternOf(Value value) {
  return patternText(bitsOf(value));
}

// The destination starts with a recognisable bit pattern, and its content is printed even when the
// store is refused. The outcome therefore shows both the verdict and what happened to the
// destination: "refused 12345678" means that it was left alone.
template <class Value>
std::string singleText(Value value) {
  float destination = std::bit_cast<float>(std::uint32_t{0x12345678});
  const bool stored = toSingleIn(value, destination);
  return (stored ? "ok " : "refused ") + hex(std::bit_cast<std::uint32_t>(destination), 8);
}

// Works like singleText, with a marker that prints in decimal: a refused store that leaves the
// destination alone reads "refused 24301".
template <class Value>
std::string int32Text(Value value) {
  std::int32_t destination = 0x5EED;
  const bool stored = toInt32In(value, destination);
  return (stored ? "ok " : "refused ") + std::to_string(destination);
}

// A raised error becomes part of the outcome, so a format that fails is compared like one that
// succeeds. The quotes keep leading and trailing spaces of the number text visible.
template <class Value>
std::string formatText(Value value) {
  try {
    return "\"" + formatNumberIn(value, Place::None) + "\"";
  } catch (const RuntimeError& error) {
    return "raise " + std::to_string(error.code());
  }
}

template <class Value>
std::string scanText(const std::string& text) {
  // The scan must be finished before the next statement, since the operands of + there have no
  // fixed order and one of them takes the fault.
  const BasicScanResult<Value> result = scanNumberIn<Value>(text, 0);
  std::string outcome = (result.value ? patternOf(*result.value) : "none") + " end " +
                        std::to_string(result.end) + " fault " + faultText();
  if (result.value) {
    // The stores that the editor makes of a typed number.
    outcome += " single " + withFault(singleText(*result.value));
    // No fault is printed for this store. What it may record is dropped by the clear at the end of
    // evaluate.
    outcome += " int64 " + std::to_string(toInt64In(*result.value));
  }
  return outcome;
}

// Reads up to eight numbers from one line and gives each as pattern@position, where the position
// is the one after the read. The fault is taken once, after the last read.
template <class Value>
std::string entryText(const std::string& line) {
  std::string outcome;
  std::size_t position = 0;
  for (int item = 0; item < 8; ++item) {
    const std::size_t before = position;
    const std::optional<Value> value = readEntryNumberIn<Value>(line, position);
    outcome += (value ? patternOf(*value) : "none") + "@" + std::to_string(position) + " ";
    // A read that does not advance would repeat itself, so the loop ends there. Its own result has
    // already been added, which shows where and how the reading stopped.
    if (position == before) break;
  }
  return outcome + "fault " + faultText();
}

// Six digits in the order <, <=, ==, !=, >=, >. Equal values give 011010, and a NaN on either side
// gives 000100 under the IEEE rules. Printing all six catches operators that disagree with each
// other.
template <class Value>
std::string compareText(Value a, Value b) {
  std::string flags;
  for (const bool flag : {a<b, a <= b, a == b, a != b, a >= b, a> b}) flags += flag ? '1' : '0';
  return flags;
}

template <class Value>
std::string outcomeOf(const Case& c) {
  // The order of the tests matters. Operations whose input is not a pattern come first, because
  // parsePattern would misread their text; then those with one pattern; then, after the length
  // check, those with two.
  const std::string& op = c.operation;
  // Only scan and entry inputs were escaped when the case was built, so only they are unescaped
  // here.
  if (op == "scan") return scanText<Value>(unescapeText(c.input));
  if (op == "entry") return entryText<Value>(unescapeText(c.input));
  if (op == "fromint64")
    return patternOf(Value(static_cast<std::int64_t>(std::strtoll(c.input.c_str(), nullptr, 10))));
  if (op == "fromuint64")
    return patternOf(Value(static_cast<std::uint64_t>(std::strtoull(c.input.c_str(), nullptr, 10))));
  if (op == "fromsingle")
    return patternOf(
        Value(std::bit_cast<float>(static_cast<std::uint32_t>(std::strtoul(c.input.c_str(), nullptr, 16)))));
  if (op == "fromdouble")
    return patternOf(Value(std::bit_cast<double>(std::strtoull(c.input.c_str(), nullptr, 16))));
  // From here on the input starts with a pattern. Going through the bits, and not through
  // arithmetic, builds the operand without any rounding.
  const Value a = extendedFromBits<Value>(parsePattern(c.input));
  if (op == "single") return withFault(singleText(a));
  if (op == "int32") return withFault(int32Text(a));
  if (op == "int64") return withFault(std::to_string(toInt64In(a)));
  if (op == "whole") return patternOf(nearestWhole(a));
  if (op == "format") return withFault(formatText(a));
  if (op == "negate") return patternOf(-a);
  if (op == "magnitude") return patternOf(magnitude(a));
  // Two patterns and their space take 43 characters. An unknown operation with a shorter input
  // also ends here, and not at the last return.
  if (c.input.size() < 43) return "bad input";
  const Value b = extendedFromBits<Value>(parsePattern(c.input.substr(22)));
  if (op == "add") return patternOf(a + b);
  if (op == "sub") return patternOf(a - b);
  if (op == "mul") return patternOf(a * b);
  if (op == "div") return patternOf(a / b);
  if (op == "compare") return compareText(a, b);
  return "unknown operation";
}

// ---- Building values.

constexpr std::uint16_t kSign = 0x8000;
// The extended format stores the leading bit of its significand explicitly. A normal number has
// this bit set, a subnormal has it clear with an exponent field of 0.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
// The exponent field is the unbiased exponent plus this, so 1.0 has the field 0x3FFF.
constexpr int kBias = 16383;

// Patterns that no operation makes. The x87 refuses unnormals, pseudo-NaNs
// and pseudo-infinities, each an exponent without the integer bit, as operands
// (an invalid operation); a pseudo-denormal, exponent field 0 with the integer
// bit, it takes as the normal number of exponent field 1.
constexpr std::array<ExtendedBits, 10> kInvalidPatterns = {{
    {0x3FFF, 0},                   // an unnormal zero: 1.0 without its integer bit
    {0x3FFF, 0x4000000000000000},  // unnormal
    {0xC001, 1},                   // unnormal, negative, one bit
    {0x7FFE, 0x7FFFFFFFFFFFFFFF},  // unnormal at the top of the range
    {0x0001, 0x7FFFFFFFFFFFFFFF},  // unnormal at the bottom of the range
    {0x7FFF, 0},                   // pseudo-infinity
    {0xFFFF, 0x4000000000000000},  // pseudo-NaN, quiet bit set
    {0x7FFF, 0x0000000000000001},  // pseudo-NaN
    {0x0000, kTop},                // pseudo-denormal: 2^-16382
    {0x8000, 0xC000000000000001},  // pseudo-denormal, negative
}};

ExtendedBits bitsOfSoft(SoftExtended value) {
  return value.bits();
}

// A normal value: sign, unbiased exponent, significand with its top bit set.
ExtendedBits normal(bool negative, int exponent, std::uint64_t significand) {
  // The clamp keeps the field off 0 and 0x7FFF, which belong to zero, subnormals, infinity and
  // NaN. An exponent below -16382 therefore ends at field 1: -16445 + 16383 = -62 becomes 1.
  const int field = std::clamp(exponent + kBias, 1, 0x7FFE);
  return {static_cast<std::uint16_t>((negative ? kSign : 0) | field), significand | kTop};
}

// Moves the significand by a few units in its last place and never touches the exponent field. A
// step that would overflow the significand, or borrow from its top bit, is left out and the value
// comes back unchanged: all ones stays as it is for +1, and kTop stays as it is for -1.
ExtendedBits nudged(ExtendedBits bits, int ulps) {
  if (ulps > 0 && bits.significand <= ~std::uint64_t{0} - static_cast<std::uint64_t>(ulps))
    bits.significand += static_cast<std::uint64_t>(ulps);
  if (ulps < 0 && (bits.significand & ~kTop) >= static_cast<std::uint64_t>(-ulps))
    bits.significand -= static_cast<std::uint64_t>(-ulps);
  return bits;
}

// Each draw below is a statement or an initialiser of its own: the operands of
// an operator or the arguments of a call are evaluated in no fixed order, and
// the cases would then depend on the compiler.
bool coin(Random& random) {
  return random.coin();
}
int uniform(Random& random, int low, int high) {
  return random.between(low, high);
}
std::uint64_t uniform64(Random& random, std::uint64_t low, std::uint64_t high) {
  return random.between(low, high);
}
// random() >> (a count from low to high): values of every length.
std::uint64_t shortened(Random& random, int low, int high) {
  const std::uint64_t bits = random();
  return bits >> uniform(random, low, high);
}

// Significands: random, or with few bits set, or all ones, so that exact
// results and halfway cases come up.
std::uint64_t randomSignificand(Random& random) {
  switch (uniform(random, 0, 5)) {
    case 0:
      return kTop;
    case 1:
      return ~std::uint64_t{0};
    case 2:
      return kTop | (random() & random() & random());  // few bits
    case 3: {
      const std::uint64_t bits = random();
      return kTop | (bits << uniform(random, 1, 63));  // low bits clear
    }
    default:
      return random() | kTop;
  }
}

// Exponents (unbiased) near zero, near the ends of the range, or anywhere.
int randomExponent(Random& random) {
  switch (uniform(random, 0, 4)) {
    case 0:
      return uniform(random, -70, 70);
    case 1:
      // Of these 146 exponents, the 64 from -16445 to -16382 end at field 1 in normal(). That
      // makes the bottom of the range frequent, and randomValue turns about half of those values
      // into subnormals.
      return uniform(random, -16445, -16300);
    case 2:
      return uniform(random, 16300, 16383);
    default:
      return uniform(random, -16382, 16383);
  }
}

ExtendedBits special(Random& random) {
  const std::uint16_t sign = coin(random) ? kSign : 0;
  switch (uniform(random, 0, 5)) {
    case 0:
      return {sign, 0};  // zero
    case 1:
      return {static_cast<std::uint16_t>(sign | 0x7FFF), kTop};  // infinity
    case 2:
      return {static_cast<std::uint16_t>(sign | 0x7FFF),
              kTop | (std::uint64_t{1} << 62) | (random() >> 2)};  // quiet NaN
    case 3:
      return {static_cast<std::uint16_t>(sign | 0x7FFF), kTop | (random() >> 3) | 1};  // signalling NaN
    case 4:
      return {sign, shortened(random, 1, 63)};  // subnormal
    default:
      return {static_cast<std::uint16_t>(sign | 0x7FFE), ~std::uint64_t{0}};  // the largest finite
  }
}

ExtendedBits randomNormalAt(Random& random, int exponent) {
  const bool negative = coin(random);
  return normal(negative, exponent, randomSignificand(random));
}

ExtendedBits randomNormal(Random& random) {
  const bool negative = coin(random);
  const int exponent = randomExponent(random);
  return normal(negative, exponent, randomSignificand(random));
}

// A normal value with an exponent from low to high.
ExtendedBits randomNormal(Random& random, int low, int high) {
  const bool negative = coin(random);
  const int exponent = uniform(random, low, high);
  return normal(negative, exponent, randomSignificand(random));
}

ExtendedBits randomValue(Random& random) {
  if (uniform(random, 0, 15) == 0) return special(random);
  const ExtendedBits bits = randomNormal(random);
  if ((bits.signExponent & 0x7FFF) == 1 && coin(random)) {
    // At the bottom of the normal range: a subnormal of the same sign instead.
    return {static_cast<std::uint16_t>(bits.signExponent & kSign),
            bits.significand >> uniform(random, 1, 63)};
  }
  return bits;
}

// A value near a halfway point of the single store: the midpoint of two
// neighbouring singles, or one unit of the extended format beside it.
ExtendedBits singleMidpoint(Random& random) {
  // A random bit pattern is bent so that low is always a finite single, whichever case is drawn.
  std::uint32_t raw = static_cast<std::uint32_t>(random());
  switch (uniform(random, 0, 3)) {
    case 0:
      raw = (raw & 0x807FFFFF) | 0x7F000000;  // near the top of the range
      break;
    case 1:
      raw &= 0x807FFFFF;  // subnormal singles
      break;
    case 2:
      raw = (raw & 0x80000000) | 0x7F7FFFFF;  // the largest single: its midpoint is the overflow bound
      break;
    default:
      // An exponent field of all ones would be infinity or NaN. Clearing bit 30 turns the field
      // from 255 into 127, which gives a number of magnitude 1 up to 2.
      if ((raw & 0x7F800000) == 0x7F800000) raw &= 0xBFFFFFFF;
      break;
  }
  const float low = std::bit_cast<float>(raw);
  // The step goes away from zero, so high is the neighbour with the larger magnitude, or infinity
  // after the largest single.
  const float high = std::nextafter(low, low < 0 ? -INFINITY : INFINITY);
  // Exact, because the sum of two neighbouring singles needs far fewer than 64 bits.
  SoftExtended middle = (SoftExtended(low) + SoftExtended(high)) / 2;
  // With an infinite neighbour the average is useless, so the bound is built directly. The largest
  // single is 2^128 - 2^104, and adding half of its last unit, 2^103, gives 2^128 - 2^103.
  if (std::isinf(high)) middle = SoftExtended(low) + SoftExtended::fromParts(1, 103) * (low < 0 ? -1 : 1);
  return nudged(bitsOfSoft(middle), uniform(random, -1, 1));
}

// A value near a halfway point of the integer stores, or near 2^31 and 2^63.
ExtendedBits integerMidpoint(Random& random) {
  const bool negative = coin(random);
  std::uint64_t whole = 0;
  switch (uniform(random, 0, 3)) {
    case 0:
      whole = uniform64(random, 0, 100);
      break;
    case 1:
      whole = (std::uint64_t{1} << 31) + uniform64(random, 0, 8) - 4;
      break;
    case 2:
      whole = (std::uint64_t{1} << 62) + (random() >> 1);  // up to 2^63 and a little beyond
      break;
    default:
      whole = shortened(random, 1, 63);
      break;
  }
  SoftExtended value = SoftExtended(whole);
  if (coin(random)) value = value + SoftExtended::fromParts(1, -1);
  if (negative) value = -value;
  return nudged(bitsOfSoft(value), uniform(random, -1, 1));
}

// Operands whose product is a halfway case: two odd 33-bit significands.
std::string productTie(Random& random) {
  const std::uint64_t x = uniform64(random, std::uint64_t{1} << 32, (std::uint64_t{1} << 33) - 1) | 1;
  const std::uint64_t y = uniform64(random, std::uint64_t{1} << 32, (std::uint64_t{1} << 33) - 1) | 1;
  int ex = randomExponent(random);
  int ey = uniform(random, -70, 70);
  if (coin(random)) {
    // The product lands near or below the bottom of the normal range.
    ex = uniform(random, -8300, -8100);
    ey = -16382 - ex + uniform(random, -70, 5);
  }
  const bool xNegative = coin(random);
  const bool yNegative = coin(random);
  return pair(normal(xNegative, ex, x << 31), normal(yNegative, ey, y << 31));
}

std::string subnormalQuotient(Random& random) {
  const ExtendedBits a = randomNormal(random, -16382, -16300);
  const int divisorExponent = uniform(random, 1, 70);
  const std::uint64_t divisor = coin(random) ? kTop : randomSignificand(random);
  const bool divisorNegative = coin(random);
  return pair(a, normal(divisorNegative, divisorExponent, divisor));
}

// Sums whose exact value lies at or near a halfway point, or cancel.
std::string sumCase(Random& random) {
  const ExtendedBits a = randomValue(random);
  ExtendedBits b = randomValue(random);
  const int field = a.signExponent & 0x7FFF;
  switch (uniform(random, 0, 3)) {
    case 0: {
      const std::uint16_t sign = coin(random) ? kSign : 0;
      const int bField = std::max(field - 64 - uniform(random, 0, 2), 0);
      b = {static_cast<std::uint16_t>(sign | bField), coin(random) ? kTop : randomSignificand(random)};
      break;
    }
    case 1:
      b = nudged({static_cast<std::uint16_t>(a.signExponent ^ kSign), a.significand}, uniform(random, -2, 2));
      break;
    case 2:
      b = randomNormalAt(random, field - kBias - uniform(random, 0, 130));
      break;
    default:
      break;
  }
  return pair(a, b);
}

std::string randomPair(Random& random) {
  const ExtendedBits a = randomValue(random);
  return pair(a, randomValue(random));
}

// ---- Texts.

std::string digitsText(Random& random, int count) {
  // The first digit is never 0, so count is the number of significant digits. Callers add leading
  // zeros themselves.
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + uniform(random, i == 0 ? 1 : 0, 9));
  return digits;
}

// A magnitude from low to high, then its sign.
int signedMagnitude(Random& random, int low, int high) {
  const int magnitude = uniform(random, low, high);
  return coin(random) ? magnitude : -magnitude;
}

int interestingDecimalExponent(Random& random) {
  switch (uniform(random, 0, 7)) {
    case 0:
      return signedMagnitude(random, 4900, 4960);
    case 1:
      return signedMagnitude(random, 4925, 4940);
    case 2:
      return signedMagnitude(random, 4945, 4975);
    case 3:
      return signedMagnitude(random, 9990, 10010);
    case 4:
      return uniform(random, -40, 40);
    default:
      return uniform(random, -5000, 5000);
  }
}

std::string decimalText(Random& random) {
  std::string text;
  switch (uniform(random, 0, 5)) {
    case 0:
      text = "-";
      break;
    case 1:
      text = "+";
      break;
    default:
      break;
  }
  // The largest 64-bit integer has 20 digits, so 18 to 22 digits lie on both sides of what one
  // such integer can hold. One text in five has 1 to 30 digits instead.
  int count = uniform(random, 18, 22);
  if (uniform(random, 0, 4) == 0) count = uniform(random, 1, 30);
  std::string mantissa = digitsText(random, count);
  if (uniform(random, 0, 5) == 0)
    mantissa = std::string(static_cast<std::size_t>(uniform(random, 1, 6)), '0') + mantissa;
  switch (uniform(random, 0, 3)) {
    case 0:
      break;  // no point
    case 1:
      mantissa = "." + std::string(static_cast<std::size_t>(uniform(random, 0, 5)), '0') + mantissa;
      break;
    default:
      // The position may be either end, so texts such as ".123" and "123." come up as well.
      mantissa.insert(static_cast<std::size_t>(uniform(random, 0, static_cast<int>(mantissa.size()))), ".");
      break;
  }
  text += mantissa;
  // One text in ten has no exponent part.
  if (uniform(random, 0, 9) != 0) {
    text += "eEdD"[uniform(random, 0, 3)];
    const int exponent = interestingDecimalExponent(random);
    if (exponent < 0)
      text += "-";
    else if (coin(random))
      text += "+";
    text += std::to_string(std::abs(exponent));
  }
  return text;
}

// Decimal texts of the halfway points of the stores (exact in 18 digits).
std::string halfwayText(Random& random) {
  // The whole part has at most 17 digits, which leaves one for the 5. In the other kind, 25 bits
  // shifted by at most 34 stay below 2^59 and so within 18 digits. For example, 16777217 = 2^24 +
  // 1 lies midway between the singles 16777216 and 16777218.
  if (coin(random)) {
    // n + 0.5: a tie of the integer stores.
    return std::to_string(uniform64(random, 0, 99'999'999'999'999'999)) + ".5";
  }
  // (2k + 1) * 2^j with 25 significant bits: a tie of the single store.
  const std::uint64_t odd = uniform64(random, std::uint64_t{1} << 24, (std::uint64_t{1} << 25) - 1) | 1;
  return std::to_string(odd << uniform(random, 0, 34));
}

std::string scrambledText(Random& random) {
  static constexpr char kAlphabet[] = "0123456789.eEdD+-&hHbBoOqQfFgG ,\t\n\r9x";
  std::string text;
  const int length = uniform(random, 0, 24);
  // sizeof counts the terminator, so the last usable index is two less than it. The bound follows
  // the alphabet when characters are added.
  for (int i = 0; i < length; ++i) text += kAlphabet[uniform(random, 0, sizeof kAlphabet - 2)];
  return text;
}

std::string radixText(Random& random) {
  static constexpr const char* kPrefixes[] = {"&", "&H", "&h", "&O", "&o", "&Q", "&B", "&b", " &H"};
  // The upper bound is the last index of kPrefixes and must change with the table.
  std::string text = kPrefixes[uniform(random, 0, 8)];
  // G and z are not digits in any of these bases, and 8 or a letter is already wrong after an
  // octal prefix, so many texts break off partway. A length of 0 leaves a bare prefix.
  static constexpr char kDigits[] = "0123456789ABCDEFabcdefGz";
  const int length = uniform(random, 0, 20);
  for (int i = 0; i < length; ++i) text += kDigits[uniform(random, 0, sizeof kDigits - 2)];
  return text;
}

}  // namespace

// Resetting before the case keeps it independent of what ran earlier, and resetting after it keeps
// its faults and mode changes away from the caller. The outcome is a finished string before the
// second reset, so nothing in it is lost.
template <class Value>
std::string evaluate(const Case& c) {
  PendingNumericFault::clear();
  setNumericMode();
  std::string outcome = outcomeOf<Value>(c);
  PendingNumericFault::clear();
  setNumericMode();
  return outcome;
}

// The template is defined in this source file, so callers elsewhere can link only to the forms
// instantiated here. The second form exists only where long double is the x87 format.
template std::string evaluate<SoftExtended>(const Case&);
#if KVSAVE_HAS_X87_LONG_DOUBLE
template std::string evaluate<long double>(const Case&);
#endif

std::uint64_t CaseRandom::operator()() {
  state_ += 0x9E3779B97F4A7C15;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

bool CaseRandom::coin() {
  return ((*this)() >> 63) != 0;
}

std::uint64_t CaseRandom::between(std::uint64_t low, std::uint64_t high) {
  const std::uint64_t span = high - low + 1;  // 0: the whole 64-bit range
  const std::uint64_t next = (*this)();
  return span == 0 ? next : low + next % span;
}

int CaseRandom::between(int low, int high) {
  const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low);
  return static_cast<int>(low + static_cast<std::int64_t>(between(std::uint64_t{0}, span)));
}

std::vector<Case> edgeCases() {
  std::vector<Case> cases;
  // The texts that the number text lists, and more of the same kind.
  for (const char* text : {"  12",
                           "\t12",
                           "\n12",
                           "\r12",
                           "1e2",
                           "1E+2",
                           "1d2",
                           "1D2",
                           "1e-2",
                           "-5",
                           "+7",
                           "abc",
                           "12abc",
                           "12%",
                           "1,5",
                           "1 2",
                           "1 e2",
                           "1.5",
                           ".5",
                           "5.",
                           "-.5e1",
                           "120.50",
                           "1.2.3",
                           "0.005",
                           "--5",
                           "+-5",
                           "- 5",
                           ".",
                           "-",
                           "e5",
                           ".e5",
                           "",
                           "1e",
                           "1e+",
                           "1e-",
                           "1ex",
                           "0.000",
                           "-0",
                           "1e99999",
                           "1e65541",
                           "1e4932",
                           "1e9999",
                           "-1e5000",
                           "1e4931",
                           "1e-5000",
                           "1e-65541",
                           "1e-4934",
                           "1e-4933",
                           "123456789012345678901",
                           "&H1F",
                           "&h1f",
                           "&hff",
                           "&17",
                           "&O17",
                           "&o17",
                           "&Q17",
                           "&B101",
                           " &H10",
                           "&18",
                           "&H1G",
                           "&HG",
                           "&H",
                           "&",
                           "+&H1",
                           "&H7FFF",
                           "&H8000",
                           "&HFFFF",
                           "&H10000",
                           "12,34",
                           "800000",
                           "1e39",
                           "799999.9",
                           "800000.03",
                           "800000.04",
                           "9e9",
                           "1e-40",
                           "1e-46",
                           "0.4",
                           "0.5",
                           "1.5",
                           "2.5",
                           "799998.5",
                           "799999.875",
                           "3e-20",
                           "1e-4932",
                           "1e-4950",
                           "1e-4951",
                           "1e-4952",
                           "3.6e-4951",
                           "1.8e-4951",
                           "1.19e4932",
                           "1.18973149535723176e4932",
                           "1.18973149535723177e4932",
                           "999999999999999999e4914",
                           "1e4915",
                           "0.1e4933",
                           "10e4931",
                           ".001e4935",
                           "10e-4935",
                           "1e-99999999",
                           "16777217",
                           "16777216.5",
                           "2147483647.5",
                           "2147483648.5",
                           "-2147483648.5",
                           "9223372036854775807",
                           "9223372036854775808",
                           "9223372036854775807.5",
                           "340282356779733661637539395458142568448",
                           "3.4028235677973366e38",
                           "3.4028235e38",
                           "1.4e-45",
                           "7e-46",
                           "7.006e-46",
                           "1e-45"})
    cases.push_back({"scan", escapeText(text)});
  for (const char* line : {"12,34", "  12 ,  34 ", "12 34", "12 , , 3", "", "    ", "800000", "1e39", "5000x",
                           "1e-4933 , 7", "1e4931,1e-4933,2"})
    cases.push_back({"entry", escapeText(line)});

  // Stores at their bounds and halfway points.
  const SoftExtended half = SoftExtended::fromParts(1, -1);
  std::vector<ExtendedBits> values = {{0, 0},
                                      {kSign, 0},
                                      {0x3FFF, kTop},
                                      {0xBFFF, kTop},
                                      {0x7FFF, kTop},
                                      {0xFFFF, kTop},
                                      {0x7FFF, kTop | (std::uint64_t{1} << 62)},
                                      {0xFFFF, kTop | (std::uint64_t{1} << 62)},
                                      {0x7FFF, kTop | 1},
                                      {0x0000, 1},
                                      {0x8000, 1},
                                      {0x0000, kTop - 1},
                                      {0x0001, kTop},
                                      {0x7FFE, ~std::uint64_t{0}},
                                      {0xFFFE, ~std::uint64_t{0}}};
  values.insert(values.end(), kInvalidPatterns.begin(), kInvalidPatterns.end());
  for (const std::int64_t whole :
       {0LL, 1LL, 2LL, 3LL, 504LL, 799998LL, 16777214LL, 2147483646LL, 2147483647LL, 2147483648LL,
        4294967295LL, 9007199254740993LL, 4611686018427387903LL}) {
    for (const int sign : {1, -1}) {
      values.push_back(bitsOfSoft(SoftExtended(whole) * sign));
      values.push_back(bitsOfSoft((SoftExtended(whole) + half) * sign));
      values.push_back(nudged(bitsOfSoft((SoftExtended(whole) + half) * sign), 1));
      values.push_back(nudged(bitsOfSoft((SoftExtended(whole) + half) * sign), -1));
    }
  }
  for (const int exponent : {31, 62, 63, 64, 127, 128, -126, -127, -149, -150, -151})
    for (const int ulps : {-1, 0, 1})
      for (const bool negative : {false, true})
        values.push_back(nudged(normal(negative, exponent, kTop), ulps));
  for (const std::uint64_t significand : {0xFFFFFF0000000000, 0xFFFFFF7FFFFFFFFF, 0xFFFFFF8000000000,
                                          0xFFFFFF8000000001, 0xC000000000000000, 0x8000008000000000})
    for (const int exponent : {127, -126, -149, -150})
      for (const bool negative : {false, true}) values.push_back(normal(negative, exponent, significand));
  for (const ExtendedBits& bits : values)
    for (const char* op : {"single", "int32", "int64", "whole", "format", "negate", "magnitude"})
      cases.push_back({op, pattern(bits)});

  // Every operation on pairs of special and bounding values.
  std::vector<ExtendedBits> operands = {{0, 0},
                                        {kSign, 0},
                                        {0x3FFF, kTop},
                                        {0xBFFF, 0xC000000000000000},
                                        {0x7FFF, kTop},
                                        {0xFFFF, kTop},
                                        {0x7FFF, 0xC000000000000000},
                                        {0xFFFF, 0xC000000000000000},
                                        {0x7FFF, 0xC000000000000001},
                                        {0x7FFF, 0x8000000000000001},
                                        {0x0000, 1},
                                        {0x8000, 0x7FFFFFFFFFFFFFFF},
                                        {0x0001, kTop},
                                        {0x7FFE, ~std::uint64_t{0}},
                                        {0x3FBF, kTop},
                                        {0x4000, kTop | 1}};
  operands.insert(operands.end(), kInvalidPatterns.begin(), kInvalidPatterns.end());
  for (const ExtendedBits& a : operands)
    for (const ExtendedBits& b : operands)
      for (const char* op : {"add", "sub", "mul", "div", "compare"}) cases.push_back({op, pair(a, b)});

  // Conversions into the extended form.
  for (const char* whole :
       {"0", "1", "-1", "9223372036854775807", "-9223372036854775808", "-2147483648", "800000"})
    cases.push_back({"fromint64", whole});
  for (const char* whole : {"0", "18446744073709551615", "9223372036854775808"})
    cases.push_back({"fromuint64", whole});
  for (const char* raw : {"00000000", "80000000", "00000001", "807FFFFF", "7F7FFFFF", "7F800000", "FF800000",
                          "7FC00000", "7F800001", "FFC12345", "3F800000", "49435000"})
    cases.push_back({"fromsingle", raw});
  for (const char* raw : {"0000000000000000", "8000000000000000", "0000000000000001", "7FEFFFFFFFFFFFFF",
                          "7FF0000000000000", "7FF8000000000000", "7FF0000000000001", "3FF0000000000000"})
    cases.push_back({"fromdouble", raw});
  return cases;
}

Case randomCase(CaseRandom& random) {
  const int pick = uniform(random, 0, 99);
  if (pick < 30) return {"scan", escapeText(decimalText(random))};
  if (pick < 34) return {"scan", escapeText(halfwayText(random))};
  if (pick < 37) return {"scan", escapeText(coin(random) ? scrambledText(random) : radixText(random))};
  if (pick < 40) {
    std::string line = decimalText(random);
    line += coin(random) ? " , " : ",";
    line += decimalText(random);
    return {"entry", escapeText(line)};
  }
  if (pick < 46) return {"single", pattern(coin(random) ? singleMidpoint(random) : randomValue(random))};
  if (pick < 50) return {"int32", pattern(integerMidpoint(random))};
  if (pick < 53) return {"int64", pattern(integerMidpoint(random))};
  if (pick < 56) return {"whole", pattern(coin(random) ? integerMidpoint(random) : randomValue(random))};
  if (pick < 58) {
    // Mostly values of a modest size: the exact decimal text of the largest
    // and smallest magnitudes takes thousands of digits.
    ExtendedBits bits = coin(random) ? integerMidpoint(random) : randomValue(random);
    if (uniform(random, 0, 9) != 0) bits = randomNormal(random, -80, 80);
    return {"format", pattern(bits)};
  }
  if (pick < 65) return {"mul", coin(random) ? productTie(random) : randomPair(random)};
  if (pick < 72) return {"div", coin(random) ? subnormalQuotient(random) : randomPair(random)};
  if (pick < 80) return {"add", sumCase(random)};
  if (pick < 85) return {"sub", sumCase(random)};
  if (pick < 89) {
    const ExtendedBits a = randomValue(random);
    return {"compare", pair(a, coin(random) ? nudged(a, uniform(random, -1, 1)) : randomValue(random))};
  }
  if (pick < 92) {
    const ExtendedBits a = randomNormal(random, -8300, -8150);
    return {"mul", pair(a, randomNormal(random, -8300, -8150))};
  }
  if (pick < 94) {
    const std::uint64_t whole = shortened(random, 0, 63);
    return {"fromint64", std::to_string(static_cast<std::int64_t>(coin(random) ? whole : 0 - whole))};
  }
  if (pick < 95) return {"fromuint64", std::to_string(shortened(random, 0, 63))};
  if (pick < 97) return {"fromsingle", hex(random() & 0xFFFFFFFF, 8)};
  if (pick < 98) return {"fromdouble", hex(random(), 16)};
  return {coin(random) ? "negate" : "magnitude", pattern(randomValue(random))};
}

std::vector<Case> goldenCases(long randomCount) {
  std::vector<Case> cases = edgeCases();
  CaseRandom random(20261222);
  for (long i = 0; i < randomCount; ++i) cases.push_back(randomCase(random));
  return cases;
}

// The input goes in as it is. Texts must already be escaped, or a line break inside one would
// split the line.
std::string caseLine(const Case& c) {
  return c.operation + "\t" + c.input;
}

// Splits at the first tab. An empty operation is refused but an empty input is accepted, because
// scanning the empty text is a case of its own. When it returns false, c is unchanged. Escapes
// stay in place until outcomeOf evaluates the case.
bool parseCaseLine(const std::string& line, Case& c) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  c.operation = line.substr(0, tab);
  c.input = line.substr(tab + 1);
  return true;
}

std::string escapeText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // A plain char may be signed. Without the conversion, bytes from 0x80 up would count as
    // negative and print with extra leading F digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (byte < 0x20 || byte >= 0x7F) {
      escaped += "\\x" + hex(byte, 2);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Undoes escapeText. It also accepts text that escapeText would not write: a lone backslash at the
// end is kept, and an unknown code stands for its own character, which is how a doubled backslash
// becomes a single one.
std::string unescapeText(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char code = text[++i];
    if (code == 't') {
      plain += '\t';
    } else if (code == 'n') {
      plain += '\n';
    } else if (code == 'r') {
      // Both hex digits must be present. If the text ends too early, the x falls to the last
      // branch and is kept as a plain letter.
      plain += '\r';
    } else if (code == 'x' && i + 2 < text.size()) {
      plain += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      // Skips the two digits, and the loop then steps past the second one.
      i += 2;
    } else {
      plain += code;
    }
  }
  return plain;
}

}  // namespace kvsave::extended_cases
