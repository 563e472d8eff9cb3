#pragma once
// The signals whose default action ends the process without a fault
// (signal(7)), each where the platform defines it, with the first two and the
// last real-time signals (SIGRTMIN is a call, not a constant, in glibc).
#include <csignal>
#include <vector>

namespace kvsave::test {

inline std::vector<int> endingSignals() {
  return {SIGINT,    SIGTERM,      SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
          SIGVTALRM, SIGPROF,      SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS,  SIGPIPE,
#ifdef SIGPWR
          SIGPWR,
#endif
#ifdef SIGSTKFLT
          SIGSTKFLT,
#endif
#ifdef SIGPOLL
          SIGPOLL,
#endif
          SIGRTMIN,  SIGRTMIN + 1, SIGRTMAX};
}

}  // namespace kvsave::test
