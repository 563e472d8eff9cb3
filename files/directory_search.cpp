#include "files/directory_search.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return std::nullopt;
  if (S_ISREG(entry.st_mode)) return identityOf(entry, false);
  if (!S_ISLNK(entry.st_mode)) return std::nullopt;
  struct stat target {};
  if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  if (entry.st_uid != geteuid() && entry.st_uid != target.st_uid) return std::nullopt;
  return identityOf(target, true);
}

}  // namespace kvsave
