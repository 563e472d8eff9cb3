#pragma once
// The x87 form: long double where it is the x87 80-bit format. The operations
// that the code names beside the arithmetic operators, for this form; the
// numeric mode (round to nearest, see setNumericMode) governs every one.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "number/extended_bits.hpp"

#define KVSAVE_HAS_X87_LONG_DOUBLE (LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)

#if KVSAVE_HAS_X87_LONG_DOUBLE

namespace kvsave {

inline bool isNaN(long double value) {
  return std::isnan(value);
}
inline bool isInfinite(long double value) {
  return std::isinf(value);
}
inline bool isFinite(long double value) {
  return std::isfinite(value);
}
inline bool isSubnormal(long double value) {
  return std::fpclassify(value) == FP_SUBNORMAL;
}
inline bool signBit(long double value) {
  return std::signbit(value);
}
inline long double magnitude(long double value) {
  return std::fabs(value);
}
// Rounded to a whole number in the current rounding mode (frndint).
inline long double nearestWhole(long double value) {
  return std::nearbyint(value);
}
// The significand and then sign and exponent, little-endian (x86).
inline ExtendedBits bitsOf(long double value) {
  unsigned char raw[10];
  std::memcpy(raw, &value, sizeof raw);
  ExtendedBits bits;
  std::memcpy(&bits.significand, raw, 8);
  bits.signExponent = static_cast<std::uint16_t>(raw[8] | (raw[9] << 8));
  return bits;
}
inline long double longDoubleFromBits(ExtendedBits bits) {
  unsigned char raw[sizeof(long double)] = {};
  std::memcpy(raw, &bits.significand, 8);
  raw[8] = static_cast<unsigned char>(bits.signExponent & 0xFF);
  raw[9] = static_cast<unsigned char>(bits.signExponent >> 8);
  long double value = 0;
  std::memcpy(&value, raw, sizeof value);
  return value;
}

}  // namespace kvsave

#endif
