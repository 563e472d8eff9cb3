#include "files/entry_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace kvsave {

// fstatat(2) with AT_SYMLINK_NOFOLLOW opens nothing: no device, FIFO or lease
// is touched.
EntryKind entryKindOf(const std::string& directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(AT_FDCWD, (directory + "/" + name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::Missing;
  if (S_ISREG(info.st_mode)) return EntryKind::Regular;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(info.st_mode)) return EntryKind::SymbolicLink;
  if (S_ISFIFO(info.st_mode)) return EntryKind::Fifo;
  if (S_ISSOCK(info.st_mode)) return EntryKind::Socket;
  return EntryKind::Device;
}

}  // namespace kvsave
