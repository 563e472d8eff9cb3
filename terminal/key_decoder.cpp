#include "terminal/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "support/cp437.hpp"

namespace kvsave {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr Key kEscKey{27, 1};
constexpr Key kEnterKey{13, 28};
constexpr Key kUnknownKey{0, 0};
constexpr Key kShiftTabKey{0, 15};

// Scan code (set 1, as the BIOS hands it out with the character) of the key
// that types each ASCII byte on a US keyboard: IBM PC AT Technical Reference,
// keyboard layout and "Keyboard Scan Codes". Control codes are the Ctrl+key
// that gives them (00h is Ctrl+2, which the BIOS reports as 0300h); 08h and 7Fh
// are Backspace (0Eh), 09h Tab (0Fh), 0Dh Enter (1Ch), 1Bh Esc (01h). Digits
// and symbols are the main block's keys, shifted or not.
// clang-format off
constexpr std::array<std::uint8_t, 128> kAsciiScanCodes = {
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x24, 0x25, 0x26, 0x1C, 0x31, 0x18,  // 00h-0Fh
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,  // 10h-1Fh
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // 20h-2Fh
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 30h-3Fh
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 40h-4Fh
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 50h-5Fh
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 60h-6Fh
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,  // 70h-7Fh
};
// clang-format on

// Alt with a key of the main block, as the BIOS hands it out: character code
// 0 and the Alt code of the key (IBM PC AT Technical Reference, "Extended
// Codes"; Ralf Brown's Interrupt List, "INT 16 - keyboard scan codes"). Alt+A
// to Alt+Z give the letter key's own scan code, Shift or not; Alt+1 to Alt+9,
// Alt+0, Alt+- and Alt+= give 78h to 83h. Every other Alt combination counts
// as a key without a code of its own.
// clang-format off
constexpr std::array<std::uint8_t, 26> kAltLetterCodes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};
// clang-format on
struct AltTopRowKey {
  char character;
  std::uint8_t code;
};
constexpr std::array<AltTopRowKey, 12> kAltTopRowCodes = {{
    {'1', 0x78},
    {'2', 0x79},
    {'3', 0x7A},
    {'4', 0x7B},
    {'5', 0x7C},
    {'6', 0x7D},
    {'7', 0x7E},
    {'8', 0x7F},
    {'9', 0x80},
    {'0', 0x81},
    {'-', 0x82},
    {'=', 0x83},
}};

// The two kinds of control sequence that keys use.
enum class Family : std::uint8_t { Csi, Ss3 };

