#include "terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/decoded_input.hpp"

namespace kvsave {
namespace {

using namespace std::string_literals;  // byte strings with NUL in them
using test::DecodedInput;
using test::decodeInReads;
using test::drainInto;
using Keys = std::vector<Key>;
using Answers = std::vector<TerminalAnswer>;

// The first member is the character and the second the scan code. Cursor keys have character 0 and
// are told apart by the scan code alone, and 0 in both members stands for input without a known
// key.
constexpr Key kEsc{27, 1};
constexpr Key kEnter{13, 28};
constexpr Key kUnknown{0, 0};
constexpr Key kUp{0, 72}, kDown{0, 80}, kRight{0, 77}, kLeft{0, 75};
constexpr Key kHome{0, 71}, kEnd{0, 79};

Keys drain(KeyDecoder& decoder, std::int64_t nowMs) {
  DecodedInput decoded;
  drainInto(decoder, nowMs, decoded);
  EXPECT_EQ(decoded.answers, Answers{});
  return decoded.keys;
}

// The keys of bytes that all arrived at time 0, in one read or one byte per
// read: no answer among them, and nothing left after the Esc wait.
Keys keysOnly(const DecodedInput& decoded) {
  EXPECT_EQ(decoded.answers, Answers{}) << "an answer where keys were typed";
  EXPECT_EQ(decoded.pending, 0u) << "bytes left after the wait";
  return decoded.keys;
}
Keys decodeAll(const std::string& bytes) {
  return keysOnly(decodeInReads(bytes, 0));
}
Keys decodeBytewise(const std::string& bytes) {
  return keysOnly(decodeInReads(bytes, 1));
}

struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // One expectation serves both ways of reading, since all bytes carry time 0 and no wait can
    // expire between them.
    EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.name;
    EXPECT_EQ(decodeBytewise(c.bytes), c.keys) << c.name << ", one byte per read";
  }
}

TEST(KeyDecoder, TextAndControlBytesAreUsKeyboardPairs) {
  expectCases({
      {"lower letter", "a", {{'a', 0x1E}}},
      {"capital letter", "Z", {{'Z', 0x2C}}},
      {"digits", "105", {{'1', 2}, {'0', 11}, {'5', 6}}},
      {"symbols", " -.,+", {{' ', 57}, {'-', 12}, {'.', 52}, {',', 51}, {'+', 13}}},
      {"shifted symbols", "!@~?", {{'!', 2}, {'@', 3}, {'~', 41}, {'?', 53}}},
      {"CR is Enter", "\r", {kEnter}},
      {"DEL is Backspace", "\x7f", {{8, 14}}},
      {"BS is Backspace", "\b", {{8, 14}}},
      {"Tab", "\t", {{9, 15}}},
      {"LF is Ctrl+J", "\n", {{10, 36}}},
      {"Ctrl+A", "\x01", {{1, 30}}},
      {"Ctrl+Z", "\x1a", {{26, 44}}},
      {"Ctrl+2 gives NUL", "\0"s, {{0, 3}}},
      {"Ctrl+]", "\x1d", {{29, 27}}},
  });
}

TEST(KeyDecoder, Utf8CharactersBecomeTheirCodePage437Byte) {
  expectCases({
      {"a umlaut", "\xc3\xa4", {{0x84, 0}}},
      {"O umlaut", "\xc3\x96", {{0x99, 0}}},
      {"sharp s", "\xc3\x9f", {{0xE1, 0}}},
      {"box drawing", "\xe2\x95\x94", {{0xC9, 0}}},
      {"smiley glyph of 01h", "\xe2\x98\xba", {{1, 0}}},
      {"house glyph of 7Fh is no Backspace", "\xe2\x8c\x82", {{0x7F, 0}}},
      {"euro sign has no code page 437 form", "\xe2\x82\xac", {kUnknown}},
      {"emoji has no code page 437 form", "\xf0\x9f\x98\x80", {kUnknown}},
      {"stray continuation byte",
       "\x80"
       "5",
       {kUnknown, {'5', 6}}},
      {"invalid lead byte",
       "\xff"
       "a",
       {kUnknown, {'a', 0x1E}}},
      {"lead byte cut by ASCII",
       "\xc3"
       "a",
       {kUnknown, {'a', 0x1E}}},
      {"lead byte at the end", "\xc3", {kUnknown}},
      {"overlong form of the digit 1 is no digit", "\xc0\xb1", {kUnknown, kUnknown}},
  });
}

