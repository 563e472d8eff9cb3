#pragma once
// Decimal text of an 80-bit extended value, worked out from its pattern with
// exact integer arithmetic, so that it is the same on every CPU and in both
// forms of Extended.
#include <cstdint>
#include <optional>
#include <string>

#include "number/extended_bits.hpp"

namespace kvsave {

// The value as a whole number when it is one and lies below limit (zero of
// either sign is 0); nothing otherwise (fractions, larger values, infinities,
// NaNs and negative values).
std::optional<std::uint64_t> wholeNumberBelow(ExtendedBits bits, std::uint64_t limit);

// The text that printf's "%.<precision>Lg" gives for a finite value in the
// C locale under round to nearest: the value rounded to precision significant
// digits (exact halves to the even digit), in fixed notation for decimal
// exponents from -4 to precision - 1 and in E notation ("1.5e+20") otherwise,
// without trailing zeros. precision is at least 1.
std::string decimalText(ExtendedBits bits, int precision);

}  // namespace kvsave
