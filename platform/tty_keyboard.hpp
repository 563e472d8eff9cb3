#pragma once
// TtyKeyboard: the KeySource of the run, reading the terminal's descriptor
// (/dev/tty, never stdin) in the raw mode that the terminal session set.
// readKey blocks in poll on the tty and the session's wake descriptor: no time
// limit while nothing is pending, the Esc wait while a sequence is incomplete.
// A wake runs the session's event handling and goes on waiting; a hangup, an
// end of file or a read error on the tty ends the run through hangUp.
#include <cstddef>
#include <cstdint>

#include "console/keyboard.hpp"
#include "platform/key_decoder.hpp"
#include "platform/terminal_events.hpp"

namespace kvsave {

// Milliseconds on a monotonic clock; tests inject their own.
class MillisecondClock {
 public:
  virtual ~MillisecondClock() = default;
  virtual std::int64_t nowMs() = 0;
};

// CLOCK_MONOTONIC.
class SteadyMillisecondClock final : public MillisecondClock {
 public:
  std::int64_t nowMs() override;
};

class TtyKeyboard final : public KeySource {
 public:
  // typedAheadBytes: the bytes that were queued on the tty when raw mode was
  // set (FIONREAD right after the switch); among them a LF is Enter.
  TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TerminalEvents& events);
  TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TerminalEvents& events, MillisecondClock& clock);

  Key readKey() override;

 private:
  // Waits for input, a wake or the end of the Esc wait (timeoutMs, -1: none).
  void waitAndRead(int timeoutMs);
  void readAvailable();

  int ttyFd_;
  TerminalEvents& events_;
  SteadyMillisecondClock steadyClock_;
  MillisecondClock& clock_;
  KeyDecoder decoder_;
};

}  // namespace kvsave
