#include "harness/privileges.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace kvsave::test {
namespace {

// Writes text to a /proc file in one write, as the id maps require.
bool writeProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

bool runnerIsRoot() {
  return ::geteuid() == 0;
}

bool protectedSymlinks() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return setting >> value && value != 0;
}

bool dropRootInChild() {
  if (!runnerIsRoot()) return true;
  // The order matters: groups and group id go first, because after setresuid the process no longer
  // has the right to change them.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

bool enterMountNamespaceInChild() {
  if (runnerIsRoot()) return ::unshare(CLONE_NEWNS) == 0;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // The runner becomes root of the new user namespace, which owns the new
  // mount namespace; groups may not be changed there ("deny" comes first).
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
         writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool mountNamespaceAvailable() {
  // The static makes the probe run once per process; later calls return the stored answer.
  static const bool available = [] {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    // The child leaves through _exit, so the test runner's exit handlers and buffered output do
    // not run a second time.
    if (pid == 0) {
      bool ok =
          enterMountNamespaceInChild() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as unavailable, like one that exits with 1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return available;
}

bool userNamespaceAvailable() {
  static const bool available = [] {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return available;
}

std::string needsMountNamespaceReason() {
  if (runnerIsRoot())
    return "needs a mount namespace: this system gives none to root either (a chroot, or a container "
           "without CAP_SYS_ADMIN)";
  return "needs root: a read-only mount needs a mount namespace, and this system refuses unprivileged user "
         "namespaces";
}

std::string needsUserNamespaceReason() {
  if (runnerIsRoot())
    return "needs user namespaces: this system gives none to root either (a chroot, or "
           "user.max_user_namespaces 0)";
  return "needs root: this system refuses user namespaces (a chroot, or user.max_user_namespaces 0)";
}

std::vector<std::string> mountNamespaceOptions() {
  std::vector<std::string> options;
  if (!runnerIsRoot()) options = {"--user", "--map-root-user"};
  options.insert(options.end(), {"--mount", "--propagation", "private"});
  return options;
}

ReachableProgram::ReachableProgram(const std::filesystem::path& program)
    : dir_(std::make_unique<ScratchDir>()), path_(*dir_ / program.filename().string()) {
  std::error_code error;
  std::filesystem::copy_file(program, path_, error);
  if (error) {
    // The failure is recorded but does not throw, so the object exists with a path that may name
    // no file.
    ADD_FAILURE() << "cannot copy " << program << " to " << path_ << ": " << error.message();
    return;
  }
  std::filesystem::permissions(path_, std::filesystem::perms(0755), error);
}

}  // namespace kvsave::test
