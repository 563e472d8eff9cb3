#pragma once
// What the test runner may do, and the routes a test takes around a right it
// lacks. Where no route exists, the test skips with a message that starts
// with "needs root: ", so the run shows what it did not cover; no test waits
// out a timeout for lack of a right.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/scratch_dir.hpp"

namespace kvsave::test {

// The user that tests run programs as when the runner is root: nobody.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

bool runnerIsRoot();

// The kernel's fs.protected_symlinks (proc(5)): with 1 a link in a sticky
// world-writable folder is followed only for its owner or the folder's, root
// included.
bool protectedSymlinks();

// In a forked child, before the code under test: as root, becomes nobody
// without supplementary groups, so that permission bits bind it; any other
// runner is bound by them already and stays who it is. False when the switch
// fails.
bool dropRootInChild();

// Read-only mounts need a mount namespace of their own. Root makes one
// directly; any other runner makes it inside a user namespace that maps it to
// root, where the kernel lets unprivileged users make one (it refuses, for
// example, inside a chroot).
//
// In a forked, single-threaded child: enters the namespace(s); false when the
// kernel refuses.
bool enterMountNamespaceInChild();
// Whether enterMountNamespaceInChild works here; found out once, in a child.
bool mountNamespaceAvailable();
// The reason of a skip for want of a mount namespace: root lacks no right,
// so for root it names what the system refuses instead of "needs root".
std::string needsMountNamespaceReason();
inline const std::string kNeedsMountNamespace = needsMountNamespaceReason();
// Whether the runner may make a user namespace of its own here (unshare(1)
// --user); found out once, in a child.
bool userNamespaceAvailable();
// The same for a user namespace, which root needs too.
std::string needsUserNamespaceReason();
inline const std::string kNeedsUserNamespace = needsUserNamespaceReason();
// The unshare(1) options that start a program in such a namespace, the
// propagation of mounts to the parent's namespace switched off.
std::vector<std::string> mountNamespaceOptions();

// A copy of a program in a scratch directory that every user can reach, so
// that a program run as another user never depends on where the checkout
// lies (a clone in a home of mode 0700, say). The programs of this build link
// the project's code statically: system libraries aside, the binary is all
// they load. The copy goes with the object.
class ReachableProgram {
 public:
  explicit ReachableProgram(const std::filesystem::path& program);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::unique_ptr<ScratchDir> dir_;
  std::filesystem::path path_;
};

}  // namespace kvsave::test
