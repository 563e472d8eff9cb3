#pragma once
// SignalEnds: the owner of the terminal session's ends. It holds what every
// end puts back (the tty, its saved and raw termios, the end bytes), the wake
// pipe, the thread that waits for the ending signals sent to the process, and
// the freeze of the run's thread; the session owns one and feeds it as the
// take-over goes. The handlers reach it through one static pointer, set before
// the first of them is installed. Everything a handler or the signal thread
// does with it is async-signal-safe and prepared outside them.
//
// The ends, and what each does in order (- : not done):
//
//   end              abrupt  freeze  owed answer  end bytes   line  termios  re-raise
//                    action  of run  dropped      written     end
//   normal           -(1)    -       by the run   yes (2)     (3)   saved    - (exit)
//   failure report   -(1)    -       by the run   yes (2)     (3)   saved    - (exit)
//   ending signal    3rd     1st     2nd (4)      4th, CAN    -     5th      6th
//   crash (5)        1st     -       -            2nd, CAN    -     3rd      4th
//   hangup (6)       1st     -       -            2nd         -     3rd      4th
//   stop (Ctrl+Z)    1st     -       -            2nd, CAN    -     3rd      stops
//   resume           -       -       -            hides (7)   -     raw      -
//   file request     as an ending signal; the freeze finds no answer within
//   hangs            kFreezeWaitMs and the end goes on; after the termios
//                    (8) one line on the standard error the run was started
//                    with says that the medium does not answer, then the
//                    re-raise; the process ends when the request returns. A
//                    stop waits for the request (its handler runs then).
//
//  (1) The run itself switches the sound off before it restores.
//  (2) The run's own end (TerminalSession::restore) runs the take-over's undos
//      in reverse: the end bytes written until done (none when the editing's
//      last frame ended with them and no wake came since), the standard error
//      back, the saved termios, then the signal thread stopped, the handlers
//      and the blocking of the signals undone.
//  (3) Only when the end bytes leave the cursor outside column 1 (a failure
//      report): the shell starts on a row of its own.
//  (4) Only while an answer is owed: the question was asked with the first
//      frame and the primary answer, the last of the two asked for, has not
//      come. The tty is read a byte at a time until that answer ends (in the
//      key decoder's grammar: AnswerScanner) or kOwedAnswerBoundMs after the
//      question, so that keys typed after it stay for the shell; keys typed
//      before it are dropped. The run's own end does the same through the key
//      reader (TtyKeyboard::dropOwedAnswer) before it restores.
//  (5) A fault, SIGABRT, or a signal the kernel raises at the thread that
//      caused it (SIGPIPE, SIGXFSZ, SIGTRAP, SIGSYS): taken in that thread.
//  (6) The key reader or a write found the tty hung up: the session's
//      hangUp, which runs the undos as (2) and ends as SIGHUP does (exit
//      status 129 where SIGHUP is ignored).
//  (7) Raw termios again, the bytes queued meanwhile counted for the key
//      reader, CAN and the hidden cursor, and a wake for the repaint.
//  (8) Only when the run's thread did not stand still and a request to the
//      savegame's medium is marked in flight (markFileRequest, set around
//      each request by the channel's wrapper): "kvsave: the savegame's medium
//      does not answer; ...", after a line feed where that standard error is
//      a terminal.
//
// The freeze of the run's thread, as one sequence: the signal thread queues
// kFreezeSignal (SIGURG) at the run's thread with the marker of this process
// (pthread_sigqueue, which the kernel delivers as SI_QUEUE from our own pid);
// the run's thread's handler checks the marker (any other SIGURG is ignored,
// as by default), writes one byte to the frozen pipe and then sits in
// sigsuspend with every signal blocked until the process ends; the signal
// thread waits at most kFreezeWaitMs for that byte (in steps of
// kFreezeStepMs on the freeze clock) and reads it, which makes what the run's
// thread wrote before visible to it. A run's thread that hangs
// in the kernel sends no byte: the signal thread goes on without it, and the
// queued signal stops that thread before anything it does after the request.
//
// One session per process: this state is process-wide.
#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kvsave {

