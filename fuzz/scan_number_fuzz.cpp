// Feeds arbitrary bytes to scanNumber and readEntryNumber. The input buffer is
// exactly as long as the text, so reading past its end is caught by the address
// checks; every position handed back must lie within the text and never go
// backwards, and every value delivered must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "support/error_codes.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkValue(const std::optional<kvsave::Extended>& value) {
  if (value)
    check(kvsave::isFinite(*value));
  else
    check(kvsave::PendingNumericFault::peek() == kvsave::error_code::kOverflow);
  kvsave::PendingNumericFault::clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvsave::setNumericMode();
  const kvsave::BytesView text(reinterpret_cast<const char*>(data), size);

  // From every start position, and from one beyond the end.
  for (std::size_t start = 0; start <= size + 1; ++start) {
    const kvsave::ScanResult result = kvsave::scanNumber(text, start);
    check(result.end <= size);
    check(result.end >= std::min(start, size));
    checkValue(result.value);
  }

  // An entered line read item by item until the read position stands still.
  std::size_t position = 0;
  for (;;) {
    const std::size_t before = position;
    checkValue(kvsave::readEntryNumber(text, position));
    check(position <= size && position >= before);
    if (position == before) break;
  }
  return 0;
}
