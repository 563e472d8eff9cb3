#pragma once
// What the start-up check asks of the directory it looks in, so that the check
// can be run over a listed set of names as well as over the real directory.
#include <optional>
#include <string>
#include <vector>

#include "files/directory_search.hpp"
#include "savegame/file_requests.hpp"

namespace kvsave {

class DirectoryListing {
 public:
  virtual ~DirectoryListing() = default;
  // The names of the directory's entries exactly as stored, in no particular
  // order; none when the directory cannot be read.
  virtual std::vector<std::string> names() const = 0;
  // Which file the entry of that stored name is, when it is a plain file of
  // the directory: a regular file, or a symbolic link that finally leads to
  // one, every link on the way the effective user's, root's or that file's
  // owner's (plainFileOf gives the whole rule). Nothing for anything else.
  virtual std::optional<FileIdentity> plainFile(const std::string& storedName) const = 0;
};

// The process's current directory, as the directory search reads it
// (files/directory_search.hpp), with the kernel's answers given (those of the
// running system unless a test gives its own).
class CurrentDirectory final : public DirectoryListing {
 public:
  explicit CurrentDirectory(const KernelAnswers& kernel = systemKernel()) : kernel_(kernel) {}
  std::vector<std::string> names() const override;
  std::optional<FileIdentity> plainFile(const std::string& storedName) const override;

 private:
  const KernelAnswers& kernel_;
};

}  // namespace kvsave