// DECTCEM (VT220 and later, xterm, the Linux console): cursor hidden / shown.
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// SGR 0: every attribute back to the terminal's default.
inline constexpr std::string_view kResetAttributes = "\x1b[0m";

// How long after the question an end still waits for an answer the terminal
// owes: a late answer (a slow link) is read before the shell could take it
// for typed text, and a terminal that does not answer by then never will. A
// run that lasts longer, as every interactive one does, never waits.
inline constexpr int kOwedAnswerBoundMs = 1000;

class SignalEnds {
 public:
  // The session's tty and the termios it found there, to be put back.
  SignalEnds(int fd, const termios& saved);
  ~SignalEnds();
  SignalEnds(const SignalEnds&) = delete;
  SignalEnds& operator=(const SignalEnds&) = delete;

  // The wake pipe, the blocking of the sent ending signals (in the calling
  // thread, and so in every thread it starts later), the handlers of the rest,
  // then the signal thread; each change records its undo in undos first. The
  // undo of the blocking lets a signal that came meanwhile take its default
  // action.
  void install(std::vector<std::function<void()>>& undos);
  // Readable after a resize (SIGWINCH) or a resume (SIGCONT); -1 before install.
  int wakeFd() const { return wakeRead_; }
  // The wakes so far, of every session of the process (a resume, after a stop
  // or not, and a resize), wrapping at the type's maximum: the run's own
  // signals, which may cut a file request short. Async-signal-safe.
  static std::uint64_t wakeCount() { return static_cast<std::uint64_t>(wakes_); }
  // A request to the savegame's medium is in flight, or no longer: an end
  // whose freeze finds the run's thread in one says so. For the run's thread,
  // outside the handlers.
  static void markFileRequest(bool inFlight) {
    fileRequestInFlight_.store(inFlight, std::memory_order_relaxed);
  }
  // Where that is said: the standard error the run was started with
  // (STDERR_FILENO unless the take-over moved it away from the tty).
  void setStandardError(int fd) { standardError_ = fd; }

  // Raw mode: set is called before the switch, undone after the switch back.
  void rawModeSet(const termios& raw);
  void rawModeUndone() { rawTaken_ = 0; }
  // From here on the ends write the end bytes (taken), or no more (undone).
  void cursorTaken(bool taken) { cursorTaken_ = taken ? 1 : 0; }
  // The bytes an end by a signal writes after the last flush (at most 64).
  void publishEndBytes(std::string_view bytes);

  // An async-signal-safe action that every end and stop short of the run's
  // own end takes first (the sound switched off); run once per end.
  void setAbruptEndAction(void (*action)()) { abruptEndAction_ = action; }
  void runAbruptEndAction() const;

  // The count of bytes queued at the last resume, handed out once.
  std::size_t takeRequeued();
  // Whether the terminal still owes the answer to the question of its type,
  // and until when (monotonicMs) it may come: an end by a sent signal then
  // reads it off the tty until then before it puts the terminal back.
  void setAnswerOwedUntil(std::int64_t dueMs);
  void setAnswerSettled() { answerOwed_ = 0; }
  std::optional<std::int64_t> answerDueMs() const;

  // CLOCK_MONOTONIC in milliseconds; async-signal-safe.
  static std::int64_t monotonicMs();
  // The clock of the freeze's wait: monotonicMs unless a test counts the
  // wait's steps on a clock of its own. Set before install.
  void setFreezeClock(std::int64_t (*nowMs)()) { freezeClock_ = nowMs; }

  // Holds back the signals that take the terminal again or draw it (SIGTSTP,
  // SIGCONT, SIGWINCH) in the calling thread, so that nothing takes it again
  // halfway through a restore; returns those that were not held before, which
  // release lets go again.
  static sigset_t holdRetakingSignals();
  static void release(const sigset_t& held);
  // The default action of the signal, at once, in the calling thread: the
  // process ends (or stops).
  static void actByDefault(int signal);

