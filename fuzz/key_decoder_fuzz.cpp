// Feeds arbitrary terminal input to the key decoder and checks that it never
// crashes, always takes every byte, gives the same keys however the bytes are
// split into reads, keeps text and Alt keys (ESC before a character that opens
// no sequence) key for key, and leaves nothing behind that could swallow or
// invent keys typed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/cp437.hpp"
#include "terminal/key_decoder.hpp"

namespace {

using kvsave::Key;
using kvsave::KeyDecoder;

void check(bool condition) {
  if (!condition) std::abort();
}

void drainInto(KeyDecoder& decoder, std::int64_t nowMs, std::vector<Key>& keys) {
  for (;;) {
    const auto result = decoder.next(nowMs);
    if (result.state == KeyDecoder::State::Empty) return;
    if (result.state == KeyDecoder::State::Incomplete) {
      check(result.deadlineMs > nowMs);
      return;
    }
    keys.push_back(result.key);
  }
}

// Feeds the stream in reads gapMs apart, then lets the Esc wait run out. Seed 0
// gives one read; otherwise its bits give read sizes of 1 to 8 bytes (seed
// 0xFF: one byte per read).
std::vector<Key> decode(kvsave::BytesView stream, std::uint8_t seed, std::int64_t gapMs = 0) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  std::size_t position = 0;
  unsigned step = 0;
  std::int64_t now = 0;
  while (position < stream.size()) {
    const std::size_t size = seed == 0 ? stream.size() : seed == 0xFF ? 1 : 1 + ((seed >> (step % 8)) & 7);
    const std::size_t length = std::min(size, stream.size() - position);
    now = static_cast<std::int64_t>(step++) * gapMs;
    decoder.feed(stream.substr(position, length), now);
    position += length;
    drainInto(decoder, now, keys);
  }
  drainInto(decoder, now + KeyDecoder::kEscWaitMs, keys);
  check(decoder.pendingBytes() == 0);
  // Keys typed after a pause are exactly themselves.
  decoder.feed("Ab1 \r", now + 1000);
  std::vector<Key> after;
  drainInto(decoder, now + 1000, after);
  check(after.size() == 5 && after[0].character == 'A' && after[1].character == 'b' &&
        after[2].character == '1' && after[3].character == ' ' && after[4] == (Key{13, 28}));
  check(decoder.pendingBytes() == 0);
  return keys;
}

// The length of the character at the front of text: one byte for ASCII, a
// malformed byte or a character cut off by the end; its UTF-8 length otherwise.
std::size_t characterLength(kvsave::BytesView text) {
  if (static_cast<std::uint8_t>(text[0]) < 0x80) return 1;
  const auto utf8 = kvsave::cp437::decodeUtf8(text);
  return utf8 ? utf8->length : 1;
}

// For a stream in one read where no ESC opens a sequence (none is followed by
// '[' or 'O'), no byte is lost or invented: every character is one key, ASCII
// with its code (DEL becomes Backspace); ESC before ESC or at the end is Esc;
// ESC before any other character is one Alt key with character code 0, with a
// scan code exactly for the letters, digits, '-' and '='.
void checkTextAndAltKeys(kvsave::BytesView stream, const std::vector<Key>& keys) {
  std::size_t k = 0;
  while (!stream.empty()) {
    check(k < keys.size());
    const auto lead = static_cast<std::uint8_t>(stream[0]);
    std::size_t length = characterLength(stream);
    if (lead == 0x1B && (stream.size() == 1 || stream[1] == '\x1b')) {
      check(keys[k] == (Key{27, 1}));
    } else if (lead == 0x1B) {
      const auto next = static_cast<std::uint8_t>(stream[1]);
      const bool coded = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                         (next >= '0' && next <= '9') || next == '-' || next == '=';
      check(keys[k].character == 0 && (keys[k].scan != 0) == coded);
      length = 1 + characterLength(stream.substr(1));
    } else if (lead < 0x80) {
      check(keys[k].character == (lead == 0x7F ? 8 : lead));
    }
    stream.remove_prefix(length);
    ++k;
  }
  check(k == keys.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const kvsave::BytesView stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<Key> whole = decode(stream, 0);
  check(decode(stream, data[0]) == whole);
  check(decode(stream, 0xFF) == whole);
  // Reads with pauses between them give other keys, but the same guarantees.
  decode(stream, data[0], 30);
  decode(stream, data[0], KeyDecoder::kEscWaitMs);
  if (stream.find("\x1b[") == kvsave::BytesView::npos && stream.find("\x1bO") == kvsave::BytesView::npos)
    checkTextAndAltKeys(stream, whole);
  return 0;
}
