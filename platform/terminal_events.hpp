#pragma once
// What the key reader needs from the terminal session while it waits for keys:
// a descriptor that becomes readable when a signal left work to do (a resize,
// a resume after Ctrl+Z), the handling of that work, and the end on hangup.
namespace kvsave {

class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // Poll this beside the tty: it is readable when handleEvents has work.
  virtual int wakeFd() const = 0;
  // Drains the wake descriptor and does the work (repaints after a resize or
  // a resume). Safe to call when there is nothing to do.
  virtual void handleEvents() = 0;
  // The tty hung up or cannot be read: the run ends as a SIGHUP would end it.
  [[noreturn]] virtual void hangUp() = 0;
};

}  // namespace kvsave
