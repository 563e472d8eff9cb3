// Placeholder until the number text lands.
#include "support/number_text.hpp"

#include <cmath>
#include <string>

namespace kvsave {

void setNumericMode() {}
ScanResult scanNumber(BytesView, std::size_t position) { return {Extended{0}, position}; }
std::optional<Extended> valueOfText(BytesView) { return Extended{0}; }
std::optional<Extended> readEntryNumber(BytesView, std::size_t&) { return Extended{0}; }
bool toSingle(Extended value, float& destination) {
  destination = static_cast<float>(value);
  return true;
}
bool toInt32(Extended value, std::int32_t& destination) {
  destination = static_cast<std::int32_t>(std::nearbyint(value));
  return true;
}
std::int64_t toInt64(Extended value) { return static_cast<std::int64_t>(std::nearbyint(value)); }
Bytes formatNumber(Extended value, Place) {
  const auto n = static_cast<long long>(value);
  return (n < 0 ? "-" + std::to_string(-n) : " " + std::to_string(n)) + " ";
}

}  // namespace kvsave
