// Both forms of Extended on arbitrary input: the first byte picks an operation
// of the number text or of the arithmetic, the rest is its text or its 80-bit
// operands (10 bytes each: the significand, then sign and exponent, least
// significant byte first). Any difference between the x87 long double and the
// software form aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number/extended.hpp"
#include "tools/extended_cases.hpp"

namespace {

kvsave::ExtendedBits patternAt(const std::uint8_t* data) {
  kvsave::ExtendedBits bits;
  for (int i = 7; i >= 0; --i) bits.significand = (bits.significand << 8) | data[i];
  bits.signExponent = static_cast<std::uint16_t>(data[8] | (data[9] << 8));
  return bits;
}

// Operations on operands, in the order the first byte picks them.
constexpr const char* kUnary[] = {"single", "int32", "int64", "whole", "format", "negate", "magnitude"};
constexpr const char* kBinary[] = {"add", "sub", "mul", "div", "compare"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace cases = kvsave::extended_cases;
  const std::uint8_t pick = data[0] % 14;
  cases::Case c;
  if (pick < 2) {
    c = {pick == 0 ? "scan" : "entry",
         cases::escapeText(std::string(reinterpret_cast<const char*>(data + 1), size - 1))};
  } else if (pick < 9) {
    if (size < 11) return 0;
    c = {kUnary[pick - 2], kvsave::patternText(patternAt(data + 1))};
  } else {
    if (size < 21) return 0;
    c = {kBinary[pick - 9],
         kvsave::patternText(patternAt(data + 1)) + " " + kvsave::patternText(patternAt(data + 11))};
  }
  if (cases::evaluate<long double>(c) != cases::evaluate<kvsave::SoftExtended>(c)) std::abort();
  return 0;
}
