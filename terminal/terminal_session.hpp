#pragma once
// TerminalSession: the run's hold on the terminal (/dev/tty, never the standard
// streams). The take-over installs the signal handlers, sets raw mode and
// points standard error away from the tty; each change records its undo before
// it acts, so a signal at any moment finds it undone. The session knows no
// cells: it is the renderer's TerminalOutput, writing its flushes and keeping
// its latest end bytes, which every end (normal, failure, an ending signal, a
// crash, a hangup, a stop) writes before the undos run in reverse; the run's
// own end (restore) leaves them out when the run's last frame ended with them
// and nothing reached the terminal since. It adds a line end when those bytes
// leave the cursor outside column 1, so the shell starts on a row of its own.
// An end caused by a signal never blocks on a terminal that does not read.
//
// One session per process: the signal handlers share its state.
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal_events.hpp"
#include "terminal/terminal_renderer.hpp"

namespace kvsave {

// Opens /dev/null on each of descriptors 0 to 2 that is closed (kvsave 2>&-).
// Call it before anything else is opened: otherwise the next open (the tty,
// the savegame) takes the free number, and whatever is written or redirected
// there as a standard stream lands in it.
void openStandardStreams();

class SignalEnds;

class TerminalSession : public TerminalOutput, public TtySignals {
 public:
  // Opens /dev/tty (O_RDWR|O_NOCTTY|O_CLOEXEC) and changes nothing; nullptr and
  // a one-line reason (no line end) when there is no terminal.
  static std::unique_ptr<TerminalSession> open(std::string& reason);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Before the first clear: signal handlers, raw mode set with TCSANOW (no
  // ECHO, ICANON, IXON, IEXTEN, ICRNL; ISIG kept), the count of typed-ahead
  // bytes, standard error to /dev/null when it is this tty, and from then on
  // the end bytes at every end. The cursor is hidden by the first flush, in
  // the write of the first visible change. A signal whose default action ends
  // the process restores the terminal and then ends it by that signal; one
  // ignored when the run started stays ignored (the hardware faults and
  // SIGABRT, which the kernel or abort() deliver even then, are always taken).
  void takeOver();

  // Called right after each change that the take-over makes to the process or
  // the terminal, with its name ("signals", "raw mode", "standard error",
  // "cursor"). Tests stop the run there to see the change already undoable.
  void setChangeHook(std::function<void(std::string_view change)> hook) { changeHook_ = std::move(hook); }

  int fd() const { return fd_; }
  // The terminal's size: at take-over, and again at each repaint request;
  // 25 rows and 80 columns when the tty reports none.
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::size_t typedAheadBytes() const { return typedAhead_; }

  // One write(2) per flush. A tty that fails (hung up) ends the run as a
  // hangup does, unless the run is ending already.
  void write(std::string_view bytes) override;
  // The run's last flush: restore writes the end bytes again only when
  // something reached the terminal after it (a write, or a resume's hidden
  // cursor; any wake counts).
  void writeEnding(std::string_view bytes) override;
  void publishEnd(std::string_view endBytes, bool cursorInFirstColumn) override;

  // The key reader's side of the signals (see TtySignals). The wake
  // descriptor is readable after a resize (SIGWINCH) or a resume (SIGCONT).
  int wakeFd() const override;
  // The count of those wakes so far (wrapping): the run's own signals, which
  // may cut a file request short, for the savegame channel's retry rule.
  // Async-signal-safe, and readable without a session.
  static std::uint64_t wakeCount();
  // A request to the savegame's medium is in flight (or no longer): an end
  // by a signal that finds the run waiting in one says on the standard error
  // the run was started with that the shell's prompt comes back only when the
  // medium answers. For the run's thread, outside signal handlers.
  static void markFileRequest(bool inFlight);
  // Drains the wake descriptor. True when it was woken and the run is not
  // ending: the terminal's size is read again and whatever the terminal shows
  // must be drawn again.
  bool takeRepaintRequest();
  std::size_t takeRequeuedBytes() override;
  // A stop or resume (and a resize) waits from hold to release: their signals
  // are blocked in the calling thread, the one they are handled in.
  void holdRetakes() override;
  void releaseRetakes() override;
  // The terminal owes the answer to a question the run sent just now (or no
  // longer): until a second after the question an end reads an owed answer
  // off the tty first.
  void setAnswerOwed(bool owed);
  std::optional<std::int64_t> answerDueMs() const override;
  // An async-signal-safe action that every end and stop short of the run's
  // own end takes before it puts the terminal back (a signal, a crash, a
  // hangup, Ctrl+Z): the run's sound switched off. Set it before the take-over.
  void setAbruptEndAction(void (*action)());
  // Ends as SIGHUP ends the run: restore, then the default action of SIGHUP.
  [[noreturn]] void hangUp() override;
  // The clock of the wait for the run's thread at an end by a signal (an
  // async-signal-safe function, CLOCK_MONOTONIC milliseconds unless set): a
  // test counts that wait's steps on a clock of its own. Set it before the
  // take-over.
  void setFreezeClock(std::int64_t (*nowMs)());

  // Puts the terminal back; later calls do nothing. An ending signal that
  // arrives meanwhile still ends the run (the signal thread, or a handler,
  // puts the terminal back on its own).
  void restore();

 private:
  explicit TerminalSession(int fd, const termios& saved);
  void installSignalHandlers();
  void enterRawMode();
  void redirectStandardError();
  void takeCursor();
  void readSize();
  void changed(std::string_view change);
  void putBack(bool lineEnd);
  // The end bytes of restore: the published ones unless the last flush left
  // the terminal as they do, then a line end when they leave the cursor
  // outside column 1 (not after a hangup, which ends as SIGHUP does).
  std::string finalBytes() const;

  int fd_;
  termios saved_;
  std::unique_ptr<SignalEnds> ends_;
  int rows_ = 25;
  int columns_ = 80;
  std::size_t typedAhead_ = 0;
  bool takenOver_ = false;
  bool ending_ = false;
  std::string endBytes_;
  bool cursorInFirstColumn_ = true;
  std::optional<std::uint64_t> endWrittenAtWake_;  // the wake count when the last flush ended as the end does
  bool lineEndAtRestore_ = true;
  std::vector<std::function<void()>> undos_;
  std::function<void(std::string_view)> changeHook_;
  sigset_t retakesHeld_{};  // what holdRetakes blocked, for releaseRetakes
};

}  // namespace kvsave
