#include "number/extended_soft.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace kvsave {

namespace {

using soft_extended_detail::fromMagnitude;
using soft_extended_detail::kExponentBias;
using soft_extended_detail::kExponentMask;
using soft_extended_detail::kIntegerBit;
using soft_extended_detail::kSignBit;
using soft_extended_detail::kSubnormalExponent;
using soft_extended_detail::roundedShift;
using soft_extended_detail::roundPack;
using soft_extended_detail::Wide;

constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
// The x87's default NaN, the result of an invalid operation ("real indefinite").
constexpr ExtendedBits kIndefinite = {0xFFFF, kIntegerBit | kQuietBit};

int exponentField(ExtendedBits bits) {
  return bits.signExponent & kExponentMask;
}
bool negative(ExtendedBits bits) {
  return (bits.signExponent & kSignBit) != 0;
}
// An exponent without the integer bit: an unnormal, a pseudo-NaN or a
// pseudo-infinity. No operation makes one; the x87 refuses it as an operand,
// an invalid operation whatever the other operand is, and classifies it as a
// NaN.
bool unsupported(ExtendedBits bits) {
  return exponentField(bits) != 0 && (bits.significand & kIntegerBit) == 0;
}
bool nan(ExtendedBits bits) {
  return exponentField(bits) == kExponentMask && bits.significand > kIntegerBit;
}
bool infinite(ExtendedBits bits) {
  return exponentField(bits) == kExponentMask && bits.significand == kIntegerBit;
}
bool zero(ExtendedBits bits) {
  return exponentField(bits) == 0 && bits.significand == 0;
}
// A subnormal pattern with its integer bit set (a pseudo-denormal, which no
// operation makes) has the value of exponent field 1; operations give that form.
ExtendedBits canonical(ExtendedBits bits) {
  if (exponentField(bits) == 0 && (bits.significand & kIntegerBit) != 0) bits.signExponent |= 1;
  return bits;
}
std::uint16_t signOf(bool isNegative) {
  return isNegative ? kSignBit : 0;
}
ExtendedBits signedZero(bool isNegative) {
  return {signOf(isNegative), 0};
}
ExtendedBits signedInfinity(bool isNegative) {
  return {static_cast<std::uint16_t>(signOf(isNegative) | kExponentMask), kIntegerBit};
}

// A finite nonzero value as significand * 2^exponent, the significand's top bit set.
struct Unpacked {
  bool negative;
  int exponent;
  std::uint64_t significand;
};

Unpacked unpack(ExtendedBits bits) {
  const int field = exponentField(bits);
  int exponent = field == 0 ? kSubnormalExponent : field - kExponentBias - 63;
  const int leading = std::countl_zero(bits.significand);
  exponent -= leading;
  return {negative(bits), exponent, bits.significand << leading};
}

// The result of an operation with a NaN operand, by the x87's rules: a NaN
// operand is passed on made quiet; of two, the one with the larger significand.
ExtendedBits propagatedNaN(ExtendedBits a, ExtendedBits b) {
  ExtendedBits chosen = a;
  if (!nan(a)) {
    chosen = b;
  } else if (nan(b)) {
    const bool aQuiet = (a.significand & kQuietBit) != 0;
    const bool bQuiet = (b.significand & kQuietBit) != 0;
    if (aQuiet != bQuiet)
      chosen = aQuiet ? a : b;
    else if (b.significand > a.significand || (b.significand == a.significand && !negative(b)))
      chosen = b;
  }
  chosen.significand |= kQuietBit;
  return chosen;
}

// The sum of two finite nonzero values.
ExtendedBits addFinite(Unpacked a, Unpacked b) {
  if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) std::swap(a, b);
  // Two bits of headroom above the larger operand for a carry.
  const Wide larger = Wide{a.significand} << 62;
  Wide smaller = Wide{b.significand} << 62;
  const int distance = a.exponent - b.exponent;
  bool sticky = false;
  if (distance >= 126) {
    smaller = 0;
    sticky = true;
  } else if (distance > 0) {
    sticky = (smaller & ((Wide{1} << distance) - 1)) != 0;
    smaller >>= distance;
  }
  // What was shifted out stands as one bit far below the rounding position.
  if (sticky) smaller |= 1;
  const Wide sum = a.negative == b.negative ? larger + smaller : larger - smaller;
  if (sum == 0) return signedZero(false);  // exact cancellation gives +0 when rounding to nearest
  return roundPack(a.negative, a.exponent - 62, sum, false);
}

ExtendedBits add(ExtendedBits a, ExtendedBits b) {
  if (unsupported(a) || unsupported(b)) return kIndefinite;
  if (nan(a) || nan(b)) return propagatedNaN(a, b);
  if (infinite(a)) return infinite(b) && negative(a) != negative(b) ? kIndefinite : a;
  if (infinite(b)) return b;
  if (zero(a)) return zero(b) ? signedZero(negative(a) && negative(b)) : canonical(b);
  if (zero(b)) return canonical(a);
  return addFinite(unpack(a), unpack(b));
}

