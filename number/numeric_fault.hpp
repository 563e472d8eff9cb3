#pragma once
// PendingNumericFault: the code of the first numeric fault not yet reported.
// The first fault wins; the failure end takes and clears it.
#include <optional>

namespace kvsave {

class PendingNumericFault {
 public:
  // Records code unless a code is recorded already.
  static void record(int code) noexcept;
  // The recorded code, if any; it stays recorded.
  static std::optional<int> peek() noexcept;
  // The recorded code, if any; clears it.
  static std::optional<int> take() noexcept;
  static void clear() noexcept;
};

}  // namespace kvsave
