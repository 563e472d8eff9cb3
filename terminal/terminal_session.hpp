#pragma once
// TerminalSession: the run's hold on the terminal (/dev/tty, never the standard
// streams). The take-over installs the signal handlers, sets raw mode, points
// standard error away from the tty and hides the cursor; each change records
// its undo before it acts, so a signal at any moment finds it undone. Every end
// (normal, failure, an ending signal, a crash, a hangup, a stop) puts the
// terminal back: the cursor where the grid's cursor shows, SGR 0, cursor
// shown, then the undos in reverse. The run's own end (restore) adds a line
// end when that cursor is not in column 1, so the shell starts on a row of its
// own. An end caused by a signal never blocks on a terminal that does not read.
//
// One session per process: the signal handlers share its state.
#include <termios.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave {

// Opens /dev/null on each of descriptors 0 to 2 that is closed (kvsave 2>&-).
// Call it before anything else is opened: otherwise the next open (the tty,
// the savegame) takes the free number, and whatever is written or redirected
// there as a standard stream lands in it.
void openStandardStreams();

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
  // A signal whose default action ends the process restores the terminal and
  // then ends it by that signal; one ignored when the run started stays
  // ignored (the hardware faults and SIGABRT, which the kernel or abort()
  // deliver even then, are always taken).
  void takeOver();

  // Called right after each change that the take-over makes to the process or
  // the terminal, with its name ("signals", "raw mode", "standard error",
  // "cursor"). Tests stop the run there to see the change already undoable.
  void setChangeHook(std::function<void(std::string_view change)> hook) { changeHook_ = std::move(hook); }

  int fd() const { return fd_; }
  int rows() const { return rows_; }  // at take-over; 25 when the tty reports none
  std::size_t typedAheadBytes() const { return typedAhead_; }
  ScreenClient& screenClient() { return presenter_; }

  // Readable after a resize (SIGWINCH) or a resume (SIGCONT): handleEvents then
  // draws the last presented grid again, at the terminal's current size.
  int wakeFd() const override { return wakeRead_; }
  void handleEvents() override;
  std::size_t takeRequeuedBytes() override;
  // Ends as SIGHUP ends the run: restore, then the default action of SIGHUP.
  [[noreturn]] void hangUp() override;

  // Puts the terminal back; later calls do nothing. An ending signal that
  // arrives meanwhile still ends the run (its handler restores on its own).
  void restore();

 private:
  class TtyWriter : public TerminalWriter {
   public:
    explicit TtyWriter(TerminalSession& session) : session_(session) {}
    void write(std::string_view bytes) override;

   private:
    TerminalSession& session_;
  };
  // Hands each screen to the renderer, noting where its cursor shows.
  class Presenter : public ScreenClient {
   public:
    explicit Presenter(TerminalSession& session) : session_(session) {}
    void present(const TextScreen& screen) override;

   private:
    TerminalSession& session_;
  };

  explicit TerminalSession(int fd, const termios& saved);
  void installSignalHandlers();
  void enterRawMode();
  void redirectStandardError();
  void hideCursor();
  void changed(std::string_view change);
  void putBack(bool lineEnd);
  // The end bytes of restore: the renderer's, then a line end when the grid's
  // cursor is not in column 1 (not after a hangup, which ends as SIGHUP does).
  std::string finalBytes() const;

  int fd_;
  termios saved_;
  int wakeRead_ = -1;
  int rows_ = 25;
  int columns_ = 80;
  std::size_t typedAhead_ = 0;
  bool takenOver_ = false;
  bool ending_ = false;
  bool cursorInFirstColumn_ = true;
  bool lineEndAtRestore_ = true;
  TtyWriter writer_;
  TerminalRenderer renderer_;
  Presenter presenter_;
  std::vector<std::function<void()>> undos_;
  std::function<void(std::string_view)> changeHook_;
};

}  // namespace kvsave
