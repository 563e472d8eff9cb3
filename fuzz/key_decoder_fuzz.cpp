// Feeds arbitrary terminal input to the key decoder and checks that it never
// crashes, always takes every byte, gives the same keys and answers however
// the bytes are split into reads, keeps text and Alt keys (ESC before a
// character that opens no sequence) key for key, takes a terminal's answer or
// mark between two keys without changing a key, gives one key with character
// code 0 for ESC before a whole key sequence, and leaves nothing behind that
// could swallow or invent keys typed afterwards. Run it with short inputs
// (scripts/fuzz.sh gives -max_len=128): each is decoded about eight times;
// one fixed case at the start covers the long streams.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cp437.hpp"
#include "terminal/key_decoder.hpp"

namespace {

using kvsave::BytesView;
using kvsave::Key;
using kvsave::KeyDecoder;
using kvsave::TerminalAnswer;

void check(bool condition) {
  if (!condition) std::abort();
}

// A key or an answer, with the stream positions of its bytes (in one read:
// where the bytes it was made of begin and end).
struct Item {
  bool isAnswer = false;
  Key key;
  TerminalAnswer answer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool sameAs(const Item& other) const {
    return isAnswer == other.isAnswer && (isAnswer ? answer == other.answer : key == other.key);
  }
};
using Items = std::vector<Item>;

bool same(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i].sameAs(b[i])) return false;
  return true;
}

void drainInto(KeyDecoder& decoder, std::int64_t nowMs, std::size_t fed, Items& items) {
  for (;;) {
    const auto result = decoder.next(nowMs);
    if (result.state == KeyDecoder::State::Empty) return;
    if (result.state == KeyDecoder::State::Incomplete) {
      check(result.deadlineMs > nowMs);
      return;
    }
    const std::size_t begin = items.empty() ? 0 : items.back().end;
    items.push_back({result.state == KeyDecoder::State::Answer, result.key, result.answer, begin,
                     fed - decoder.pendingBytes()});
  }
}

// Feeds the stream in reads gapMs apart, then lets the Esc wait run out. Seed 0
// gives one read; otherwise its bits give read sizes of 1 to 8 bytes (seed
// 0xFF: one byte per read).
Items decode(BytesView stream, std::uint8_t seed, std::int64_t gapMs = 0) {
  KeyDecoder decoder;
  Items items;
  std::size_t position = 0;
  unsigned step = 0;
  std::int64_t now = 0;
  while (position < stream.size()) {
    const std::size_t size = seed == 0 ? stream.size() : seed == 0xFF ? 1 : 1 + ((seed >> (step % 8)) & 7);
    const std::size_t length = std::min(size, stream.size() - position);
    now = static_cast<std::int64_t>(step++) * gapMs;
    decoder.feed(stream.substr(position, length), now);
    position += length;
    drainInto(decoder, now, position, items);
  }
  drainInto(decoder, now + KeyDecoder::kEscWaitMs, position, items);
  check(decoder.pendingBytes() == 0);
  // Keys typed after a pause are exactly themselves.
  decoder.feed("Ab1 \r", now + 1000);
  Items after;
  drainInto(decoder, now + 1000, position + 5, after);
  check(after.size() == 5 && after[0].key.character == 'A' && after[1].key.character == 'b' &&
        after[2].key.character == '1' && after[3].key.character == ' ' && after[4].key == (Key{13, 28}));
  check(decoder.pendingBytes() == 0);
  return items;
}

bool isEightBitIntroducer(std::uint8_t b) {
  return b == 0x9B || b == 0x8F;
}

// The length of the character at the front of text: one byte for ASCII, a
// malformed byte or a character cut off by the end; its UTF-8 length otherwise.
std::size_t characterLength(BytesView text) {
  if (static_cast<std::uint8_t>(text[0]) < 0x80) return 1;
  const auto utf8 = kvsave::cp437::decodeUtf8(text);
  return utf8 ? utf8->length : 1;
}

// For a stream in one read where no ESC opens a sequence (none is followed by
// '[' or 'O'), no byte is lost or invented, up to the first 9Bh or 8Fh that
// stands outside a UTF-8 character: every character is one key, ASCII with its
// code (DEL becomes Backspace); ESC before ESC or at the end is Esc; ESC before
// any other character is one Alt key with character code 0, with a scan code
// exactly for the letters, digits, '-', '=' and Tab (Shift+Tab).
void checkTextAndAltKeys(BytesView stream, const Items& items) {
  std::size_t k = 0;
  while (!stream.empty()) {
    const auto lead = static_cast<std::uint8_t>(stream[0]);
    const auto next = stream.size() > 1 ? static_cast<std::uint8_t>(stream[1]) : 0;
    std::size_t length = characterLength(stream);
    if ((length == 1 && isEightBitIntroducer(lead)) || (lead == 0x1B && isEightBitIntroducer(next))) return;
    check(k < items.size() && !items[k].isAnswer);
    const Key key = items[k].key;
    if (lead == 0x1B && (stream.size() == 1 || next == 0x1B)) {
      check(key == (Key{27, 1}));
    } else if (lead == 0x1B) {
      const bool coded = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                         (next >= '0' && next <= '9') || next == '-' || next == '=' || next == '\t';
      check(key.character == 0 && (key.scan != 0) == coded);
      length = 1 + characterLength(stream.substr(1));
    } else if (lead < 0x80) {
      check(key.character == (lead == 0x7F ? 8 : lead));
    }
    stream.remove_prefix(length);
    ++k;
  }
  check(k == items.size());
}

