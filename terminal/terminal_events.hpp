#pragma once
// What the key reader needs of the terminal while it waits for keys:
// a descriptor that becomes readable when a signal left work to do (a resize,
// a resume after Ctrl+Z), the handling of that work, the terminal's answers to
// the program's requests, the keys that the shell's line discipline queued
// while the terminal was given back, and the end on hangup.
#include <cstddef>

#include "terminal/key_decoder.hpp"

namespace kvsave {

class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // Poll this beside the tty: it is readable when handleEvents has work.
  virtual int wakeFd() const = 0;
  // Drains the wake descriptor and does the work (repaints after a resize or
  // a resume). Safe to call when there is nothing to do.
  virtual void handleEvents() = 0;
  // An answer of the terminal, decoded among the keys (never a key itself).
  virtual void answered(const TerminalAnswer& answer) = 0;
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
};

}  // namespace kvsave
