#pragma once
// The file requests behind the savegame channel. FileRequests is the small
// client interface the channel talks to: the run hands it the operating
// system's (files/posix_file.hpp), tests hand it their own to make the system
// fail.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvsave {

// The access asked for (and granted) when a file is opened.
enum class FileAccess { ReadWrite, WriteOnly, ReadOnly };

// One answer of the operating system: a value (a handle, a byte count, a
// flag) when error is 0, otherwise the errno of the refusal.
struct SystemAnswer {
  std::int64_t value = 0;
  int error = 0;
  bool refused() const { return error != 0; }
};

// Which file a handle or a name stands for, how many names lead to it, and
// its size in bytes.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
};

class FileRequests {
 public:
  virtual ~FileRequests() = default;
  // Opens the existing file name; the value is the handle.
  virtual SystemAnswer openExisting(const std::string& name, FileAccess access) = 0;
  // Opens name for reading and writing, creating it empty when it does not
  // exist; an existing file is never emptied. The value is the handle.
  virtual SystemAnswer create(const std::string& name) = 0;
  // Value 1 when handle is a regular file, 0 for anything else.
  virtual SystemAnswer isRegularFile(int handle) = 0;
  // The status of the open file, and of the file that name leads to now.
  virtual SystemAnswer status(int handle, FileStatus& status) = 0;
  virtual SystemAnswer statusOfName(const std::string& name, FileStatus& status) = 0;
  // Value 1 when another holder has a lock that a write of count bytes at
  // position would break: a record lock on any of those bytes, or an
  // exclusive lock of the whole file. Takes no lock that outlives the request.
  virtual SystemAnswer conflictingLock(int handle, std::int64_t position, std::size_t count) = 0;
  // One request at position; the value is the number of bytes moved.
  virtual SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) = 0;
  virtual SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) = 0;
  // The bytes written through handle are on the medium (syncData), and so is
  // everything else of the file, its times and size among them (sync).
  virtual SystemAnswer syncData(int handle) = 0;
  virtual SystemAnswer sync(int handle) = 0;
  // Cuts the file (or fills it with zeros) to size bytes.
  virtual SystemAnswer truncate(int handle, std::int64_t size) = 0;
  // The handle is gone afterwards, whatever the answer.
  virtual SystemAnswer close(int handle) = 0;
};

}  // namespace kvsave