// A NaN passes on with its own sign: the subtrahend is negated only after.
ExtendedBits subtract(ExtendedBits a, ExtendedBits b) {
  if (unsupported(a) || unsupported(b)) return kIndefinite;
  if (nan(a) || nan(b)) return propagatedNaN(a, b);
  b.signExponent ^= kSignBit;
  return add(a, b);
}

ExtendedBits multiply(ExtendedBits a, ExtendedBits b) {
  if (unsupported(a) || unsupported(b)) return kIndefinite;
  if (nan(a) || nan(b)) return propagatedNaN(a, b);
  const bool resultNegative = negative(a) != negative(b);
  if (infinite(a) || infinite(b)) return zero(a) || zero(b) ? kIndefinite : signedInfinity(resultNegative);
  if (zero(a) || zero(b)) return signedZero(resultNegative);
  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  return roundPack(resultNegative, x.exponent + y.exponent, Wide{x.significand} * y.significand, false);
}

ExtendedBits divide(ExtendedBits a, ExtendedBits b) {
  if (unsupported(a) || unsupported(b)) return kIndefinite;
  if (nan(a) || nan(b)) return propagatedNaN(a, b);
  const bool resultNegative = negative(a) != negative(b);
  if (infinite(a)) return infinite(b) ? kIndefinite : signedInfinity(resultNegative);
  if (infinite(b)) return signedZero(resultNegative);
  if (zero(b)) return zero(a) ? kIndefinite : signedInfinity(resultNegative);
  if (zero(a)) return signedZero(resultNegative);
  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  // The dividend is shifted so that the first quotient word has exactly 64
  // bits; a second word of quotient bits and the remainder decide the rounding.
  const int shift = x.significand >= y.significand ? 63 : 64;
  const Wide dividend = Wide{x.significand} << shift;
  const Wide first = dividend / y.significand;
  const Wide rest = (dividend % y.significand) << 64;
  const Wide second = rest / y.significand;
  const bool sticky = rest % y.significand != 0;
  return roundPack(resultNegative, x.exponent - y.exponent - shift - 64, (first << 64) | second, sticky);
}

// The value rounded to `precision` bits with the exponent range of a binary
// format whose normal numbers start at 2^minimumExponent; returns the biased
// exponent (0 for subnormals and zero, maximumField for overflow) and the kept
// significand with its integer bit.
struct Narrowed {
  int field;
  std::uint64_t significand;
};

Narrowed narrow(Unpacked value, int precision, int minimumExponent, int bias, int maximumField) {
  // value = significand * 2^exponent with the top bit at 2^(exponent + 63).
  int unbiased = value.exponent + 63;
  int shift = 64 - precision;
  if (unbiased < minimumExponent) {
    shift += minimumExponent - unbiased;
    unbiased = minimumExponent;
  }
  std::uint64_t kept = roundedShift(value.significand, shift, false);
  const std::uint64_t top = std::uint64_t{1} << (precision - 1);
  if (kept == top << 1) {  // carried into a new top bit
    kept = top;
    ++unbiased;
  }
  const int field = unbiased + bias;
  if (field >= maximumField) return {maximumField, 0};
  return {(kept & top) != 0 ? field : 0, kept};
}

}  // namespace

SoftExtended::SoftExtended(long double value) {
  if constexpr (LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384) {
    // The x87 layout: the significand, then sign and exponent, little-endian.
    unsigned char raw[10];
    std::memcpy(raw, &value, sizeof raw);
    bits_.significand = 0;
    for (int i = 7; i >= 0; --i) bits_.significand = (bits_.significand << 8) | raw[i];
    bits_.signExponent = static_cast<std::uint16_t>(raw[8] | (raw[9] << 8));
  } else {
    const bool isNegative = std::signbit(value);
    if (std::isnan(value)) {
      bits_ = {static_cast<std::uint16_t>(signOf(isNegative) | kExponentMask), kIntegerBit | kQuietBit};
    } else if (std::isinf(value)) {
      bits_ = signedInfinity(isNegative);
    } else if (value == 0) {
      bits_ = signedZero(isNegative);
    } else {
      // Two words of significand bits hold every bit of a binary128 value.
      int exponent = 0;
      const long double scaled = std::ldexp(std::fabs(std::frexp(value, &exponent)), 64);
      const auto high = static_cast<std::uint64_t>(scaled);
      const long double lowScaled = std::ldexp(scaled - static_cast<long double>(high), 64);
      const auto low = static_cast<std::uint64_t>(lowScaled);
      const bool sticky = lowScaled != static_cast<long double>(low);
      bits_ = roundPack(isNegative, exponent - 128, (Wide{high} << 64) | low, sticky);
    }
  }
}

