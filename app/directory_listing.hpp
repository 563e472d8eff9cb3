#pragma once
// What the start-up check asks of the directory it looks in, so that the check
// can be run over a listed set of names as well as over the real directory.
#include <string>
#include <vector>

namespace kvsave {

class DirectoryListing {
 public:
  virtual ~DirectoryListing() = default;
  // The names of the directory's entries exactly as stored, in no particular
  // order; none when the directory cannot be read.
  virtual std::vector<std::string> names() const = 0;
  // True when the entry of that stored name is a plain file. A symbolic link
  // counts as what it points to.
  virtual bool isPlainFile(const std::string& storedName) const = 0;
};

// The process's current directory, as the platform's directory search reads it.
class CurrentDirectory final : public DirectoryListing {
 public:
  std::vector<std::string> names() const override;
  bool isPlainFile(const std::string& storedName) const override;
};

}  // namespace kvsave
