#pragma once
// What the key decoder makes of terminal input fed in reads of a given size:
// the keys, the terminal's answers, and the bytes it still holds after the Esc
// wait. Shared by the decoder's tables and the terminfo walk.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/key_decoder.hpp"

namespace kvsave {

inline std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << "{" << int{key.character} << "," << int{key.scan} << "}";
}
inline std::ostream& operator<<(std::ostream& out, const TerminalAnswer& answer) {
  const bool primary = answer.kind == TerminalAnswer::Kind::PrimaryAttributes;
  return out << (primary ? "DA1 " : "DA2 ") << answer.firstParameter;
}

namespace test {

struct DecodedInput {
  std::vector<Key> keys;
  std::vector<TerminalAnswer> answers;
  std::size_t pending = 0;  // bytes the decoder still holds at the end
};

// Every key and answer the decoder gives at nowMs.
inline void drainInto(KeyDecoder& decoder, std::int64_t nowMs, DecodedInput& decoded) {
  for (;;) {
    const auto result = decoder.next(nowMs);
    if (result.state == KeyDecoder::State::Key) {
      decoded.keys.push_back(result.key);
    } else if (result.state == KeyDecoder::State::Answer) {
      decoded.answers.push_back(result.answer);
    } else {
      return;
    }
  }
}

// The bytes in reads of readSize bytes (0: one read), all arriving at time 0,
// and then whatever is still incomplete once the Esc wait is over.
inline DecodedInput decodeInReads(const std::string& bytes, std::size_t readSize) {
  KeyDecoder decoder;
  DecodedInput decoded;
  const std::size_t step = readSize == 0 ? bytes.size() : readSize;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    decoder.feed(BytesView(bytes).substr(i, step), 0);
    drainInto(decoder, 0, decoded);
  }
  drainInto(decoder, KeyDecoder::kEscWaitMs, decoded);
  decoded.pending = decoder.pendingBytes();
  return decoded;
}

}  // namespace test
}  // namespace kvsave
