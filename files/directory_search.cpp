#include "files/directory_search.hpp"

#include <dirent.h>
#include <sys/stat.h>

namespace kvsave {

std::vector<std::string> directoryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

bool isRegularFile(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace kvsave
