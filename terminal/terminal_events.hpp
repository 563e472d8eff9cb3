#pragma once
// What the key reader needs beside the tty while it waits for keys, in two
// parts. TtySignals is the terminal session's own: a descriptor that becomes
// readable when a signal left work to do (a resize, a resume after Ctrl+Z),
// the keys that the shell's line discipline queued while the terminal was
// given back, the hold that keeps a re-take out of a read, the end on hangup,
// and whether an answer of the terminal is still owed. TerminalEvents is the
// run's: what that work is (a repaint), and what the terminal's answers to the
// program's requests decide.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "terminal/key_decoder.hpp"

namespace kvsave {

class TtySignals {
 public:
  virtual ~TtySignals() = default;
  // Poll this beside the tty: it is readable when the events have work.
  virtual int wakeFd() const = 0;
  // The bytes that were queued on the tty, unread, when the session last took
  // the terminal again after a stop: typed while the shell's cooked mode was
  // on, so the line discipline turned their Enter into LF. Each count is
  // handed out once; 0 when there was no re-take since the last call.
  virtual std::size_t takeRequeuedBytes() = 0;
  // A re-take waits from holdRetakes until releaseRetakes (a pair, never
  // nested): the key reader takes the count above and reads the bytes it
  // counts in between, so that no stop and resume falls between the two.
  virtual void holdRetakes() = 0;
  virtual void releaseRetakes() = 0;
  // The tty hung up or cannot be read: the run ends as a SIGHUP would end it.
  [[noreturn]] virtual void hangUp() = 0;
  // While the terminal owes the answer to a question of the run: until when
  // (on the key reader's clock) it may still come. Nothing when none is owed.
  virtual std::optional<std::int64_t> answerDueMs() const = 0;
};

class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // Drains the wake descriptor and does the work (repaints after a resize or
  // a resume). Safe to call when there is nothing to do.
  virtual void handleEvents() = 0;
  // An answer of the terminal, decoded among the keys (never a key itself).
  virtual void answered(const TerminalAnswer& answer) = 0;
};

}  // namespace kvsave
