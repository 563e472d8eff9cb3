#pragma once
// The signal side of the terminal session: what the handlers share with the
// session, the handlers themselves, and the sets of signals they take. The
// handlers put the terminal back at an ending signal or a stop and take it
// again at a resume; everything they touch is prepared outside them.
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

// The signals whose default action ends the process (signal(7)), besides the
// faults below and the real-time signals SIGRTMIN to SIGRTMAX (which glibc
// does not give as constants): the terminal keys (Ctrl+C, Ctrl+\), a hangup,
// termination requests, timers, resource limits, and the rest. One that was
// ignored when the run started stays ignored, as does SIGXFSZ, which the run
// ignores on purpose before the take-over. The signals that not every Linux
// architecture has are taken where it defines them.
inline constexpr std::array kEndingSignals = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS,  SIGPIPE,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT  // not on mips, for one
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
};
// The faults: the kernel delivers these (and abort() its SIGABRT) even when
// they are ignored, so they are always taken.
inline constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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
  volatile std::sig_atomic_t requeued = 0;  // bytes queued at the last re-take, not yet handed out
  struct sigaction suspendAction {};
};

extern SignalShared shared;

// The bytes an end by a signal writes after the last flush (at most 64).
void publishEndBytes(std::string_view bytes);

// Makes the wake descriptor readable (non-blocking; a full pipe has a wake-up
// already).
void wake();

// Async-signal-safe and never blocking: the end bytes as far as the terminal
// takes them, then the saved termios.
void putTerminalBack();

// The default action of the signal, at once: the process ends (or stops).
void actByDefault(int signal);

// The wake pipe and the handlers of the ending signals, the faults, SIGTSTP,
// SIGCONT and SIGWINCH; each installation records its undo in undos first.
// Returns the read end of the wake pipe.
int installHandlers(std::vector<std::function<void()>>& undos);

// The count of bytes queued at the last resume, handed out once.
std::size_t takeRequeued();

// The signals that take the terminal again or draw it: held back while the
// session restores, so that nothing takes it again halfway.
sigset_t retakingSignals();

}  // namespace kvsave::signal_end
