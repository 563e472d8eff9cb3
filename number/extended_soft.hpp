#pragma once
// SoftExtended: the x87 80-bit extended format in software, for CPUs whose long
// double is another format. Every operation gives the pattern that the x87 gives
// under control word 1372h (64-bit significand, round to nearest with ties to
// even, underflow gradual): one rounding per operation, subnormal results,
// overflow to infinity, the x87's NaN rules. Faults are found by testing the
// results, as in the x87 form.
#include <bit>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>

#include "number/extended_bits.hpp"
#include "number/wide_unsigned.hpp"

namespace kvsave {

namespace soft_extended_detail {

// The 128-bit arithmetic of products, quotients and sums: the compiler's own
// where it has one, two 64-bit limbs elsewhere (32-bit targets).
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Wide;
#else
using Wide = WideUnsigned;
#endif

inline constexpr int kExponentBias = 16383;
inline constexpr std::uint16_t kExponentMask = 0x7FFF;
inline constexpr std::uint16_t kSignBit = 0x8000;
inline constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
// A subnormal (biased exponent 0) is its significand times 2^-16445.
inline constexpr int kSubnormalExponent = 1 - kExponentBias - 63;

// wide / 2^shift rounded to a whole number, to nearest with ties to even;
// sticky says that something nonzero lies below bit 0 of wide. shift >= 1 and
// may exceed 127. The result may carry into bit 64 (then it reads as 0).
constexpr std::uint64_t roundedShift(Wide wide, int shift, bool sticky) {
  Wide kept = 0;
  bool half = false;
  bool below = sticky;
  if (shift <= 127) {
    kept = wide >> shift;
    half = ((wide >> (shift - 1)) & 1) != 0;
    below = below || (wide & ((Wide{1} << (shift - 1)) - 1)) != 0;
  } else if (shift == 128) {
    half = (wide >> 127) != 0;
    below = below || (wide & ((Wide{1} << 127) - 1)) != 0;
  } else {
    below = below || wide != 0;
  }
  if (half && (below || (kept & 1) != 0)) ++kept;
  return static_cast<std::uint64_t>(kept);
}

// The pattern nearest to wide * 2^exponent (+ a little when sticky), with the
// given sign: rounded once, to 64 bits or to the subnormal grid, or overflowing
// to infinity. wide is not zero.
constexpr ExtendedBits roundPack(bool negative, int exponent, Wide wide, bool sticky) {
  const std::uint16_t sign = negative ? kSignBit : 0;
  const auto high = static_cast<std::uint64_t>(wide >> 64);
  const int leading =
      high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(wide));
  wide <<= leading;
  exponent -= leading;
  // Now wide has its top bit set and the value lies in [2^(e+127), 2^(e+128)).
  int biased = exponent + 127 + kExponentBias;
  int shift = 64;
  if (biased < 1) {
    shift += 1 - biased;
    biased = 1;
  }
  std::uint64_t significand = roundedShift(wide, shift, sticky);
  if (shift == 64 && significand == 0) {  // carried out of the top: 1.0 times 2^(e+1)
    significand = kIntegerBit;
    ++biased;
  }
  if (biased >= kExponentMask) return {static_cast<std::uint16_t>(sign | kExponentMask), kIntegerBit};
  if ((significand & kIntegerBit) == 0) biased = 0;  // subnormal or zero
  return {static_cast<std::uint16_t>(sign | biased), significand};
}

// The exact pattern of an integer magnitude.
constexpr ExtendedBits fromMagnitude(bool negative, std::uint64_t magnitude) {
  const std::uint16_t sign = negative ? kSignBit : 0;
  if (magnitude == 0) return {sign, 0};
  const int leading = std::countl_zero(magnitude);
  return {static_cast<std::uint16_t>(sign | (kExponentBias + 63 - leading)), magnitude << leading};
}

// The exact pattern of an IEEE binary value with the given field widths
// (single: 23 fraction and 8 exponent bits, double: 52 and 11). A NaN comes
// back quiet with its payload in the upper fraction bits, as the x87 loads it.
constexpr ExtendedBits fromBinary(std::uint64_t raw, int fractionBits, int exponentBits) {
  const int bias = (1 << (exponentBits - 1)) - 1;
  const bool negative = ((raw >> (fractionBits + exponentBits)) & 1) != 0;
  const std::uint16_t sign = negative ? kSignBit : 0;
  const auto exponentField =
      static_cast<int>((raw >> fractionBits) & ((std::uint64_t{1} << exponentBits) - 1));
  const std::uint64_t fraction = raw & ((std::uint64_t{1} << fractionBits) - 1);
  const int fractionShift = 63 - fractionBits;
  if (exponentField == (1 << exponentBits) - 1) {
    if (fraction == 0) return {static_cast<std::uint16_t>(sign | kExponentMask), kIntegerBit};
    return {static_cast<std::uint16_t>(sign | kExponentMask),
            kIntegerBit | (std::uint64_t{1} << 62) | (fraction << fractionShift)};
  }
  if (exponentField == 0) {
    if (fraction == 0) return {sign, 0};
    return roundPack(negative, 1 - bias - fractionBits, fraction, false);  // exact: fewer than 64 bits
  }
  return {static_cast<std::uint16_t>(sign | (exponentField - bias + kExponentBias)),
          kIntegerBit | (fraction << fractionShift)};
}

}  // namespace soft_extended_detail

