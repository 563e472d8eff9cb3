#pragma once
// ScratchDir: a fresh temporary directory for one test, removed with
// everything in it when the test ends. Names are given as the file system
// holds them (UTF-8); file contents are raw bytes, read back byte for byte.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsave::test {

class ScratchDir {
 public:
  // The directory is searchable and readable by every user (mode 0755), so
  // that a program run as another user can work in it.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

  // Creates or replaces a file with exactly these bytes; mode as given.
  void writeFile(std::string_view name, std::string_view bytes, mode_t mode = 0644) const;
  // The file's bytes; nothing when it cannot be read.
  std::optional<std::string> readFile(std::string_view name) const;
  void makeDirectory(std::string_view name) const;
  void makeFifo(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The names of the entries of the directory or of one of its
  // subdirectories, sorted (without "." and "..").
  std::vector<std::string> entries(std::string_view subdirectory = {}) const;

 private:
  std::filesystem::path path_;
};

// Runs program with args to its end (at most timeoutMs) with stdout and stderr
// discarded; returns its exit status, or -1 when it could not run or ended
// otherwise.
int runToCompletion(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 30000);

}  // namespace kvsave::test