// Alt+x arrives as ESC x (Linux console, VTE, kitty, tmux, xterm with
// metaSendsEscape): one key, the BIOS Alt code for letters, digits, - and =.
TEST(KeyDecoder, EscBeforeACharacterIsItsAltKey) {
  expectCases({
      {"Alt+5",
       "\x1b"
       "5",
       {{0, 0x7C}}},
      {"Alt+1 Alt+9 Alt+0",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0",
       {{0, 0x78}, {0, 0x80}, {0, 0x81}}},
      {"Alt+- Alt+=", "\x1b-\x1b=", {{0, 0x82}, {0, 0x83}}},
      {"Alt+a Alt+q Alt+z",
       "\x1b"
       "a\x1bq\x1bz",
       {{0, 0x1E}, {0, 0x10}, {0, 0x2C}}},
      {"Alt+Shift+X is Alt+X", "\x1bX\x1bx", {{0, 0x2D}, {0, 0x2D}}},
      {"Alt+O alone", "\x1bO", {{0, 0x18}}},
      {"Alt+[ alone", "\x1b[", {kUnknown}},
      {"Alt+Shift+1 has no code", "\x1b!", {kUnknown}},
      {"Alt+Enter, Alt+Backspace, Alt+Space", "\x1b\r\x1b\x7f\x1b ", {kUnknown, kUnknown, kUnknown}},
      {"Alt+Ctrl+A", "\x1b\x01", {kUnknown}},
      {"Alt with a UTF-8 character is one key",
       "\x1b\xc3\xa4"
       "5",
       {kUnknown, {'5', 6}}},
      {"Alt with a character code page 437 lacks", "\x1b\xe2\x82\xac", {kUnknown}},
      {"Alt with a malformed byte",
       "\x1b\xff"
       "a",
       {kUnknown, {'a', 0x1E}}},
      {"Alt with a lead byte cut by ASCII",
       "\x1b\xc3"
       "a",
       {kUnknown, {'a', 0x1E}}},
      {"Alt with a lead byte at the end", "\x1b\xc3", {kUnknown}},
      {"lone Esc after the wait", "\x1b", {kEsc}},
      {"Esc Esc", "\x1b\x1b", {kEsc, kEsc}},
      {"the second Esc starts anew", "\x1b\x1bx", {kEsc, {0, 0x2D}}},
      {"text around Alt",
       "12\x1b"
       "53",
       {{'1', 2}, {'2', 3}, {0, 0x7C}, {'3', 4}}},
  });
}

// rxvt-unicode and iTerm2 send Alt with a cursor or function key as ESC and
// the key's sequence.
TEST(KeyDecoder, EscBeforeAWholeSequenceIsThatKeyWithAlt) {
  expectCases({
      {"Alt+Up Alt+Down Alt+Left Alt+Right",
       "\x1b\x1b[A\x1b\x1b[B\x1b\x1b[D\x1b\x1b[C",
       {{0, 0x98}, {0, 0xA0}, {0, 0x9B}, {0, 0x9D}}},
      {"Alt+PgUp Alt+PgDn", "\x1b\x1b[5~\x1b\x1b[6~", {{0, 0x99}, {0, 0xA1}}},
      {"Alt+Home Alt+End", "\x1b\x1b[7~\x1b\x1b[8~", {{0, 0x97}, {0, 0x9F}}},
      {"Alt+Ins Alt+Del", "\x1b\x1b[2~\x1b\x1b[3~", {{0, 0xA2}, {0, 0xA3}}},
      {"SS3 form", "\x1b\x1bOA\x1b\x1bOH", {{0, 0x98}, {0, 0x97}}},
      {"Alt+F1 Alt+F12", "\x1b\x1b[11~\x1b\x1b[24~", {{0, 104}, {0, 140}}},
      {"Alt on top of rxvt's Ctrl+Up", "\x1b\x1bOa", {{0, 0x98}}},
      {"8-bit form",
       "\x1b\x9b"
       "A",
       {{0, 0x98}}},
      {"keys without an Alt form", "\x1b\x1b[Z\x1b\x1bOM\x1b\x1bOp", {kUnknown, kUnknown, kUnknown}},
      {"unknown sequence", "\x1b\x1b[99~", {kUnknown}},
      {"Esc before a malformed sequence", "\x1b\x1b[1;\r", {kEsc, kUnknown, kEnter}},
      {"Esc before ESC [ alone", "\x1b\x1b[", {kEsc, kUnknown}},
      {"Esc before ESC O alone", "\x1b\x1bO", {kEsc, {0, 0x18}}},
      {"three ESCs", "\x1b\x1b\x1b[A", {kEsc, {0, 0x98}}},
  });
}

