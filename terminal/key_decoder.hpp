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
//    CR is Enter (13, 28). LF is Enter only among the first typedAheadBytes of
//    the stream (typed before the console take-over, when the line discipline
//    still turned Enter into LF); after them it is Ctrl+J (10, 36).
//  - Only ESC [ (CSI) and ESC O (SS3) start a sequence. ESC followed within
//    kEscWaitMs by any other character is that character's Alt key, as the
//    Linux console, VTE, kitty, tmux and xterm send Alt combinations: the
//    letters, digits, '-' and '=' give their BIOS Alt codes (0, code), every
//    other character (0, 0). ESC followed by ESC is Esc (27, 1), and the second
//    ESC starts anew. ESC alone is Esc once kEscWaitMs have passed without
//    another byte; ESC [ and ESC O alone then are Alt+[ and Alt+O.
//  - The cursor, editing and function keys in the forms of xterm, VTE, kitty,
//    rxvt, tmux and the Linux console become one key (0, BIOS scan code), with
//    the BIOS codes of their Shift, Ctrl and Alt forms. Every other or malformed
//    sequence is consumed whole and becomes one key (0, 0).
#include <cstddef>
#include <cstdint>

#include "console/keyboard.hpp"
#include "support/bytes.hpp"

namespace kvsave {

class KeyDecoder {
 public:
  // How long an ESC, or a sequence it started, waits for its next byte.
  static constexpr std::int64_t kEscWaitMs = 50;
  // A sequence that has not ended after this many bytes is malformed: it
  // becomes one key and the rest of it, up to its final byte, is dropped.
  static constexpr std::size_t kMaxSequenceLength = 32;

  enum class State {
    Key,         // key holds the next key
    Incomplete,  // the bytes so far may begin a longer key: wait until deadlineMs
    Empty,       // no bytes wait
  };
  struct Result {
    State state = State::Empty;
    Key key;
    std::int64_t deadlineMs = 0;  // Incomplete: when the bytes are taken as they are
  };

  explicit KeyDecoder(std::size_t typedAheadBytes = 0) : typedAheadBytes_(typedAheadBytes) {}

  // Appends bytes that arrived at nowMs.
  void feed(BytesView bytes, std::int64_t nowMs);
  // The next key, or why there is none yet.
  Result next(std::int64_t nowMs);

  std::size_t pendingBytes() const { return pending_.size() - start_; }

 private:
  std::size_t skipTail(BytesView bytes);
  void consume(std::size_t length);

  Bytes pending_;
  std::size_t start_ = 0;           // first byte of pending_ not yet decoded
  std::size_t streamPosition_ = 0;  // stream offset of pending_[start_]
  std::size_t typedAheadBytes_;
  std::int64_t lastByteMs_ = 0;
  bool droppingTail_ = false;
};

}  // namespace kvsave