class SoftExtended {
 public:
  constexpr SoftExtended() = default;  // +0
  // Integers, singles and doubles enter the extended form exactly.
  template <std::integral Integer>
  constexpr SoftExtended(Integer value)  // NOLINT(google-explicit-constructor): numbers mix freely
      : bits_(soft_extended_detail::fromMagnitude(value < 0, magnitudeOf(value))) {}
  constexpr SoftExtended(float value)  // NOLINT(google-explicit-constructor)
      : bits_(soft_extended_detail::fromBinary(std::bit_cast<std::uint32_t>(value), 23, 8)) {}
  constexpr SoftExtended(double value)  // NOLINT(google-explicit-constructor)
      : bits_(soft_extended_detail::fromBinary(std::bit_cast<std::uint64_t>(value), 52, 11)) {}
  // Exact where long double is the x87 format; rounded once (to nearest, ties
  // to even) where it is wider.
  SoftExtended(long double value);  // NOLINT(google-explicit-constructor)

  static constexpr SoftExtended fromBits(ExtendedBits bits) {
    SoftExtended value;
    value.bits_ = bits;
    return value;
  }
  // significand * 2^exponent, rounded once.
  static constexpr SoftExtended fromParts(std::uint64_t significand, int exponent) {
    if (significand == 0) return SoftExtended();
    return fromBits(soft_extended_detail::roundPack(false, exponent, significand, false));
  }
  constexpr ExtendedBits bits() const { return bits_; }

  // Rounded to single precision (to nearest, ties to even), with subnormal
  // results and infinity beyond the range, as the x87 store does.
  explicit operator float() const;
  // Truncated toward zero; outside the range of the type, and for a NaN, the
  // smallest value of the type (the x87 integer indefinite).
  explicit operator std::int64_t() const;
  explicit operator std::int32_t() const;

  constexpr SoftExtended operator-() const {
    return fromBits(
        {static_cast<std::uint16_t>(bits_.signExponent ^ soft_extended_detail::kSignBit), bits_.significand});
  }
  constexpr SoftExtended operator+() const { return *this; }

  friend SoftExtended operator+(SoftExtended a, SoftExtended b);
  friend SoftExtended operator-(SoftExtended a, SoftExtended b);
  friend SoftExtended operator*(SoftExtended a, SoftExtended b);
  friend SoftExtended operator/(SoftExtended a, SoftExtended b);
  SoftExtended& operator+=(SoftExtended other) { return *this = *this + other; }
  SoftExtended& operator-=(SoftExtended other) { return *this = *this - other; }
  SoftExtended& operator*=(SoftExtended other) { return *this = *this * other; }
  SoftExtended& operator/=(SoftExtended other) { return *this = *this / other; }

  // IEEE comparisons: a NaN is unordered, -0 equals +0.
  friend bool operator==(SoftExtended a, SoftExtended b) {
    return compare(a, b) == std::partial_ordering::equivalent;
  }
  friend std::partial_ordering operator<=>(SoftExtended a, SoftExtended b) { return compare(a, b); }

 private:
  template <std::integral Integer>
  static constexpr std::uint64_t magnitudeOf(Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }
  static std::partial_ordering compare(SoftExtended a, SoftExtended b);

  ExtendedBits bits_;
};

bool isNaN(SoftExtended value);
bool isInfinite(SoftExtended value);
bool isFinite(SoftExtended value);
bool isSubnormal(SoftExtended value);
bool signBit(SoftExtended value);
SoftExtended magnitude(SoftExtended value);
// Rounded to a whole number, to nearest with ties to even (the x87 frndint).
SoftExtended nearestWhole(SoftExtended value);
inline ExtendedBits bitsOf(SoftExtended value) {
  return value.bits();
}

}  // namespace kvsave

template <>
class std::numeric_limits<kvsave::SoftExtended> {
  using Soft = kvsave::SoftExtended;

 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool is_iec559 = false;
  static constexpr int digits = 64;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -16381;
  static constexpr int max_exponent = 16384;
  static constexpr std::float_round_style round_style = std::round_to_nearest;

  static constexpr Soft min() noexcept { return Soft::fromBits({0x0001, std::uint64_t{1} << 63}); }
  static constexpr Soft max() noexcept { return Soft::fromBits({0x7FFE, ~std::uint64_t{0}}); }
  static constexpr Soft lowest() noexcept { return -max(); }
  static constexpr Soft epsilon() noexcept { return Soft::fromBits({0x3FC0, std::uint64_t{1} << 63}); }
  static constexpr Soft denorm_min() noexcept { return Soft::fromBits({0x0000, 1}); }
  static constexpr Soft infinity() noexcept { return Soft::fromBits({0x7FFF, std::uint64_t{1} << 63}); }
  static constexpr Soft quiet_NaN() noexcept { return Soft::fromBits({0x7FFF, std::uint64_t{3} << 62}); }
};