// What a terminal sends of its own: answers, then marks.
struct Report {
  const char* bytes;
  bool isAnswer;
  TerminalAnswer answer;
};
const std::array<Report, 8> kReports = {{
    {"\x1b[>83;40500;0c", true, {TerminalAnswer::Kind::SecondaryAttributes, 83}},
    {"\x1b[>84;0;0c", true, {TerminalAnswer::Kind::SecondaryAttributes, 84}},
    {"\x1b[?62;22c", true, {TerminalAnswer::Kind::PrimaryAttributes, 62}},
    {"\x9b>1;2c", true, {TerminalAnswer::Kind::SecondaryAttributes, 1}},
    {"\x1b[I", false, {}},
    {"\x1b[O", false, {}},
    {"\x1b[200~", false, {}},
    {"\x1b[201~", false, {}},
}};

// A report put between two items of a stream in one read (at the boundary
// that choice picks) changes no key: the same items come out, with the
// answer at that place. The 8-bit form goes only where no UTF-8 character
// could take it in.
void checkReportBetweenItems(BytesView stream, const Items& items, std::uint8_t choice) {
  if (items.size() < 2) return;
  const std::size_t at = items[choice % (items.size() - 1)].end;  // never the stream's end
  const Report& report = kReports[(choice / 16) % kReports.size()];
  if (static_cast<std::uint8_t>(report.bytes[0]) == 0x9B && at > 0 &&
      static_cast<std::uint8_t>(stream[at - 1]) >= 0x80)
    return;
  std::string changed(stream.substr(0, at));
  changed.append(report.bytes).append(stream.substr(at));
  Items expected = items;
  if (report.isAnswer) {
    const auto place =
        std::find_if(expected.begin(), expected.end(), [at](const Item& i) { return i.begin >= at; });
    expected.insert(place, Item{true, {}, report.answer, 0, 0});
  }
  check(same(decode(changed, 0), expected));
  check(same(decode(changed, 0xFF), expected));
}

// Whether bytes are one sequence alone (ESC [, ESC O, CSI or SS3, then only
// parameter, intermediate and final bytes): no mark before it, no ESC in it.
bool isOneSequence(BytesView bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const bool sevenBit = lead == 0x1B && bytes.size() > 2 && (bytes[1] == '[' || bytes[1] == 'O');
  if (!sevenBit && !isEightBitIntroducer(lead)) return false;
  return std::all_of(bytes.begin() + 1, bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// ESC put before a whole key sequence inside the stream (one that gave a key
// with a scan code and ends before the stream does) makes it one key with
// character code 0, its Alt form or (0, 0), and changes no other item.
void checkAltBeforeSequence(BytesView stream, const Items& items, std::uint8_t choice) {
  if (items.size() < 2) return;
  const Item& item = items[choice % (items.size() - 1)];
  const BytesView bytes = stream.substr(item.begin, item.end - item.begin);
  if (item.isAnswer || item.key.scan == 0 || item.key.character != 0 || !isOneSequence(bytes)) return;
  if (item.begin > 0 && static_cast<std::uint8_t>(stream[item.begin - 1]) == 0x1B) return;
  std::string changed(stream.substr(0, item.begin));
  changed.append("\x1b").append(stream.substr(item.begin));
  const Items altered = decode(changed, 0);
  check(altered.size() == items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    check(&items[i] == &item ? !altered[i].isAnswer && altered[i].key.character == 0
                             : altered[i].sameAs(items[i]));
}

// The decoder drops the bytes it has decoded from its buffer once 4096 of them
// stand before bytes still waiting. Inputs are kept short for speed, so this
// fixed case crosses that point: a key sequence that straddles it, in one
// read and in two reads that end inside it, gives the keys that the same
// bytes give one at a time (where the buffer never fills).
void checkCompaction() {
  std::string stream(4094, 'a');
  stream += "\x1b[1;5Ab\x1b[200~c\x1b[201~d";
  const Items oneByOne = decode(stream, 0xFF);
  check(oneByOne.size() == 4094 + 4);
  check(same(decode(stream, 0), oneByOne));
  KeyDecoder decoder;
  Items items;
  decoder.feed(BytesView(stream).substr(0, 4096), 0);
  drainInto(decoder, 0, 4096, items);
  decoder.feed(BytesView(stream).substr(4096), 1);
  drainInto(decoder, 1, stream.size(), items);
  check(decoder.pendingBytes() == 0 && same(items, oneByOne));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkCompaction();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const BytesView stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const Items whole = decode(stream, 0);
  check(same(decode(stream, data[0]), whole));
  check(same(decode(stream, 0xFF), whole));
  // Reads with pauses between them give other keys, but the same guarantees.
  decode(stream, data[0], 30);
  decode(stream, data[0], KeyDecoder::kEscWaitMs);
  if (stream.find("\x1b[") == BytesView::npos && stream.find("\x1bO") == BytesView::npos)
    checkTextAndAltKeys(stream, whole);
  checkReportBetweenItems(stream, whole, data[0]);
  checkAltBeforeSequence(stream, whole, data[0]);
  return 0;
}
