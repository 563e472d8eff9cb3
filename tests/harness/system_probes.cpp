#include "harness/system_probes.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace kvsave::test {
namespace {

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Records the reason as a skip (a failure under CI) and leaves the test body:
// gtest takes an AssertionException as a result already reported.
[[noreturn]] void endTest(const std::string& reason) {
  const bool ci = underCi();
  const std::string message = ci ? reason + " (CI=true: a missing pty is a failure there)" : reason;
  const auto type = ci ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
  if (ci) {
    ADD_FAILURE() << message;
  } else {
    [&message] { GTEST_SKIP() << message; }();
  }
  throw ::testing::AssertionException(::testing::TestPartResult(type, __FILE__, __LINE__, message.c_str()));
}

volatile std::sig_atomic_t probeArrived = 0;

}  // namespace

void openPtyOrEndTest(int& master, int& slave, const winsize* size) {
  if (::openpty(&master, &slave, nullptr, nullptr, size) == 0) return;
  const int error = errno;
  master = slave = -1;
  endTest(std::string("needs a pty: openpty: ") + std::strerror(error) +
          " (a devpts file system at /dev/pts and /dev/ptmx)");
}

void requirePty() {
  int master = -1;
  int slave = -1;
  openPtyOrEndTest(master, slave);
  ::close(master);
  ::close(slave);
}

std::optional<std::string> undeliveredSignal(int signal, std::string_view name) {
  const std::string what = std::string(name) + " sent to this process by itself";
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) { probeArrived = 1; };
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal, &action, &previous) != 0) return what + ": sigaction: " + std::strerror(errno);
  probeArrived = 0;
  sigset_t only;
  sigset_t before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
  std::optional<std::string> problem;
  if (::kill(::getpid(), signal) != 0) {
    problem = what + ": kill: " + std::strerror(errno);
  } else {
    // Delivered before kill returns on Linux; a generous bound for the rest.
    for (int waits = 0; probeArrived == 0 && waits < 100; ++waits) ::usleep(10000);
    if (probeArrived == 0) problem = what + " did not arrive within 1 s";
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(signal, &previous, nullptr);
  return problem;
}

}  // namespace kvsave::test
