// Code page 437 and UTF-8: every byte's glyph and the way back, and the UTF-8
// decoding that decides whether a stored name is read as UTF-8 or byte by byte.
#include "support/cp437.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace kvsave {
namespace {

std::string hex(BytesView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

Bytes byteOf(unsigned b) {
  return Bytes(1, static_cast<char>(b));
}

// Every byte goes to its glyph and back: 00h, shown blank, comes back as the
// blank 20h; every other byte as itself, FFh (the no-break space) included.
TEST(Cp437, EveryByteGoesToItsGlyphAndBack) {
  for (unsigned b = 0; b < 256; ++b) {
    const BytesView glyph = cp437::glyphUtf8(static_cast<std::uint8_t>(b));
    const auto step = cp437::decodeUtf8(glyph);
    ASSERT_TRUE(step) << "byte " << b;
    EXPECT_EQ(step->length, glyph.size()) << "byte " << b;
    EXPECT_EQ(step->codePoint, cp437::kGlyphs[b]) << "byte " << b;
    EXPECT_FALSE(step->codePoint < 0x20 || step->codePoint == 0x7F) << "a control glyph for byte " << b;
    const unsigned back = b == 0 ? 0x20 : b;
    EXPECT_EQ(cp437::fromCodePoint(cp437::kGlyphs[b]), std::optional<std::uint8_t>(back)) << "byte " << b;
    EXPECT_EQ(hex(cp437::fromUtf8(glyph)), hex(byteOf(back))) << "byte " << b;
  }
}

// The table holds 255 distinct characters: only 00h shares its glyph (the blank).
TEST(Cp437, GlyphsAreDistinctButTheBlankOfZero) {
  const std::set<char32_t> glyphs(cp437::kGlyphs.begin() + 1, cp437::kGlyphs.end());
  EXPECT_EQ(glyphs.size(), 255U);
  EXPECT_EQ(cp437::kGlyphs[0x00], U' ');
}

// Fixed points of the table (IBM's chart) in their UTF-8 bytes, the ends of
// each range among them.
TEST(Cp437, GlyphsInUtf8) {
  const struct {
    unsigned byte;
    std::string utf8;
  } cases[] = {
      {0x01, "\xE2\x98\xBA"},  // ☺
      {0x1F, "\xE2\x96\xBC"},  // ▼
      {0x41, "A"},
      {0x7F, "\xE2\x8C\x82"},  // ⌂
      {0x80, "\xC3\x87"},      // Ç
      {0x81, "\xC3\xBC"},      // ü
      {0x99, "\xC3\x96"},      // Ö
      {0xE1, "\xC3\x9F"},      // ß
      {0xF8, "\xC2\xB0"},      // °
      {0xFE, "\xE2\x96\xA0"},  // ■
      {0xFF, "\xC2\xA0"},      // no-break space
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(cp437::glyphUtf8(static_cast<std::uint8_t>(c.byte))), hex(c.utf8)) << "byte " << c.byte;
}

// A malformed sequence gives U+FFFD for its first byte alone, so that a
// name holding it is read byte by byte. F8h to FBh followed by continuation
// bytes (°É… in code page 437) are no 4-byte lead: UTF-8 has no such lead.
TEST(Cp437, MalformedSequencesGiveTheReplacementForOneByte) {
  const std::string cases[] = {
      "\xF8\x90\x80\x80",
      "\xF9\x80\x80\x80",
      "\xFA\xBF\xBF\xBF",
      "\xFB\x90\x80\x80",
      "\xFC\x84\x80\x80\x80",
      "\xFF\x80\x80\x80",
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF0\x8F\xBF\xBF",  // overlong
      "\xC0\x80",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\x80",              // a continuation byte first
      "\xC3\x41",          // a lead without its continuation
  };
  for (const std::string& text : cases) {
    const auto step = cp437::decodeUtf8(text);
    ASSERT_TRUE(step) << hex(text);
    EXPECT_EQ(step->codePoint, U'\uFFFD') << hex(text);
    EXPECT_EQ(step->length, 1U) << hex(text);
  }
}

// Well-formed sequences of each length, and those cut off by the end of the
// text, which are too short to tell.
TEST(Cp437, WellFormedAndIncompleteSequences) {
  const struct {
    std::string text;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xBC", U'\u00FC', 2},
      {"\xE2\x96\xA0", U'\u25A0', 3},
      {"\xF0\x90\x80\x80", U'\U00010000', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
  };
  for (const auto& c : cases) {
    const auto step = cp437::decodeUtf8(c.text);
    ASSERT_TRUE(step) << hex(c.text);
    EXPECT_EQ(step->codePoint, c.codePoint) << hex(c.text);
    EXPECT_EQ(step->length, c.length) << hex(c.text);
  }
  for (const std::string text : {"", "\xC3", "\xE2\x96", "\xF0\x90\x80"})
    EXPECT_FALSE(cp437::decodeUtf8(text)) << hex(text);
}

// A name of F8h-FBh and continuation bytes becomes one '?' per byte when read as
// UTF-8, never one character.
TEST(Cp437, FromUtf8ReadsAFalseFourByteLeadByteByByte) {
  EXPECT_EQ(cp437::fromUtf8("\xF8\x90\x80\x80.SAV"), "????.SAV");
  EXPECT_EQ(cp437::fromUtf8("k\xC3\xB6ln.sav"), "k\x94ln.sav");
}

}  // namespace
}  // namespace kvsave
