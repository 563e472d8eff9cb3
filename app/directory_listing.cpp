#include "app/directory_listing.hpp"

namespace kvsave {

std::vector<std::string> CurrentDirectory::names() const {
  return directoryNames(".");
}

std::optional<FileIdentity> CurrentDirectory::plainFile(const std::string& storedName) const {
  return plainFileOf(".", storedName, kernel_);
}

}  // namespace kvsave