// xterm and the VT220 in 8-bit mode send CSI and SS3 as one byte each.
TEST(KeyDecoder, EightBitIntroducersAreEscBracketAndEscO) {
  expectCases({
      {"CSI 25 ~ is Shift+F3",
       "\x9b"
       "25~",
       {{0, 86}}},
      {"CSI A, SS3 P",
       "\x9b"
       "A\x8f"
       "P",
       {kUp, {0, 59}}},
      {"Ctrl+Left",
       "\x9b"
       "1;5D",
       {{0, 115}}},
      {"keypad Enter", "\x8fM", {kEnter}},
      {"lone CSI", "\x9b", {kUnknown}},
      {"CSI cut by Enter", "\x9b\r", {kUnknown, kEnter}},
      {"9Bh inside a UTF-8 character",
       "\xe2\x95\x9b"
       "A",
       {{0xBE, 0}, {'A', 0x1E}}},
      {"8Fh inside a UTF-8 character",
       "\xc2\x8f"
       "P",
       {kUnknown, {'P', 0x19}}},
      {"9Bh after a lead byte cut short",
       "\xe2\x9b"
       "A",
       {kUnknown, kUp}},
  });
}

struct AnswerCase {
  const char* name;
  std::string bytes;
  Keys keys;
  Answers answers;
};

constexpr auto kPrimary = TerminalAnswer::Kind::PrimaryAttributes;
constexpr auto kSecondary = TerminalAnswer::Kind::SecondaryAttributes;

// The terminal's answers and its focus and paste marks reach no entry, in one
// read and one byte per read, among typed keys.
TEST(KeyDecoder, TerminalAnswersAndMarksAreNoKeys) {
  const std::vector<AnswerCase> cases = {
      {"GNU screen's secondary attributes", "\x1b[>83;40500;0c", {}, {{kSecondary, 83}}},
      {"tmux's", "\x1b[>84;0;0c", {}, {{kSecondary, 84}}},
      {"xterm's", "\x1b[>41;390;0c", {}, {{kSecondary, 41}}},
      {"no parameters", "\x1b[>c", {}, {{kSecondary, 0}}},
      {"primary attributes", "\x1b[?62;22c\x1b[?1;2c", {}, {{kPrimary, 62}, {kPrimary, 1}}},
      {"8-bit form", "\x9b>83;0;0c", {}, {{kSecondary, 83}}},
      {"xterm's primary as a VT420, 36 bytes",
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       {},
       {{kPrimary, 64}}},
      {"among typed keys", "1\x1b[>84;0;0c2\x1b[A", {{'1', 2}, {'2', 3}, kUp}, {{kSecondary, 84}}},
      {"after an Esc", "\x1b\x1b[>83;0;0c", {kEsc}, {{kSecondary, 83}}},
      {"cutting a sequence", "\x1b[1;\x1b[>84;0;0c", {kUnknown}, {{kSecondary, 84}}},
      {"focus marks", "5\x1b[I\x1b[O6", {{'5', 6}, {'6', 7}}, {}},
      {"paste marks around the pasted text", "\x1b[200~12\x1b[201~", {{'1', 2}, {'2', 3}}, {}},
      {"Esc before a mark", "\x1b\x1b[I", {kEsc}, {}},
  };
  for (const AnswerCase& c : cases) {
    for (const DecodedInput& decoded : {decodeInReads(c.bytes, 0), decodeInReads(c.bytes, 1)}) {
      EXPECT_EQ(decoded.keys, c.keys) << c.name;
      EXPECT_EQ(decoded.answers, c.answers) << c.name;
    }
  }
}

