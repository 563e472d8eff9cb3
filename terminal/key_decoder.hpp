#pragma once
// KeyDecoder: the bytes that a Linux terminal sends for the keyboard, turned
// into the key pairs (character code, scan code) that the PC BIOS delivers.
// Pure: it is fed bytes with the time they arrived and asked for keys at a
// given time; it reads no device and no clock of its own.
//
//  - UTF-8 characters become their code page 437 byte, ASCII ones with the
//    scan code of their key on a US keyboard, all others with scan code 0; a
//    character that code page 437 lacks, and every malformed byte, is one key
//    (0, 0).
//  - Control bytes are their Ctrl+key pairs; 7Fh and 08h are Backspace (8, 14);
//    CR is Enter (13, 28) and LF is Ctrl+J (10, 36). (The key reader gives a
//    LF typed in the shell's cooked mode its Enter back before it feeds it.)
//  - Only ESC [ (CSI) and ESC O (SS3) start a sequence, and their 8-bit forms
//    9Bh and 8Fh where they stand outside a UTF-8 character (xterm and the
//    VT220 in 8-bit mode). ESC followed within kEscWaitMs by any other
//    character is that character's Alt key, as the Linux console, VTE, kitty,
//    tmux and xterm send Alt combinations: the letters, digits, '-' and '='
//    give their BIOS Alt codes (0, code), every other character (0, 0); ESC Tab
//    is the Linux console's Shift+Tab (0, 15). ESC before a whole key sequence
//    within kEscWaitMs is that key with Alt, as rxvt and iTerm2 send it (ESC
//    ESC [ A is Alt+Up); ESC before ESC that starts no such sequence is Esc
//    (27, 1), and the second ESC starts anew. ESC alone is Esc once kEscWaitMs
//    have passed without another byte; ESC [ and ESC O alone then are Alt+[ and
//    Alt+O.
//  - The cursor, editing and function keys in the forms of xterm, VTE, kitty,
//    rxvt, tmux, PuTTY and the Linux console become one key (0, BIOS scan
//    code), with the BIOS codes of their Shift, Ctrl and Alt forms; a key
//    without an Alt form of its own (Shift+Tab, the keypad in application mode)
//    is (0, 0) with Alt. Every other or malformed sequence is consumed whole
//    and becomes one key (0, 0).
//  - What the terminal sends of its own is never a key: the answers to the
//    device attributes requests (CSI ? ... c and CSI > ... c, up to
//    kMaxAnswerLength bytes) come out as a TerminalAnswer, and the focus
//    marks (CSI I, CSI O) and the bracketed paste marks (CSI 200 ~, CSI 201 ~)
//    are dropped, wherever they arrive among the keys and however they are
//    split across reads within the Esc wait. While an answer is owed
//    (awaitAnswersUntil), the start of one (CSI ? or CSI > and digits and
//    semicolons, which no key begins with) waits for its rest until the answer
//    is due, not only the Esc wait. (A cursor position report, CSI row ;
//    column R, is byte for byte a modified F3 and stays that key.)
#include <cstddef>
#include <cstdint>
#include <optional>

#include "console/keyboard.hpp"
#include "support/bytes.hpp"

namespace kvsave {

// A report that the terminal sends in answer to a request of the program.
struct TerminalAnswer {
  enum class Kind : std::uint8_t {
    PrimaryAttributes,    // CSI ? Ps ; ... c: the answer to CSI c
    SecondaryAttributes,  // CSI > Pp ; Pv ; Pc c: the answer to CSI > c
  };
  Kind kind = Kind::SecondaryAttributes;
  // The answer's first parameter (0 when it has none, held at 9999). In the
  // secondary answer it names the terminal's type: 83 ('S') is GNU screen, 84
  // ('T') tmux; xterm, VTE, kitty and the others give 0, 1, 41, 65 and more.
  unsigned firstParameter = 0;
  friend bool operator==(const TerminalAnswer&, const TerminalAnswer&) = default;
};

class KeyDecoder {
 public:
  // How long an ESC, or a sequence it started, waits for its next byte.
  static constexpr std::int64_t kEscWaitMs = 50;
  // A sequence that has not ended after this many bytes is malformed: it
  // becomes one key and the rest of it, up to its final byte, is dropped.
  static constexpr std::size_t kMaxSequenceLength = 32;
  // The same for an answer of the terminal, which lists its features: xterm's
  // primary answer as a VT420 is 36 bytes.
  static constexpr std::size_t kMaxAnswerLength = 128;

  enum class State {
    Key,         // key holds the next key
    Answer,      // answer holds the terminal's next answer; keys may follow at once
    Incomplete,  // the bytes so far may begin a longer key: wait until deadlineMs
    Empty,       // no bytes wait
  };
  struct Result {
    State state = State::Empty;
    Key key;
    TerminalAnswer answer;
    std::int64_t deadlineMs = 0;  // Incomplete: when the bytes are taken as they are
  };

  // Appends bytes that arrived at nowMs.
  void feed(BytesView bytes, std::int64_t nowMs);
  // The terminal owes an answer until dueMs (nothing: none owed).
  void awaitAnswersUntil(std::optional<std::int64_t> dueMs) { answerDueMs_ = dueMs; }
  // The next key or answer, or why there is none yet.
  Result next(std::int64_t nowMs);

  std::size_t pendingBytes() const { return pending_.size() - start_; }

 private:
  std::size_t skipTail(BytesView bytes);
  void skipDroppedTail();
  void consume(std::size_t length);

  Bytes pending_;
  std::size_t start_ = 0;  // first byte of pending_ not yet decoded
  std::int64_t lastByteMs_ = 0;
  std::optional<std::int64_t> answerDueMs_;
  bool droppingTail_ = false;
};

// The end of a device attributes answer found a byte at a time, in the
// decoder's grammar and without allocating, for a reader that must stop right
// after it (the end of a run by a signal): CSI (ESC [ or 9Bh), ? or >,
// parameter and intermediate bytes, c; at most kMaxAnswerLength bytes.
class AnswerScanner {
 public:
  // The answer that this byte ends, if it ends one.
  std::optional<TerminalAnswer::Kind> endsWith(std::uint8_t byte);

 private:
  enum class State : std::uint8_t { Idle, Escape, Introduced, Parameters };
  State state_ = State::Idle;
  TerminalAnswer::Kind kind_ = TerminalAnswer::Kind::PrimaryAttributes;
  std::size_t length_ = 0;
};

}  // namespace kvsave
