#pragma once
// A directory's entries as the start-up check needs them: the stored names and
// which of them are plain files of the directory.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "savegame/file_requests.hpp"

namespace kvsave {

// Names of the entries of directory, byte for byte as stored, "." and ".."
// included, in no particular order. Empty when the directory cannot be read,
// also when reading it fails part way: a directory not read whole holds no
// savegame.
std::vector<std::string> directoryNames(const std::string& directory);

// What the search asks the kernel beyond the entries it walks: the settings
// that decide whose links and second names count (proc(5)), and the name
// followed as the kernel itself follows it, so that the kernel's own refusals
// (fs.protected_symlinks) count too. The run uses systemKernel(); tests hand
// in their own answers.
class KernelAnswers {
 public:
  virtual ~KernelAnswers() = default;
  // The whole text of a file of /proc, such as "/proc/self/uid_map"; nothing
  // when it cannot be read.
  virtual std::optional<std::string> procText(const std::string& path) const = 0;
  // stat(2) of path, every link on the way followed by the kernel: 0, or the
  // errno of the refusal.
  virtual int statusOfName(const std::string& path, struct stat& info) const = 0;
};

// The running system's answers (stateless: one for the whole process).
const KernelAnswers& systemKernel();

// The owner that the user namespace shows for every id it does not map: the
// overflow id (kernel.overflowuid, given as its text) when it lies outside
// every range of the namespace's uid_map (given as its text). Such an owner
// may be anybody and counts as nobody's. The overflow id is 65534 when its
// text cannot be read, and a map that cannot be read or parsed counts as
// mapping nothing. Nothing when the overflow id is an id of its own.
std::optional<uid_t> unmappedOwner(const std::optional<std::string>& uidMap,
                                   const std::optional<std::string>& overflowUid);

// Which file the entry name of directory is, when it is a plain file of the
// directory (then that file's identity). Counted are:
// - a regular file;
// - a symbolic link that finally leads to a regular file, where every link on
//   the way (the entry, each further hop, and each link met as a folder inside
//   a link's text, at most 40) belongs to the effective user, to root or to
//   the owner of that file, and the name, as the kernel follows it, still
//   leads to the same file.
// An owner that the user namespace cannot map (unmappedOwner) is nobody's. A
// regular file of more than one name is passed over where fs.protected_hardlinks
// is not 1 and the folder it stands in may be written by another user (writable
// by group or others, or owned by another than the effective user): another
// user may have linked it there. Nothing for a directory, a device, a FIFO, a
// socket, a dangling link and every link another user put on the way: such a
// link is never followed for the user.
std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name,
                                        const KernelAnswers& kernel);
// The same, with the running system's answers.
std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name);

}  // namespace kvsave