TEST(KeyDecoder, AnswerSplitAcrossReadsWithinTheWait) {
  KeyDecoder decoder;
  decoder.feed("7\x1b[>8", 0);
  EXPECT_EQ(drain(decoder, 0), (Keys{{'7', 8}}));
  EXPECT_EQ(decoder.next(40).state, KeyDecoder::State::Incomplete);
  decoder.feed("4;0;0c8", 40);
  const auto answer = decoder.next(40);
  EXPECT_EQ(answer.state, KeyDecoder::State::Answer);
  EXPECT_EQ(answer.answer, (TerminalAnswer{kSecondary, 84}));
  EXPECT_EQ(drain(decoder, 40), (Keys{{'8', 9}}));
}

// While an answer is owed, its start waits for the rest until the answer is
// due, however long the pause; the Esc wait applies to everything else, and
// to the start too once it is due or when no answer is owed.
TEST(KeyDecoder, AnOwedAnswerSplitByAPauseAwaitsItsRest) {
  struct Case {
    const char* name;
    std::string first;
    std::optional<std::int64_t> due;
    bool awaited;
  };
  const Case cases[] = {
      {"secondary, owed", "\x1b[>0;1", 1000, true},
      {"primary, owed", "\x1b[?1", 1000, true},
      {"8-bit, owed", "\x9b>84", 1000, true},
      {"only the marker, owed", "\x1b[?", 1000, true},
      {"ESC [ alone, owed", "\x1b[", 1000, false},
      {"a key's start, owed", "\x1b[1;", 1000, false},
      {"secondary, due already", "\x1b[>0;1", 150, false},
      {"secondary, none owed", "\x1b[>0;1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    decoder.awaitAnswersUntil(c.due);
    decoder.feed(c.first, 0);
    const auto result = decoder.next(200);
    if (!c.awaited) {
      EXPECT_NE(result.state, KeyDecoder::State::Incomplete) << "waited past the Esc wait";
      continue;
    }
    ASSERT_EQ(result.state, KeyDecoder::State::Incomplete);
    EXPECT_EQ(result.deadlineMs, 1000);
    decoder.feed("0;0c5", 200);
    const auto answer = decoder.next(200);
    EXPECT_EQ(answer.state, KeyDecoder::State::Answer);
    EXPECT_EQ(drain(decoder, 200), (Keys{{'5', 6}}));
  }
}

// The answer scanner (the signal end's reader) ends an answer at the byte
// where the decoder gives it, for every form the decoder knows and among keys
// and other sequences; nowhere else.
TEST(AnswerScanner, EndsAnswersWhereTheDecoderDoes) {
  const std::string longest(KeyDecoder::kMaxAnswerLength - 4, '1');  // ESC [ ? ... c: the longest answer
  struct Case {
    std::string stream;
    std::size_t answers;
  };
  const Case cases[] = {
      {"\x1b[>83;40500;0c\x1b[?62;22c", 2},
      {"\x1b[>c\x1b[?c", 2},
      {"\x9b>84;0;0c\x9b?1;2c", 2},
      {"1\x1b[>84;0;0c2\x1b[A\x1b[?1;2c3", 2},
      {"\x1b\x1b[>83;0;0c", 1},
      {"\x1b[1;\x1b[>84;0;0c", 1},
      {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", 1},
      {"\x1b[?1 c\x1b[>1:2c", 2},
      {"\x1b[?1$c\x1b[?1xc\x1b[?1\x07c\x1b[1c\x1b[c\x1bO?c\x1b[[?c", 0},
      {"\x1b[?" + longest + "c", 1},
      {"\x1b[?1" + longest + "c", 0},
      {"\x9b?1" + longest + "c", 1},
      {"\x9b?11" + longest + "c\x1b[?1c", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stream));
    std::vector<std::pair<std::size_t, TerminalAnswer::Kind>> decoded, scanned;
    KeyDecoder decoder;
    AnswerScanner scanner;
    for (std::size_t i = 0; i < c.stream.size(); ++i) {
      decoder.feed(BytesView(c.stream).substr(i, 1), 0);
      for (auto r = decoder.next(0);
           r.state == KeyDecoder::State::Key || r.state == KeyDecoder::State::Answer; r = decoder.next(0))
        if (r.state == KeyDecoder::State::Answer) decoded.emplace_back(i, r.answer.kind);
      if (const auto kind = scanner.endsWith(static_cast<std::uint8_t>(c.stream[i])))
        scanned.emplace_back(i, *kind);
    }
    EXPECT_EQ(decoded.size(), c.answers);
    EXPECT_EQ(scanned, decoded);
  }
}

TEST(KeyDecoder, EscAndAByteAfterTheWaitAreTwoKeys) {
  KeyDecoder decoder;
  decoder.feed("\x1b", 0);
  // The ESC came at 0 and expires at 50, so at 49 it can still join the 5 that follows and become
  // Alt+5.
  EXPECT_EQ(decoder.next(49).state, KeyDecoder::State::Incomplete);
  decoder.feed("5", 49);
  EXPECT_EQ(drain(decoder, 49), (Keys{{0, 0x7C}}));

  decoder.feed("\x1b", 100);
  // 150 is exactly 50 after the ESC, so it is given out alone and the 5 fed at the same moment is
  // plain text.
  EXPECT_EQ(drain(decoder, 150), Keys{kEsc});
  decoder.feed("5", 150);
  EXPECT_EQ(drain(decoder, 150), (Keys{{'5', 6}}));

  decoder.feed("\x1b\xc3", 200);  // Alt with a character cut across reads
  EXPECT_EQ(decoder.next(240).state, KeyDecoder::State::Incomplete);
  decoder.feed("\xa4", 240);
  // The completed character is one that Alt has no code for, so both reads together give a single
  // unknown key, not one for ESC and one for the character.
  EXPECT_EQ(drain(decoder, 240), Keys{kUnknown});
  EXPECT_EQ(decoder.pendingBytes(), 0u);
}

TEST(KeyDecoder, CursorAndEditingKeysInEveryTerminalsForm) {
  expectCases({
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {kUp, kDown, kRight, kLeft}},
      {"Home: xterm, SS3, Linux console and tmux, rxvt",
       "\x1b[H\x1bOH\x1b[1~\x1b[7~",
       {kHome, kHome, kHome, kHome}},
      {"End: xterm, SS3, Linux console and tmux, rxvt",
       "\x1b[F\x1bOF\x1b[4~\x1b[8~",
       {kEnd, kEnd, kEnd, kEnd}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
      {"Shift+Tab", "\x1b[Z", {{0, 15}}},
      {"Shift+Tab of the Linux console", "\x1b\t", {{0, 15}}},
      {"keypad Enter in application mode", "\x1bOM", {kEnter}},
      {"keypad digits in application mode", "\x1bOp\x1bOt\x1bOy", {{'0', 82}, {'4', 75}, {'9', 73}}},
  });
}

TEST(KeyDecoder, FunctionKeysInEveryTerminalsForm) {
  expectCases({
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{0, 59}, {0, 60}, {0, 61}, {0, 62}}},
      {"F1-F4 rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {{0, 59}, {0, 60}, {0, 61}, {0, 62}}},
      {"F1-F5 Linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {{0, 59}, {0, 60}, {0, 61}, {0, 62}, {0, 63}}},
      {"F5-F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {{0, 63}, {0, 64}, {0, 65}, {0, 66}, {0, 67}, {0, 68}}},
      {"F11 F12", "\x1b[23~\x1b[24~", {{0, 133}, {0, 134}}},
      {"F5 F9 F12 in PuTTY's VT100+ form", "\x1bOT\x1bOX\x1bO[", {{0, 63}, {0, 67}, {0, 134}}},
  });
}

TEST(KeyDecoder, ModifiedKeysGiveTheBiosCodes) {
  // The modifier parameter is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8. So 5 is Ctrl, 7
  // is Alt with Ctrl and gives the Alt code 152, and 6 is Ctrl with Shift and gives the Ctrl code
  // 115. Function keys count up from a base for each modifier: Shift+F1 is 84, hence Shift+F5 is
  // 84 + 4 = 88.
  expectCases({
      {"Shift+Up is Up", "\x1b[1;2A", {kUp}},
      {"Ctrl+Left", "\x1b[1;5D", {{0, 115}}},
      {"Ctrl+Right", "\x1b[1;5C", {{0, 116}}},
      {"Ctrl+Up", "\x1b[1;5A", {{0, 141}}},
      {"Alt+Right", "\x1b[1;3C", {{0, 157}}},
      {"Ctrl+Home Ctrl+End", "\x1b[1;5H\x1b[1;5F", {{0, 119}, {0, 117}}},
      {"Ctrl+Del", "\x1b[3;5~", {{0, 147}}},
      {"Alt+PgUp", "\x1b[5;3~", {{0, 153}}},
      {"Shift+F1 Ctrl+F1 Alt+F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {{0, 84}, {0, 94}, {0, 104}}},
      {"Shift+F5 Ctrl+F10", "\x1b[15;2~\x1b[21;5~", {{0, 88}, {0, 103}}},
      {"Shift Ctrl Alt F11 and F12", "\x1b[23;2~\x1b[24;5~\x1b[24;3~", {{0, 135}, {0, 138}, {0, 140}}},
      {"Alt wins over Ctrl", "\x1b[1;7A", {{0, 152}}},
      {"Ctrl wins over Shift", "\x1b[1;6D", {{0, 115}}},
      {"Meta counts as Alt", "\x1b[1;9A", {{0, 152}}},
      {"kitty sub-parameters", "\x1b[1;5:1A", {{0, 141}}},
      {"old SS3 modifier form", "\x1bO2P\x1bO1;5P", {{0, 84}, {0, 94}}},
      {"rxvt Shift+arrows", "\x1b[a\x1b[d", {kUp, kLeft}},
      {"rxvt Ctrl+arrows", "\x1bOa\x1bOd", {{0, 141}, {0, 115}}},
      {"rxvt Shift+Ins and Shift+F11", "\x1b[2$\x1b[23$", {{0, 82}, {0, 135}}},
      {"rxvt Ctrl+PgUp and Ctrl+F1", "\x1b[5^\x1b[11^", {{0, 132}, {0, 94}}},
      {"rxvt Ctrl+Shift+F12", "\x1b[24@", {{0, 138}}},
      {"F13-F20 are Shift+F3 to Shift+F10", "\x1b[25~\x1b[34~", {{0, 86}, {0, 93}}},
  });
}

TEST(KeyDecoder, UnknownAndMalformedSequencesAreOneKeyWithCharacterZero) {
  expectCases({
      {"unknown tilde code", "\x1b[99~", {kUnknown}},
      {"keypad 5", "\x1b[E", {kUnknown}},
      {"private marker", "\x1b[?25h", {kUnknown}},
      {"SGR mouse report", "\x1b[<0;10;5M", {kUnknown}},
      {"unknown SS3", "\x1bOz", {kUnknown}},
      {"Linux console form beyond F5", "\x1b[[Z", {kUnknown}},
      {"cut by Enter", "\x1b[1;\r", {kUnknown, kEnter}},
      {"cut by another sequence", "\x1b[1\x1b[A", {kUnknown, kUp}},
      {"SS3 cut by a control code", "\x1bO\x01", {kUnknown, {1, 30}}},
      {"Linux console form cut", "\x1b[[\r", {kUnknown, kEnter}},
      {"cut off by the wait", "\x1b[1;5", {kUnknown}},
      {"Linux console form cut off", "\x1b[[", {kUnknown}},
      {"text around a sequence", "12\x1b[D3", {{'1', 2}, {'2', 3}, kLeft, {'3', 4}}},
      {"overlong sequence is dropped to its final byte",
       "\x1b[" + std::string(40, '1') + "Ax",
       {kUnknown, {'x', 0x2D}}},
  });
}

TEST(KeyDecoder, IncompleteSequenceWaitsFiftyMillisecondsFromItsLastByte) {
  KeyDecoder decoder;
  decoder.feed("\x1b", 1000);
  auto result = decoder.next(1049);
  EXPECT_EQ(result.state, KeyDecoder::State::Incomplete);
  EXPECT_EQ(result.deadlineMs, 1050);
  EXPECT_EQ(decoder.pendingBytes(), 1u);
  decoder.feed("[", 1040);  // the wait starts again with each byte
  // The second byte moved the deadline from 1050 to 1090, so 1089 is still within the wait.
  EXPECT_EQ(decoder.next(1089).state, KeyDecoder::State::Incomplete);
  decoder.feed("A", 1089);
  result = decoder.next(1089);
  EXPECT_EQ(result.state, KeyDecoder::State::Key);
  EXPECT_EQ(result.key, kUp);
  EXPECT_EQ(decoder.next(5000).state, KeyDecoder::State::Empty);
}

TEST(KeyDecoder, BytesAfterTheWaitAreNewKeys) {
  KeyDecoder decoder;
  decoder.feed("\x1b[", 0);
  // At 50 the two bytes expire together as one key. An A that arrives later must not be joined to
  // them and turn into Up.
  EXPECT_EQ(decoder.next(50).key, kUnknown);  // Alt+[
  decoder.feed("A", 60);
  EXPECT_EQ(drain(decoder, 60), (Keys{{'A', 0x1E}}));

  decoder.feed("\x1b[" + std::string(40, '5'), 100);
  // The overlong sequence is reported at once, before its final byte has come. The decoder then
  // drops further parameter bytes, but only until the wait expires at 150, so the digits fed at
  // 200 are text again.
  EXPECT_EQ(drain(decoder, 100), Keys{kUnknown});
  decoder.feed("12", 200);  // not the overlong sequence's rest any more
  EXPECT_EQ(drain(decoder, 200), (Keys{{'1', 2}, {'2', 3}}));
}

// Enter ends the drop of an overlong sequence's rest and is a key of its own;
// a final byte is dropped with the rest.
TEST(KeyDecoder, TheRestOfAnOverlongSequenceEndsBeforeAByteThatCannotBelongToIt) {
  const std::string overlong = "\x1b[" + std::string(40, '5');
  EXPECT_EQ(decodeInReads(overlong + "\r", 0).keys, (Keys{kUnknown, kEnter}));
  EXPECT_EQ(decodeInReads(overlong + "~x", 0).keys, (Keys{kUnknown, {'x', 0x2D}}));
}

// The decoder drops the decoded bytes from its buffer once 4096 of them stand
// before bytes still waiting: a key sequence across that point, in one read
// and in two that end inside it, stays one key.
TEST(KeyDecoder, LongStreamsKeepTheirKeysWhereTheBufferDropsWhatItDecoded) {
  const std::string stream = std::string(4094, 'a') + "\x1b[1;5Ab";
  for (const std::size_t readSize : {0, 4096}) {
    const DecodedInput decoded = decodeInReads(stream, readSize);
    ASSERT_EQ(decoded.keys.size(), 4096u) << readSize;
    EXPECT_EQ(decoded.keys[4093], (Key{'a', 0x1E}));
    EXPECT_EQ(decoded.keys[4094], (Key{0, 141}));  // Ctrl+Up
    EXPECT_EQ(decoded.keys[4095], (Key{'b', 0x30}));
    EXPECT_EQ(decoded.pending, 0u);
  }
}

TEST(KeyDecoder, Utf8CharacterSplitAcrossReads) {
  KeyDecoder decoder;
  decoder.feed("\xe2\x95", 0);
  // A partly received character waits like an escape sequence does, instead of giving an unknown
  // key for each of its bytes.
  EXPECT_EQ(decoder.next(10).state, KeyDecoder::State::Incomplete);
  decoder.feed("\x94", 10);
  EXPECT_EQ(drain(decoder, 10), (Keys{{0xC9, 0}}));
}

}  // namespace
}  // namespace kvsave
