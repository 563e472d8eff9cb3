#pragma once
// TtyKeyboard: the KeySource of the run, reading the terminal's descriptor
// (/dev/tty, never stdin) in the raw mode that the terminal session set.
// readKey blocks in poll on the tty and the session's wake descriptor: no time
// limit while nothing is pending, the Esc wait while a sequence is incomplete.
// A wake runs the events' handling (a repaint), and an answer of the terminal
// goes to the events' answered; then the wait goes on. A hangup, an end of
// file or a read error on the tty ends the run through the session's hangUp.
//
// Bytes that were typed while the shell's cooked mode was on (before the
// take-over, and before each re-take after a stop) had their Enter turned into
// LF by the line discipline (ICRNL): among them a LF is Enter, as CR is.
#include <cstddef>
#include <cstdint>

#include "console/keyboard.hpp"
#include "terminal/key_decoder.hpp"
#include "terminal/terminal_events.hpp"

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
  // set (FIONREAD right after the switch); later re-takes are counted by
  // tty.takeRequeuedBytes.
  TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TtySignals& tty, TerminalEvents& events);
  TtyKeyboard(int ttyFd, std::size_t typedAheadBytes, TtySignals& tty, TerminalEvents& events,
              MillisecondClock& clock);

  Key readKey() override;

  // At the end of the run, while the terminal still owes an answer
  // (tty.answerDueMs): reads and drops what arrives until the primary answer,
  // the last one asked for, has ended or until it is due, so that it does not
  // land on the shell's command line. The tty is read a byte at a time, so
  // that keys typed after the answer stay for the shell; keys typed before it
  // are dropped. Wakes wait for no repaint, and a hangup ends the wait. True
  // when the answer came or none was owed.
  bool dropOwedAnswer();

 private:
  // Waits for input, a wake or the end of the Esc wait (timeoutMs, -1: none).
  void waitAndRead(int timeoutMs);
  // After a poll found input: at most size bytes into the decoder, re-takes
  // held off meanwhile, and no read at all when a stop emptied the queue
  // since the poll. False when the tty cannot be read.
  bool readQueued(std::size_t size);
  bool stillQueued() const;
  // One read of the tty (at most size bytes) into the decoder; false at end
  // of file or when the tty cannot be read.
  bool readOnce(std::size_t size);
  // The next key or answer, the decoder told whether an answer is owed.
  KeyDecoder::Result decodeNext(std::int64_t nowMs);
  // Gives the LF among the next cooked bytes back its Enter.
  void undoCookedEnter(char* bytes, std::size_t length);

  int ttyFd_;
  TtySignals& tty_;
  TerminalEvents& events_;
  SteadyMillisecondClock steadyClock_;
  MillisecondClock& clock_;
  KeyDecoder decoder_;
  std::size_t cookedBytes_;  // of the bytes still to be read, how many were typed cooked
};

}  // namespace kvsave