SoftExtended::operator float() const {
  if (unsupported(bits_)) return std::bit_cast<float>(0xFFC00000u);  // the single default NaN
  std::uint32_t raw = negative(bits_) ? 0x80000000u : 0u;
  if (nan(bits_)) {
    raw |= 0x7FC00000u | static_cast<std::uint32_t>((bits_.significand >> 40) & 0x7FFFFF);
  } else if (infinite(bits_)) {
    raw |= 0x7F800000u;
  } else if (!zero(bits_)) {
    const Narrowed single = narrow(unpack(bits_), 24, -126, 127, 255);
    raw |= static_cast<std::uint32_t>(single.field) << 23 |
           static_cast<std::uint32_t>(single.significand & 0x7FFFFF);
  }
  return std::bit_cast<float>(raw);
}

namespace {

// Truncated toward zero, or the smallest value of the type when it does not fit.
template <typename Signed>
Signed truncated(ExtendedBits bits) {
  constexpr int width = std::numeric_limits<Signed>::digits;  // 31 or 63
  if (unsupported(bits) || nan(bits) || infinite(bits)) return std::numeric_limits<Signed>::min();
  if (zero(bits)) return 0;
  const Unpacked value = unpack(bits);
  const int unbiased = value.exponent + 63;
  if (unbiased < 0) return 0;
  if (unbiased >= width) return std::numeric_limits<Signed>::min();  // -2^width included
  const std::uint64_t whole = value.significand >> (63 - unbiased);
  return static_cast<Signed>(value.negative ? 0 - whole : whole);
}

}  // namespace

SoftExtended::operator std::int64_t() const {
  return truncated<std::int64_t>(bits_);
}

SoftExtended::operator std::int32_t() const {
  return truncated<std::int32_t>(bits_);
}

SoftExtended operator+(SoftExtended a, SoftExtended b) {
  return SoftExtended::fromBits(add(a.bits(), b.bits()));
}

SoftExtended operator-(SoftExtended a, SoftExtended b) {
  return SoftExtended::fromBits(subtract(a.bits(), b.bits()));
}

SoftExtended operator*(SoftExtended a, SoftExtended b) {
  return SoftExtended::fromBits(multiply(a.bits(), b.bits()));
}

SoftExtended operator/(SoftExtended a, SoftExtended b) {
  return SoftExtended::fromBits(divide(a.bits(), b.bits()));
}

std::partial_ordering SoftExtended::compare(SoftExtended a, SoftExtended b) {
  const ExtendedBits x = canonical(a.bits());
  const ExtendedBits y = canonical(b.bits());
  if (unsupported(x) || unsupported(y) || nan(x) || nan(y)) return std::partial_ordering::unordered;
  if (zero(x) && zero(y)) return std::partial_ordering::equivalent;
  if (negative(x) != negative(y))
    return negative(x) ? std::partial_ordering::less : std::partial_ordering::greater;
  // Exponent field, then significand: the magnitude's order for every finite
  // value and infinity.
  const Wide xMagnitude = (Wide{static_cast<std::uint64_t>(exponentField(x))} << 64) | x.significand;
  const Wide yMagnitude = (Wide{static_cast<std::uint64_t>(exponentField(y))} << 64) | y.significand;
  if (xMagnitude == yMagnitude) return std::partial_ordering::equivalent;
  const bool xLarger = xMagnitude > yMagnitude;
  return xLarger != negative(x) ? std::partial_ordering::greater : std::partial_ordering::less;
}

bool isNaN(SoftExtended value) {
  return nan(value.bits()) || unsupported(value.bits());
}

bool isInfinite(SoftExtended value) {
  return infinite(value.bits());
}

bool isFinite(SoftExtended value) {
  return exponentField(value.bits()) != kExponentMask && !unsupported(value.bits());
}

// A pseudo-denormal is no subnormal: its value is that of a normal number.
bool isSubnormal(SoftExtended value) {
  return exponentField(value.bits()) == 0 && value.bits().significand != 0 &&
         (value.bits().significand & kIntegerBit) == 0;
}

bool signBit(SoftExtended value) {
  return negative(value.bits());
}

SoftExtended magnitude(SoftExtended value) {
  const ExtendedBits bits = value.bits();
  return SoftExtended::fromBits(
      {static_cast<std::uint16_t>(bits.signExponent & kExponentMask), bits.significand});
}

SoftExtended nearestWhole(SoftExtended value) {
  ExtendedBits bits = value.bits();
  if (unsupported(bits)) return SoftExtended::fromBits(kIndefinite);
  if (nan(bits)) {
    bits.significand |= kQuietBit;
    return SoftExtended::fromBits(bits);
  }
  if (infinite(bits) || zero(bits)) return value;
  const Unpacked unpacked = unpack(bits);
  const int fractionBits = -unpacked.exponent;  // bits below the point
  if (fractionBits <= 0) return value;          // whole already
  if (fractionBits > 64) return SoftExtended::fromBits(signedZero(unpacked.negative));  // below one half
  const std::uint64_t whole = roundedShift(unpacked.significand, fractionBits, false);
  return SoftExtended::fromBits(fromMagnitude(unpacked.negative, whole));
}

}  // namespace kvsave
