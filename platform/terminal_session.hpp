#pragma once
// TerminalSession: the run's hold on the terminal (/dev/tty, never the standard
// streams). The take-over sets raw mode, hides the cursor, points standard
// error away from the tty and installs the signal handlers; each change pushes
// its undo, and every end (normal, failure, an ending signal, a crash, a
// hangup) puts the terminal back: the cursor where the grid's cursor shows,
// SGR 0, cursor shown, then the undos in reverse.
//
// One session per process: the signal handlers share its state.
#include <termios.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/text_screen.hpp"
#include "platform/terminal_events.hpp"
#include "platform/terminal_renderer.hpp"

namespace kvsave {

class TerminalSession : public TerminalEvents {
 public:
  // Opens /dev/tty (O_RDWR|O_NOCTTY|O_CLOEXEC) and changes nothing; nullptr and
  // a one-line reason (no line end) when there is no terminal.
  static std::unique_ptr<TerminalSession> open(std::string& reason);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Before the first clear: signal handlers, raw mode set with TCSANOW (no
  // ECHO, ICANON, IXON, IEXTEN, ICRNL; ISIG kept), the count of typed-ahead
  // bytes, standard error to /dev/null when it is this tty, cursor hidden.
  void takeOver();

  int fd() const { return fd_; }
  int rows() const { return rows_; }  // at take-over; 25 when the tty reports none
  std::size_t typedAheadBytes() const { return typedAhead_; }
  ScreenClient& screenClient() { return renderer_; }

  // Readable after a resize (SIGWINCH) or a resume (SIGCONT): handleEvents then
  // draws the last presented grid again, at the terminal's current size.
  int wakeFd() const override { return wakeRead_; }
  void handleEvents() override;
  // Ends as SIGHUP ends the run: restore, then the default action of SIGHUP.
  [[noreturn]] void hangUp() override;

  // Puts the terminal back; later calls do nothing.
  void restore();

 private:
  class TtyWriter : public TerminalWriter {
   public:
    explicit TtyWriter(TerminalSession& session) : session_(session) {}
    void write(std::string_view bytes) override;

   private:
    TerminalSession& session_;
  };

  explicit TerminalSession(int fd, const termios& saved);
  void installSignalHandlers();
  void enterRawMode();
  void redirectStandardError();
  void hideCursor();
  void querySize();

  int fd_;
  termios saved_;
  int wakeRead_ = -1;
  int rows_ = 25;
  int columns_ = 80;
  std::size_t typedAhead_ = 0;
  bool takenOver_ = false;
  bool ending_ = false;
  TtyWriter writer_;
  TerminalRenderer renderer_;
  std::vector<std::function<void()>> undos_;
};

}  // namespace kvsave