// The keys outside the character set that terminals send as sequences.
// clang-format off
enum class NamedKey : std::uint8_t {
  Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// clang-format on

// BIOS scan codes (character code 0) of each key, plain and with Shift, Ctrl
// or Alt: the extended keystroke codes of INT 16h (IBM PC AT BIOS and the
// enhanced keyboard's additions, as tabulated in Ralf Brown's Interrupt List,
// "INT 16 - keyboard scan codes"). The cursor block gives the numeric keypad's
// codes; Shift does not change them. Order as in NamedKey.
struct BiosCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<BiosCodes, 22> kBiosCodes = {{
    {71, 71, 119, 151},    // Home
    {72, 72, 141, 152},    // Up
    {73, 73, 132, 153},    // PgUp
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {79, 79, 117, 159},    // End
    {80, 80, 145, 160},    // Down
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Ins
    {83, 83, 147, 163},    // Del
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
}};

// Modifier bits as xterm encodes them in a parameter m (m - 1): ctlseqs,
// "PC-Style Function Keys". Meta counts as Alt.
constexpr unsigned kShiftBit = 1;
constexpr unsigned kAltBit = 2;
constexpr unsigned kCtrlBit = 4;
constexpr unsigned kMetaBit = 8;

// The BIOS looks at Alt first, then Ctrl, then Shift.
Key namedKey(NamedKey name, unsigned modifiers) {
  const BiosCodes& codes = kBiosCodes[static_cast<std::size_t>(name)];
  if ((modifiers & (kAltBit | kMetaBit)) != 0) return {0, codes.alt};
  if ((modifiers & kCtrlBit) != 0) return {0, codes.ctrl};
  if ((modifiers & kShiftBit) != 0) return {0, codes.shift};
  return {0, codes.plain};
}

// Keys sent as ESC [ code ~ (VT220 editing keypad and function keys, as xterm,
// VTE, kitty, rxvt, tmux and the Linux console send them). 1 and 4 are Home and
// End on the Linux console and in tmux, 7 and 8 in rxvt. 25 to 34 are F13 to
// F20, which rxvt and the Linux console send for Shift+F3 to Shift+F10.
struct TildeKey {
  std::uint8_t code;
  NamedKey name;
  unsigned modifiers;
};
constexpr std::array<TildeKey, 28> kTildeKeys = {{
    {1, NamedKey::Home, 0},         {2, NamedKey::Insert, 0},      {3, NamedKey::Delete, 0},
    {4, NamedKey::End, 0},          {5, NamedKey::PageUp, 0},      {6, NamedKey::PageDown, 0},
    {7, NamedKey::Home, 0},         {8, NamedKey::End, 0},         {11, NamedKey::F1, 0},
    {12, NamedKey::F2, 0},          {13, NamedKey::F3, 0},         {14, NamedKey::F4, 0},
    {15, NamedKey::F5, 0},          {17, NamedKey::F6, 0},         {18, NamedKey::F7, 0},
    {19, NamedKey::F8, 0},          {20, NamedKey::F9, 0},         {21, NamedKey::F10, 0},
    {23, NamedKey::F11, 0},         {24, NamedKey::F12, 0},        {25, NamedKey::F3, kShiftBit},
    {26, NamedKey::F4, kShiftBit},  {28, NamedKey::F5, kShiftBit}, {29, NamedKey::F6, kShiftBit},
    {31, NamedKey::F7, kShiftBit},  {32, NamedKey::F8, kShiftBit}, {33, NamedKey::F9, kShiftBit},
    {34, NamedKey::F10, kShiftBit},
}};

// Keys sent as ESC [ ... letter or ESC O ... letter (xterm ctlseqs: cursor
// keys in normal and application mode, Home, End, F1 to F4).
struct LetterKey {
  char final;
  NamedKey name;
};
constexpr std::array<LetterKey, 10> kLetterKeys = {{
    {'A', NamedKey::Up},
    {'B', NamedKey::Down},
    {'C', NamedKey::Right},
    {'D', NamedKey::Left},
    {'H', NamedKey::Home},
    {'F', NamedKey::End},
    {'P', NamedKey::F1},
    {'Q', NamedKey::F2},
    {'R', NamedKey::F3},
    {'S', NamedKey::F4},
}};

// rxvt sends Shift+arrows as ESC [ a to d and Ctrl+arrows as ESC O a to d.
constexpr std::array<NamedKey, 4> kRxvtArrows = {NamedKey::Up, NamedKey::Down, NamedKey::Right,
                                                 NamedKey::Left};

// F5 to F12 as ESC O T to ESC O [, the VT100 form of PuTTY's "VT100+" mode
// and of the older xterm descriptions (terminfo putty-vt100, xtermm). ESC O X,
// F9 here, is the keypad's '=' on keyboards that have one; the PC has none.
constexpr char kSs3FirstFunctionKey = 'T';
constexpr char kSs3LastFunctionKey = '[';

// The numeric keypad in application mode, ESC O j to y (xterm ctlseqs,
// "VT220-Style" keypad): the character it types with Num Lock on and the
// keypad key's BIOS scan code (IBM PC AT Technical Reference). The PC has no
// keypad comma: it gets the main block's key.
struct KeypadKey {
  char final;
  Key key;
};
constexpr std::array<KeypadKey, 16> kKeypadKeys = {{
    {'j', {'*', 0x37}},
    {'k', {'+', 0x4E}},
    {'l', {',', 0x33}},
    {'m', {'-', 0x4A}},
    {'n', {'.', 0x53}},
    {'o', {'/', 0x35}},
    {'p', {'0', 0x52}},
    {'q', {'1', 0x4F}},
    {'r', {'2', 0x50}},
    {'s', {'3', 0x51}},
    {'t', {'4', 0x4B}},
    {'u', {'5', 0x4C}},
    {'v', {'6', 0x4D}},
    {'w', {'7', 0x47}},
    {'x', {'8', 0x48}},
    {'y', {'9', 0x49}},
}};

bool isParameterByte(std::uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool isIntermediateByte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool isFinalByte(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
// rxvt ends its Shift forms with '$', which is an intermediate byte elsewhere.
bool endsCsi(std::uint8_t b) {
  return isFinalByte(b) || b == '$';
}

bool endsSequence(Family family, std::uint8_t b) {
  return family == Family::Csi ? endsCsi(b) : isFinalByte(b);
}

std::uint8_t byteAt(BytesView bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// The numbers of a parameter string "1;5" (sub-parameters after ':' ignored,
// each number held at 9999). Nothing for private markers (<, =, >, ?) and
// intermediate bytes, which no key uses.
struct Parameters {
  std::array<unsigned, 4> values{};
  std::size_t count = 0;
};
std::optional<Parameters> parseParameters(BytesView text) {
  Parameters parameters;
  if (text.empty()) return parameters;
  unsigned value = 0;
  bool inSubParameter = false;
  for (char c : text) {
    if (c == ';') {
      if (parameters.count < parameters.values.size()) parameters.values[parameters.count] = value;
      ++parameters.count;
      value = 0;
      inSubParameter = false;
    } else if (c == ':') {
      inSubParameter = true;
    } else if (c >= '0' && c <= '9') {
      if (!inSubParameter) value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 9999u);
    } else {
      return std::nullopt;
    }
  }
  if (parameters.count < parameters.values.size()) parameters.values[parameters.count] = value;
  ++parameters.count;
  parameters.count = std::min(parameters.count, parameters.values.size());
  return parameters;
}

// xterm's modifier parameter m gives the bits m - 1; 0 and 1 mean none.
unsigned modifierBits(unsigned m) {
  return m > 1 ? m - 1 : 0;
}

// The modifier of a letter form: ESC [ 1 ; m A, or the older ESC [ m A and
// ESC O m A.
unsigned letterModifiers(const Parameters& p) {
  if (p.count >= 2) return modifierBits(p.values[1]);
  if (p.count == 1) return modifierBits(p.values[0]);
  return 0;
}

std::optional<NamedKey> letterKey(char final) {
  for (const LetterKey& k : kLetterKeys)
    if (k.final == final) return k.name;
  return std::nullopt;
}

Key tildeKey(const Parameters& p, unsigned modifiers) {
  if (p.count == 0) return kUnknownKey;
  for (const TildeKey& k : kTildeKeys)
    if (k.code == p.values[0]) return namedKey(k.name, k.modifiers | modifiers);
  return kUnknownKey;
}

// The key of a whole CSI sequence, with the modifier bits added (Alt, when an
// ESC came before it). Keys without Alt forms of their own give no code then.
Key csiKey(BytesView parameterText, char final, unsigned added) {
  const auto p = parseParameters(parameterText);
  if (!p) return kUnknownKey;
  if (const auto name = letterKey(final)) return namedKey(*name, letterModifiers(*p) | added);
  switch (final) {
    case '~':
      return tildeKey(*p, (p->count >= 2 ? modifierBits(p->values[1]) : 0) | added);
    case '$':
      return tildeKey(*p, kShiftBit | added);
    case '^':
      return tildeKey(*p, kCtrlBit | added);
    case '@':
      return tildeKey(*p, kCtrlBit | kShiftBit | added);
    case 'Z':
      return added == 0 ? kShiftTabKey : kUnknownKey;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      return namedKey(kRxvtArrows[static_cast<std::size_t>(final - 'a')], kShiftBit | added);
    default:
      return kUnknownKey;
  }
}

// The key of a whole SS3 sequence, with the modifier bits added.
Key ss3Key(BytesView parameterText, char final, unsigned added) {
  const auto p = parseParameters(parameterText);
  if (!p) return kUnknownKey;
  if (const auto name = letterKey(final)) return namedKey(*name, letterModifiers(*p) | added);
  if (final >= 'a' && final <= 'd')
    return namedKey(kRxvtArrows[static_cast<std::size_t>(final - 'a')], kCtrlBit | added);
  if (final >= kSs3FirstFunctionKey && final <= kSs3LastFunctionKey) {
    const auto name = static_cast<NamedKey>(static_cast<int>(NamedKey::F5) + (final - kSs3FirstFunctionKey));
    return namedKey(name, letterModifiers(*p) | added);
  }
  if (added != 0) return kUnknownKey;
  if (final == 'M') return kEnterKey;  // keypad Enter in application mode
  for (const KeypadKey& k : kKeypadKeys)
    if (k.final == final) return k.key;
  return kUnknownKey;
}

// The focus marks (xterm's focus events, mode 1004) and the bracketed paste
// marks (mode 2004): ctlseqs, "FocusIn/FocusOut" and "Bracketed Paste Mode".
bool isMark(BytesView parameterText, char final) {
  if (final == 'I' || final == 'O') return parameterText.empty();
  return final == '~' && (parameterText == "200" || parameterText == "201");
}

// The device attributes answers: CSI ? Ps ; ... c (primary, DA1) and
// CSI > Pp ; Pv ; Pc c (secondary, DA2), ctlseqs "Send Device Attributes".
bool isAttributesAnswer(BytesView parameterText, char final) {
  return final == 'c' && !parameterText.empty() && (parameterText[0] == '?' || parameterText[0] == '>');
}

TerminalAnswer attributesAnswer(BytesView parameterText) {
  TerminalAnswer answer;
  answer.kind = parameterText[0] == '?' ? TerminalAnswer::Kind::PrimaryAttributes
                                        : TerminalAnswer::Kind::SecondaryAttributes;
  const auto p = parseParameters(parameterText.substr(1));
  answer.firstParameter = p && p->count > 0 ? p->values[0] : 0;
  return answer;
}

// Where the parameter and intermediate bytes of a sequence that starts at
// bytes[start] end: at its final byte, at a byte that cannot continue it, at
// the end of bytes, or at kMaxSequenceLength.
std::size_t maxSequenceLength(BytesView bytes, std::size_t start, Family family) {
  const bool answer =
      family == Family::Csi && start < bytes.size() && (bytes[start] == '?' || bytes[start] == '>');
  return answer ? KeyDecoder::kMaxAnswerLength : KeyDecoder::kMaxSequenceLength;
}

std::size_t sequenceEnd(BytesView bytes, std::size_t start, Family family) {
  const std::size_t limit = std::min(bytes.size(), maxSequenceLength(bytes, start, family));
  std::size_t i = start;
  while (i < limit && !endsSequence(family, byteAt(bytes, i)) &&
         (isParameterByte(byteAt(bytes, i)) || isIntermediateByte(byteAt(bytes, i))))
    ++i;
  return i;
}

// Alt with the key that types the ASCII byte b.
Key altKey(std::uint8_t b) {
  if (b >= 'a' && b <= 'z') return {0, kAltLetterCodes[b - 'a']};
  if (b >= 'A' && b <= 'Z') return {0, kAltLetterCodes[b - 'A']};
  for (const AltTopRowKey& k : kAltTopRowCodes)
    if (static_cast<std::uint8_t>(k.character) == b) return {0, k.code};
  return kUnknownKey;
}

Key asciiKey(std::uint8_t b) {
  const std::uint8_t character = (b == 0x7F) ? 8 : b;  // DEL is Backspace
  return {character, kAsciiScanCodes[b]};
}

// The 8-bit forms of ESC [ and ESC O (C1 controls, as xterm and the VT220
// send them in 8-bit mode).
constexpr std::uint8_t kCsi8 = 0x9B;
constexpr std::uint8_t kSs38 = 0x8F;

// One decoding step over the bytes at the front of the stream.
struct Step {
  enum class Kind : std::uint8_t {
    Incomplete,  // more bytes could change what the front bytes are
    Key,
    Answer,
    Mark,  // consumed and dropped
  };
  Kind kind = Kind::Incomplete;
  std::size_t length = 0;
  Key key;
  TerminalAnswer answer;
  bool whole = false;     // Key: a sequence ended by its final byte
  bool dropTail = false;  // Key: an overlong sequence; drop what is left of it
};

Step stepOf(Step::Kind kind, std::size_t length) {
  Step step;
  step.kind = kind;
  step.length = length;
  return step;
}
Step keyStep(Key key, std::size_t length) {
  Step step = stepOf(Step::Kind::Key, length);
  step.key = key;
  return step;
}
Step wholeKeyStep(Key key, std::size_t length) {
  Step step = keyStep(key, length);
  step.whole = true;
  return step;
}
// Bytes that may begin something longer: the key they are once the wait is over.
Step afterWait(bool waitOver, Key key, std::size_t length) {
  return waitOver ? keyStep(key, length) : Step{};
}

std::optional<Family> sevenBitFamily(std::uint8_t introducer) {
  if (introducer == '[') return Family::Csi;
  if (introducer == 'O') return Family::Ss3;
  return std::nullopt;
}
std::optional<Family> eightBitFamily(std::uint8_t introducer) {
  if (introducer == kCsi8) return Family::Csi;
  if (introducer == kSs38) return Family::Ss3;
  return std::nullopt;
}

Step decodeText(BytesView bytes, bool waitOver) {
  const std::uint8_t lead = byteAt(bytes, 0);
  if (lead < 0x80) return keyStep(asciiKey(lead), 1);
  const auto utf8 = cp437::decodeUtf8(bytes);
  // A character cut off: wait for its other bytes, then take the lead alone.
  if (!utf8) return afterWait(waitOver, kUnknownKey, 1);
  if (utf8->codePoint == 0xFFFD && utf8->length == 1) return keyStep(kUnknownKey, 1);
  const auto byte = cp437::fromCodePoint(utf8->codePoint);
  return keyStep(byte ? Key{*byte, 0} : kUnknownKey, utf8->length);
}

// bytes is ESC and at least one more byte, neither ESC nor the start of a
// sequence: one Alt key for ESC and the character after it. A character
// outside ASCII, or a malformed byte, is Alt with a key that has no code. ESC
// Tab is Shift+Tab: the Linux console's keymap sends it for Shift+Tab
// (Meta_Tab), and Alt+Tab belongs to the window manager.
Step decodeAlt(BytesView bytes, bool waitOver) {
  const std::uint8_t lead = byteAt(bytes, 1);
  if (lead == '\t') return keyStep(kShiftTabKey, 2);
  if (lead < 0x80) return keyStep(altKey(lead), 2);
  const auto utf8 = cp437::decodeUtf8(bytes.substr(1));
  if (!utf8) return afterWait(waitOver, kUnknownKey, 2);
  return keyStep(kUnknownKey, 1 + utf8->length);
}

// The Linux console's F1 to F5: CSI [ A to E. bytes[start] is the byte after
// the second '['.
Step decodeLinuxConsoleKey(BytesView bytes, std::size_t start, bool waitOver, unsigned added) {
  if (bytes.size() == start) return afterWait(waitOver, kUnknownKey, start);
  const std::uint8_t final = byteAt(bytes, start);
  if (!isFinalByte(final)) return keyStep(kUnknownKey, start);
  if (final < 'A' || final > 'E') return wholeKeyStep(kUnknownKey, start + 1);
  const auto name = static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (final - 'A'));
  return wholeKeyStep(namedKey(name, added), start + 1);
}

// A whole CSI sequence of length bytes: a terminal's answer, a mark, or a key.
Step csiStep(BytesView parameters, char final, std::size_t length, unsigned added) {
  if (isAttributesAnswer(parameters, final)) {
    Step step = stepOf(Step::Kind::Answer, length);
    step.answer = attributesAnswer(parameters);
    return step;
  }
  if (isMark(parameters, final)) return stepOf(Step::Kind::Mark, length);
  return wholeKeyStep(csiKey(parameters, final, added), length);
}

// bytes starts with the introducer of a control sequence of the given family,
// introducerLength bytes long: parameter and intermediate bytes follow, then
// one final byte. ESC [ and ESC O alone after the wait are Alt+[ and Alt+O; a
// sequence cut by a byte that cannot continue it is malformed and ends before
// that byte.
Step decodeSequence(BytesView bytes, std::size_t introducerLength, Family family, bool waitOver,
                    unsigned added) {
  if (bytes.size() == introducerLength)
    return afterWait(waitOver, introducerLength == 2 ? altKey(byteAt(bytes, 1)) : kUnknownKey,
                     introducerLength);
  if (family == Family::Csi && bytes[introducerLength] == '[')
    return decodeLinuxConsoleKey(bytes, introducerLength + 1, waitOver, added);
  const std::size_t end = sequenceEnd(bytes, introducerLength, family);
  if (end == maxSequenceLength(bytes, introducerLength, family)) {
    Step step = keyStep(kUnknownKey, end);
    step.dropTail = true;
    return step;
  }
  if (end == bytes.size()) return afterWait(waitOver, kUnknownKey, end);
  const std::uint8_t final = byteAt(bytes, end);
  if (!endsSequence(family, final)) return keyStep(kUnknownKey, end);
  const BytesView parameters = bytes.substr(introducerLength, end - introducerLength);
  const char finalChar = static_cast<char>(final);
  if (family == Family::Ss3) return wholeKeyStep(ss3Key(parameters, finalChar, added), end + 1);
  return csiStep(parameters, finalChar, end + 1, added);
}

// The sequence that bytes starts with (ESC [, ESC O, CSI or SS3), or nothing
// when they start with none; a lone ESC may still start one.
std::optional<Step> introducedSequence(BytesView bytes, bool waitOver, unsigned added) {
  const std::uint8_t lead = byteAt(bytes, 0);
  if (const auto family = eightBitFamily(lead)) return decodeSequence(bytes, 1, *family, waitOver, added);
  if (lead != kEsc) return std::nullopt;
  if (bytes.size() == 1) return waitOver ? std::nullopt : std::optional<Step>(Step{});
  if (const auto family = sevenBitFamily(byteAt(bytes, 1)))
    return decodeSequence(bytes, 2, *family, waitOver, added);
  return std::nullopt;
}

// bytes is ESC before ESC, CSI or SS3. ESC before a whole key sequence within
// the wait is that key with Alt, as rxvt and iTerm2 send Alt with the cursor
// and function keys. Before anything else the ESC is Esc, and what follows
// starts anew.
Step decodeAltSequence(BytesView bytes, bool waitOver) {
  const auto inner = introducedSequence(bytes.substr(1), waitOver, kAltBit);
  if (inner && inner->kind == Step::Kind::Incomplete) return *inner;
  if (!inner || inner->kind != Step::Kind::Key || !inner->whole) return keyStep(kEscKey, 1);
  Step step = *inner;
  ++step.length;
  return step;
}

// bytes starts with ESC that opens no sequence.
Step decodeEscape(BytesView bytes, bool waitOver) {
  if (bytes.size() == 1) return afterWait(waitOver, kEscKey, 1);
  const std::uint8_t next = byteAt(bytes, 1);
  if (next == kEsc || eightBitFamily(next)) return decodeAltSequence(bytes, waitOver);
  return decodeAlt(bytes, waitOver);
}

// What a step that gave a key or an answer hands out.
KeyDecoder::Result resultOf(const Step& step) {
  KeyDecoder::Result result;
  result.state = step.kind == Step::Kind::Answer ? KeyDecoder::State::Answer : KeyDecoder::State::Key;
  result.key = step.key;
  result.answer = step.answer;
  return result;
}

Step decode(BytesView bytes, bool waitOver) {
  if (auto sequence = introducedSequence(bytes, waitOver, 0)) return *sequence;
  if (byteAt(bytes, 0) == kEsc) return decodeEscape(bytes, waitOver);
  return decodeText(bytes, waitOver);
}

// Whether bytes hold the start of an answer and nothing else: CSI, then ? or
// >, then digits and semicolons only (which no key begins with).
bool isAnswerStart(BytesView bytes) {
  std::size_t i = 0;
  if (!bytes.empty() && byteAt(bytes, 0) == kCsi8) {
    i = 1;
  } else if (bytes.size() >= 2 && byteAt(bytes, 0) == kEsc && bytes[1] == '[') {
    i = 2;
  } else {
    return false;
  }
  if (i == bytes.size() || (bytes[i] != '?' && bytes[i] != '>')) return false;
  for (++i; i < bytes.size(); ++i)
    if (!((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) return false;
  return true;
}

}  // namespace

void KeyDecoder::feed(BytesView bytes, std::int64_t nowMs) {
  if (bytes.empty()) return;
  // The rest of an overlong sequence comes without pause; after one, whatever
  // comes is new.
  if (droppingTail_ && nowMs - lastByteMs_ >= kEscWaitMs) droppingTail_ = false;
  pending_.append(bytes);
  lastByteMs_ = nowMs;
}

void KeyDecoder::consume(std::size_t length) {
  start_ += length;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ >= 4096) {
    pending_.erase(0, start_);
    start_ = 0;
  }
}

// Marks are dropped on the way, and the rest of an overlong sequence as far
// as it is there.
KeyDecoder::Result KeyDecoder::next(std::int64_t nowMs) {
  for (;;) {
    skipDroppedTail();
    const BytesView bytes = BytesView(pending_).substr(start_);
    if (bytes.empty()) return {};
    const bool awaitingAnswer = answerDueMs_ && nowMs < *answerDueMs_ && isAnswerStart(bytes);
    const bool waitOver = !awaitingAnswer && nowMs - lastByteMs_ >= kEscWaitMs;
    const Step step = decode(bytes, waitOver);
    if (step.kind == Step::Kind::Incomplete)
      return {State::Incomplete, {}, {}, awaitingAnswer ? *answerDueMs_ : lastByteMs_ + kEscWaitMs};
    consume(step.length);
    droppingTail_ = step.dropTail;
    skipDroppedTail();
    if (step.kind != Step::Kind::Mark) return resultOf(step);
  }
}

void KeyDecoder::skipDroppedTail() {
  if (droppingTail_) consume(skipTail(BytesView(pending_).substr(start_)));
}

// Drops the rest of an overlong sequence: its parameter and intermediate
// bytes and its final byte. A byte that cannot be part of it ends the drop.
std::size_t KeyDecoder::skipTail(BytesView bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = byteAt(bytes, i);
    if (endsCsi(b)) {
      droppingTail_ = false;
      return i + 1;
    }
    if (!isParameterByte(b) && !isIntermediateByte(b)) {
      droppingTail_ = false;
      return i;
    }
  }
  return bytes.size();
}

// The decoder's CSI, followed a byte at a time: an ESC or a CSI starts anew,
// as it cuts any sequence there, and a final byte other than c (rxvt's $ is
// one) or a byte that cannot continue a sequence ends the answer's chance.
std::optional<TerminalAnswer::Kind> AnswerScanner::endsWith(std::uint8_t byte) {
  ++length_;
  if (byte == kEsc || byte == kCsi8) {
    state_ = byte == kEsc ? State::Escape : State::Introduced;
    length_ = 1;
    return std::nullopt;
  }
  if (state_ == State::Escape && byte == '[') {
    state_ = State::Introduced;
  } else if (state_ == State::Introduced && (byte == '?' || byte == '>')) {
    state_ = State::Parameters;
    kind_ = byte == '?' ? TerminalAnswer::Kind::PrimaryAttributes : TerminalAnswer::Kind::SecondaryAttributes;
  } else if (state_ == State::Parameters && byte == 'c') {
    state_ = State::Idle;
    return kind_;
  } else if (state_ != State::Parameters || endsCsi(byte) ||
             !(isParameterByte(byte) || isIntermediateByte(byte)) ||
             length_ >= KeyDecoder::kMaxAnswerLength) {
    state_ = State::Idle;
  }
  return std::nullopt;
}

}  // namespace kvsave
