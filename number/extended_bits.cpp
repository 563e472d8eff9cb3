#include "number/extended_bits.hpp"

#include <cstdio>

namespace kvsave {

std::string patternText(ExtendedBits bits) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X:%016llX", static_cast<unsigned>(bits.signExponent),
                static_cast<unsigned long long>(bits.significand));
  return text;
}

}  // namespace kvsave
