#pragma once
// The 80-bit pattern of an extended value, the same in both forms of Extended.
#include <cstdint>
#include <string>

namespace kvsave {

// Sign and 15-bit biased exponent in the upper 16 bits, then the 64-bit
// significand with its explicit integer bit (the x87 memory layout, read as
// two numbers so that it does not depend on the byte order of the host).
struct ExtendedBits {
  std::uint16_t signExponent = 0;
  std::uint64_t significand = 0;

  friend bool operator==(const ExtendedBits&, const ExtendedBits&) = default;
};

// The pattern as "SSSS:MMMMMMMMMMMMMMMM", 4 and 16 capital hex digits.
std::string patternText(ExtendedBits bits);

}  // namespace kvsave