 private:
  // The freeze: sent by the signal thread to the run's thread at an end, so
  // that nothing that thread writes follows the restore (its default is to be
  // ignored, and any other SIGURG is); and how long the signal thread waits
  // for the run's thread to stand still. That thread answers at once unless it
  // hangs in the kernel, where it writes nothing until it comes back, and then
  // it stands still first.
  static constexpr int kFreezeSignal = SIGURG;
  static constexpr int kFreezeWaitMs = 200;
  // The wait goes in steps of this much, each time the clock is read.
  static constexpr int kFreezeStepMs = 10;

  // The end bytes live in two slots: the next one is written while the
  // handlers still read the other.
  struct EndBytes {
    std::array<char, 64> bytes{};
    std::size_t length = 0;
  };
  // What an end puts back, as the run's thread left it.
  struct EndState {
    bool cursorTaken = false;
    bool rawTaken = false;
    EndBytes end;
  };

  // An answer owed, and when it is due, as the run's thread left them.
  struct OwedAnswer {
    bool owed = false;
    std::int64_t dueMs = 0;
  };

  EndState endState() const;
  OwedAnswer owedAnswer() const;
  void putTerminalBack();
  void takeTerminalAgain();
  void wake() const;
  void dropOwedAnswer() const;
  void readUntilAnswered(std::int64_t deadlineMs) const;
  // True when the run's thread stood still within the wait.
  bool freezeRunThread() const;
  void sayTheMediumDoesNotAnswer() const;
  void blockSentEndingSignals(std::vector<std::function<void()>>& undos);
  void startSignalThread(std::vector<std::function<void()>>& undos);
  void stopSignalThread();

  static void installHandlersOfTheRest(std::vector<std::function<void()>>& undos);
  static void onEndingSignal(int signal);
  static void onSuspend(int signal);
  static void onContinue(int signal);
  static void onResize(int signal);
  static void onFreeze(int signal, siginfo_t* info, void* context);
  static void* waitForEndingSignals(void* ends);

  // The one the handlers reach.
  static SignalEnds* volatile current_;
  // Counted by wake(), in the handlers of the run's thread alone.
  static volatile std::sig_atomic_t wakes_;

  int fd_;
  termios saved_;
  termios raw_{};
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  volatile std::sig_atomic_t rawTaken_ = 0;
  volatile std::sig_atomic_t cursorTaken_ = 0;
  std::array<EndBytes, 2> end_{};
  volatile std::sig_atomic_t activeEnd_ = 0;
  volatile std::sig_atomic_t requeued_ = 0;    // bytes queued at the last re-take, not yet handed out
  volatile std::sig_atomic_t answerOwed_ = 0;  // the terminal has not answered the question of its type yet
  std::int64_t answerDueMs_ = 0;               // set before answerOwed_
  void (*volatile abruptEndAction_)() = nullptr;

  // The signal thread and what it shares with the run's thread.
  pthread_t runThread_{};
  pthread_t thread_{};
  sigset_t waited_{};   // the sent ending signals taken: not ignored at the start
  int stopSignal_ = 0;  // one of them: sent to the thread by the restore, to end it
  bool started_ = false;
  // Set by the run's thread around each request and read by the signal
  // thread while that thread may be inside one: an atomic, since two threads
  // share it (a volatile does not make that defined). The signal thread reads
  // it only when the run's thread did not stand still, so never while that
  // thread is stopped inside the store (on armel the atomics may take a lock).
  static std::atomic<bool> fileRequestInFlight_;
  volatile std::sig_atomic_t standardError_ = STDERR_FILENO;
  int frozenRead_ = -1;  // the run's thread writes a byte when it stands still
  int frozenWrite_ = -1;
  std::int64_t (*freezeClock_)() = monotonicMs;
};

}  // namespace kvsave
