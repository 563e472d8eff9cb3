#pragma once
// What some tests need of the system and a build machine may lack: a
// pseudo-terminal (a chroot without devpts at /dev/pts), or the highest
// real-time signal (qemu-user keeps it for itself). A test that lacks one
// ends at once, skipped with the reason, never going on without it.
#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <string_view>

namespace kvsave::test {

// Opens a pseudo-terminal pair of the given size (nullptr: the pty's default)
// into master and slave, or ends the running test at once where none can be
// opened: skipped with "needs a pty: ...", or failed where CI=true, so that
// CI cannot turn green by skipping. Call it on the test's own thread.
void openPtyOrEndTest(int& master, int& slave, const winsize* size = nullptr);

// Ends the running test at once where no pseudo-terminal can be opened, as
// openPtyOrEndTest does; for a test that opens its pty inside a check of its
// own failures.
void requirePty();

// Why signal (named name) cannot be tested here: sent by this process to
// itself it fails, or does not arrive within a second. Nothing where it does.
std::optional<std::string> undeliveredSignal(int signal, std::string_view name);

}  // namespace kvsave::test
