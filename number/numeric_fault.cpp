#include "number/numeric_fault.hpp"

namespace kvsave {

namespace {
// The system has one thread that computes; the tone player never touches it.
int pendingCode = 0;
}  // namespace

void PendingNumericFault::record(int code) noexcept {
  if (pendingCode == 0) pendingCode = code;
}

std::optional<int> PendingNumericFault::peek() noexcept {
  if (pendingCode == 0) return std::nullopt;
  return pendingCode;
}

std::optional<int> PendingNumericFault::take() noexcept {
  auto code = peek();
  pendingCode = 0;
  return code;
}

void PendingNumericFault::clear() noexcept {
  pendingCode = 0;
}

}  // namespace kvsave
