#pragma once
// The one extended-precision type. Every intermediate result, scanned value and
// value handed to the number text is an Extended: the x87 80-bit format, with
// a 15-bit exponent and a 64-bit significand with an explicit integer bit.
//
// Two forms, chosen when the build is configured (KVSAVE_SOFT_EXTENDED): long
// double where it is that format (x86-64), SoftExtended everywhere else (its
// software form, bit for bit the same results). Both give the same operators
// and the same named operations: isNaN, isInfinite, isFinite, isSubnormal,
// signBit, magnitude, nearestWhole, bitsOf.
#include <cstdint>
#include <type_traits>

#include "number/extended_bits.hpp"
#include "number/extended_soft.hpp"
#include "number/extended_x87.hpp"

#ifndef KVSAVE_SOFT_EXTENDED
#define KVSAVE_SOFT_EXTENDED (!KVSAVE_HAS_X87_LONG_DOUBLE)
#endif

namespace kvsave {

#if KVSAVE_SOFT_EXTENDED
using Extended = SoftExtended;
#else
static_assert(KVSAVE_HAS_X87_LONG_DOUBLE,
              "the x87 form of Extended needs long double to be the x87 80-bit format; "
              "configure with -DKVSAVE_SOFT_EXTENDED=ON");
using Extended = long double;
#endif

// significand * 2^exponent in the form Value. For long double the value must
// be representable (every step is then exact).
template <class Value>
constexpr Value extendedFromParts(std::uint64_t significand, int exponent) {
  if constexpr (std::is_same_v<Value, SoftExtended>) {
    return SoftExtended::fromParts(significand, exponent);
  } else {
    Value value = static_cast<Value>(significand);
    for (; exponent >= 32; exponent -= 32) value *= static_cast<Value>(std::uint64_t{1} << 32);
    for (; exponent <= -32; exponent += 32) value /= static_cast<Value>(std::uint64_t{1} << 32);
    if (exponent > 0) value *= static_cast<Value>(std::uint64_t{1} << exponent);
    if (exponent < 0) value /= static_cast<Value>(std::uint64_t{1} << -exponent);
    return value;
  }
}

// The value of an 80-bit pattern in the form Value.
template <class Value>
Value extendedFromBits(ExtendedBits bits) {
  if constexpr (std::is_same_v<Value, SoftExtended>) {
    return SoftExtended::fromBits(bits);
  } else {
#if KVSAVE_HAS_X87_LONG_DOUBLE
    return longDoubleFromBits(bits);
#else
    static_assert(sizeof(Value) == 0, "only the software form exists on this platform");
#endif
  }
}

}  // namespace kvsave
