#pragma once
// WideUnsigned: a 128-bit unsigned integer made of two 64-bit limbs, for the
// compilers that have no unsigned __int128 (the 32-bit targets). It has the
// operators that the software form of Extended uses, with the meaning they
// have on unsigned __int128: arithmetic modulo 2^128, shifts by 0 to 127.
#include <bit>
#include <compare>
#include <cstdint>

namespace kvsave {

class WideUnsigned {
 public:
  constexpr WideUnsigned() = default;
  constexpr WideUnsigned(std::uint64_t low)  // NOLINT(google-explicit-constructor): mixes like an integer
      : low_(low) {}
  constexpr WideUnsigned(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  constexpr std::uint64_t high() const { return high_; }
  constexpr std::uint64_t low() const { return low_; }
  // The low 64 bits, as the conversion of unsigned __int128 gives them.
  explicit constexpr operator std::uint64_t() const { return low_; }

  friend constexpr bool operator==(const WideUnsigned&, const WideUnsigned&) = default;
  // The high limbs decide, then the low ones.
  friend constexpr std::strong_ordering operator<=>(const WideUnsigned& a, const WideUnsigned& b) {
    return a.high_ != b.high_ ? a.high_ <=> b.high_ : a.low_ <=> b.low_;
  }

  // shift is 0 to 127.
  friend constexpr WideUnsigned operator<<(WideUnsigned value, int shift) {
    if (shift == 0) return value;
    if (shift >= 64) return {value.low_ << (shift - 64), 0};
    return {(value.high_ << shift) | (value.low_ >> (64 - shift)), value.low_ << shift};
  }
  friend constexpr WideUnsigned operator>>(WideUnsigned value, int shift) {
    if (shift == 0) return value;
    if (shift >= 64) return {0, value.high_ >> (shift - 64)};
    return {value.high_ >> shift, (value.low_ >> shift) | (value.high_ << (64 - shift))};
  }
  friend constexpr WideUnsigned operator&(WideUnsigned a, WideUnsigned b) {
    return {a.high_ & b.high_, a.low_ & b.low_};
  }
  friend constexpr WideUnsigned operator|(WideUnsigned a, WideUnsigned b) {
    return {a.high_ | b.high_, a.low_ | b.low_};
  }
  friend constexpr WideUnsigned operator+(WideUnsigned a, WideUnsigned b) {
    const std::uint64_t low = a.low_ + b.low_;
    return {a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low};
  }
  friend constexpr WideUnsigned operator-(WideUnsigned a, WideUnsigned b) {
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1 : 0), a.low_ - b.low_};
  }
  friend constexpr WideUnsigned operator*(WideUnsigned a, WideUnsigned b) {
    const WideUnsigned lowProduct = fullProduct(a.low_, b.low_);
    return {lowProduct.high_ + a.low_ * b.high_ + a.high_ * b.low_, lowProduct.low_};
  }

  constexpr WideUnsigned& operator<<=(int shift) { return *this = *this << shift; }
  constexpr WideUnsigned& operator>>=(int shift) { return *this = *this >> shift; }
  constexpr WideUnsigned& operator|=(WideUnsigned other) { return *this = *this | other; }
  constexpr WideUnsigned& operator++() { return *this = *this + 1; }

 private:
  // The whole 128-bit product of two 64-bit numbers, from 32-bit halves.
  static constexpr WideUnsigned fullProduct(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kHalf = 0xFFFFFFFF;
    const std::uint64_t lowLow = (a & kHalf) * (b & kHalf);
    const std::uint64_t highLow = (a >> 32) * (b & kHalf);
    const std::uint64_t lowHigh = (a & kHalf) * (b >> 32);
    const std::uint64_t highHigh = (a >> 32) * (b >> 32);
    const std::uint64_t middle = (lowLow >> 32) + (highLow & kHalf) + (lowHigh & kHalf);
    return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), (middle << 32) | (lowLow & kHalf)};
  }

  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

struct WideDivision {
  WideUnsigned quotient;
  WideUnsigned remainder;
};

// Long division, one quotient bit a step from the dividend's top bit down. The
// bit shifted out of the remainder stands for 2^128, which always exceeds the
// divisor; the subtraction then wraps to the right remainder. The divisor is
// not zero.
constexpr WideDivision dividedWithRemainder(WideUnsigned dividend, WideUnsigned divisor) {
  WideDivision result;
  const int length =
      dividend.high() != 0 ? 128 - std::countl_zero(dividend.high()) : 64 - std::countl_zero(dividend.low());
  for (int bit = length - 1; bit >= 0; --bit) {
    const bool carry = (result.remainder.high() >> 63) != 0;
    result.remainder = (result.remainder << 1) | ((dividend >> bit) & 1);
    if (carry || result.remainder >= divisor) {
      result.remainder = result.remainder - divisor;
      result.quotient |= WideUnsigned{1} << bit;
    }
  }
  return result;
}

constexpr WideUnsigned operator/(WideUnsigned a, WideUnsigned b) {
  return dividedWithRemainder(a, b).quotient;
}
constexpr WideUnsigned operator%(WideUnsigned a, WideUnsigned b) {
  return dividedWithRemainder(a, b).remainder;
}

}  // namespace kvsave
