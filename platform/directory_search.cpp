#include "platform/directory_search.hpp"

#include <dirent.h>
#include <sys/stat.h>

namespace kvsave {

std::vector<std::string> currentDirectoryNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

bool isRegularFile(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace kvsave
