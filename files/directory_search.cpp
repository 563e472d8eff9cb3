#include "files/directory_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kvsave {

std::vector<std::string> directoryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  // readdir(3) tells the end from a failure (EOVERFLOW, EIO) by errno alone.
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) names.clear();
  closedir(dir);
  return names;
}

namespace {

FileIdentity identityOf(const struct stat& info, bool throughLink) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), throughLink};
}

// The text of the symbolic link open as handle (an O_PATH handle of the link
// itself); nothing when it cannot be read whole.
std::optional<std::string> linkText(int handle) {
  std::array<char, PATH_MAX> text{};
  const ssize_t length = readlinkat(handle, "", text.data(), text.size());
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(length));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that the link open as handle, an entry of directory, finally leads
// to, when it is a regular file and the link counts for the effective user.
// The link whose owner is asked and the link followed are the one entry the
// handle holds, whatever the name holds meanwhile; the name must still lead
// to that file as the kernel follows it (which keeps the kernel's own refusals,
// fs.protected_symlinks among them).
std::optional<FileIdentity> fileOfLink(int handle, const struct stat& link, const std::string& directory,
                                       const std::string& path) {
  const std::optional<std::string> text = linkText(handle);
  if (!text || text->empty()) return std::nullopt;
  const std::string leadsTo = text->front() == '/' ? *text : directory + "/" + *text;
  struct stat target {};
  if (stat(leadsTo.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  if (link.st_uid != geteuid() && link.st_uid != target.st_uid) return std::nullopt;
  struct stat byName {};
  if (stat(path.c_str(), &byName) != 0 || !sameFile(byName, target)) return std::nullopt;
  return identityOf(target, true);
}

}  // namespace

// The entry is looked at through one handle that does not follow a link (and
// opens nothing of a device or a FIFO).
std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  const int handle = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return std::nullopt;
  std::optional<FileIdentity> file;
  struct stat entry {};
  if (fstat(handle, &entry) == 0) {
    if (S_ISREG(entry.st_mode)) file = identityOf(entry, false);
    if (S_ISLNK(entry.st_mode)) file = fileOfLink(handle, entry, directory, path);
  }
  close(handle);
  return file;
}

}  // namespace kvsave
