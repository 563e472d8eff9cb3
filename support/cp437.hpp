#pragma once
// Code page 437: the glyph of every byte, and conversions between UTF-8 and
// code page 437 bytes.
#include <array>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace kvsave::cp437 {

// Unicode code point of the glyph that the IBM PC shows for each byte, as the
// Linux kernel's default console map (drivers/tty/vt/consolemap.c, "cp437")
// and IBM's code page 437 chart give them. 00h is shown as a blank (U+0020) and
// FFh as a no-break space (U+00A0): both look blank on the PC.
extern const std::array<char32_t, 256> kGlyphs;

// The glyph of byte b encoded as UTF-8 (1 to 3 bytes). Never a control byte.
BytesView glyphUtf8(std::uint8_t b);

// The code page 437 byte whose glyph (or, for 00h to 7Fh, whose ASCII code) is
// the code point c; nothing when code page 437 has no such character.
std::optional<std::uint8_t> fromCodePoint(char32_t c);

// UTF-8 text to code page 437: each character becomes its byte, a character with
// no code page 437 form becomes '?', and each byte of a malformed sequence
// becomes '?' too.
Bytes fromUtf8(BytesView utf8);

// Code page 437 bytes to UTF-8 by the glyph table. Bytes 00h to 1Fh and 7Fh
// become their glyphs, so the result never holds a control character.
std::string toUtf8Glyphs(BytesView bytes);

// Decodes one UTF-8 sequence from the front of text. Returns the code point and
// the bytes it took, nothing when the text is too short to tell (an incomplete
// sequence), and U+FFFD with length 1 for a malformed sequence.
struct Utf8Step {
  char32_t codePoint;
  std::size_t length;
};
std::optional<Utf8Step> decodeUtf8(BytesView text);

}  // namespace kvsave::cp437
