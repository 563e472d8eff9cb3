#pragma once
// Keys as the line entry sees them: a character code and a key (scan) code.
#include <cstdint>

namespace kvsave {

struct Key {
  std::uint8_t character = 0;  // code page 437 character code; 0 for keys outside the character set
  std::uint8_t scan = 0;       // the keyboard's scan code, as the PC BIOS gives it
  friend bool operator==(const Key&, const Key&) = default;
};

// Delivers keys in typed order; readKey waits until a key is there.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual Key readKey() = 0;
};

}  // namespace kvsave
