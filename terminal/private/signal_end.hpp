#pragma once
// The signal side of the terminal session: what the signal ends share with
// the session, and their installation. An ending signal sent to the process
// (a key of the terminal, a hangup, kill, a timer, a limit) is blocked in
// every thread and taken by a thread of its own that waits for it, so that it
// puts the terminal back also while the run's thread hangs in the kernel (a
// file request on a medium that stops answering). The faults and the other
// signals that the kernel raises at the thread that caused them, the stop,
// the resume and the resize are taken by handlers. Either way the terminal is
// put back by the same async-signal-safe code from state prepared outside it.
//
// One session per process: this state is process-wide.
#include <signal.h>
#include <termios.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kvsave::signal_end {

// What the signal handlers need, prepared outside them. The end bytes live in
// two slots: the next one is written while the handlers still read the other.
struct EndBytes {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
};

struct SignalShared {
  int fd = -1;
  int wakeWrite = -1;
  termios saved{};
  termios raw{};
  volatile std::sig_atomic_t rawTaken = 0;
  volatile std::sig_atomic_t cursorTaken = 0;
  std::array<EndBytes, 2> end{};
  volatile std::sig_atomic_t activeEnd = 0;
  volatile std::sig_atomic_t requeued = 0;    // bytes queued at the last re-take, not yet handed out
  volatile std::sig_atomic_t answerOwed = 0;  // the terminal has not answered the question of its type yet
  // Set before the take-over: what else an abrupt end puts right (a sound).
  void (*volatile abruptEndAction)() = nullptr;
};

extern SignalShared shared;

// The bytes an end by a signal writes after the last flush (at most 64).
void publishEndBytes(std::string_view bytes);

// The abrupt end's action (see the session's setAbruptEndAction), once.
void runAbruptEndAction();

// The default action of the signal, at once, in the calling thread: the
// process ends (or stops).
void actByDefault(int signal);

// The wake pipe, the thread that waits for the ending signals (they are
// blocked in the calling thread, and so in every thread it starts later), and
// the handlers of the rest; each change records its undo in undos first. The
// undo of the blocking lets a signal that came meanwhile take its default
// action. Returns the read end of the wake pipe.
int installHandlers(std::vector<std::function<void()>>& undos);

// The count of bytes queued at the last resume, handed out once.
std::size_t takeRequeued();

// Whether the terminal still owes the answer to the question of its type: an
// end by a sent signal then reads it off the tty (for at most
// kOwedAnswerWaitMs) before it puts the terminal back.
void setAnswerOwed(bool owed);

// Holds back the signals that take the terminal again or draw it (SIGTSTP,
// SIGCONT, SIGWINCH) in the calling thread, so that nothing takes it again
// halfway through a restore; returns those that were not held before, which
// release lets go again.
sigset_t holdRetakingSignals();
void release(const sigset_t& held);

}  // namespace kvsave::signal_end
