#include "app/directory_listing.hpp"

#include "files/directory_search.hpp"

namespace kvsave {

std::vector<std::string> CurrentDirectory::names() const {
  return directoryNames(".");
}

std::optional<FileIdentity> CurrentDirectory::plainFile(const std::string& storedName) const {
  return plainFileOf(".", storedName);
}

}  // namespace kvsave
