#pragma once
// The one extended-precision type. Every intermediate result, scanned value and
// value handed to the number text is an Extended.
#include <cfloat>

namespace kvsave {

// On x86-64 Linux long double is the x87 80-bit format: 15-bit exponent and a
// 64-bit significand with an explicit integer bit. The results of the number
// text must be bit-identical to that format, so any other platform stops here.
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381,
              "kvsave needs long double to be the x87 80-bit extended format "
              "(64-bit significand); this platform has no such long double");

using Extended = long double;

}  // namespace kvsave
