#include "app/directory_listing.hpp"

#include "files/directory_search.hpp"

namespace kvsave {

std::vector<std::string> CurrentDirectory::names() const {
  return directoryNames(".");
}

bool CurrentDirectory::isPlainFile(const std::string& storedName) const {
  return isRegularFile(".", storedName);
}

}  // namespace kvsave
