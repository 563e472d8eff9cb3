#pragma once
// The file requests behind the savegame channel. FileRequests is the small
// client interface the channel talks to: the run hands it the operating
// system's (files/posix_file.hpp), tests hand it their own to make the system
// fail.
#include <cerrno>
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

// Which file a handle or a name stands for, whether it is a regular file, how
// many names lead to it, and its size in bytes.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;
  std::uint64_t links = 0;
  std::int64_t size = 0;
};

// The file the start-up check found under the savegame's name: its device and
// inode, and whether the name is a symbolic link that leads to it. The open
// takes that file and no other.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool throughLink = false;
};

class FileRequests {
 public:
  virtual ~FileRequests() = default;
  // A handle that only says which file name leads to now, without opening it
  // for reading or writing (nothing of a device or a FIFO is set going): the
  // entry itself, or with followLink what a symbolic link there finally leads
  // to. status is that file's. The value is the handle.
  virtual SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) = 0;
  // Opens the file of a located handle for access, that file and no other;
  // the value is the handle. Refused with ENOENT where the system cannot open
  // a file by its handle.
  virtual SystemAnswer reopen(int located, FileAccess access) = 0;
  // Opens name itself for access where reopen cannot: a symbolic link there
  // is never followed (refused with ELOOP), a FIFO or a device is opened
  // without waiting for anything and never as the controlling terminal. The
  // caller sees for itself which file it got. The value is the handle.
  // Requests that cannot open by name answer ENOENT, as reopen does.
  virtual SystemAnswer openNamed(const std::string& /*name*/, FileAccess /*access*/) { return {0, ENOENT}; }
  // Creates name empty for reading and writing; refused when anything has the
  // name already, a symbolic link included (never followed). The value is the
  // handle.
  virtual SystemAnswer createExclusive(const std::string& name) = 0;
  // The status of the open file, and of the file that name leads to now.
  virtual SystemAnswer status(int handle, FileStatus& status) = 0;
  virtual SystemAnswer statusOfName(const std::string& name, FileStatus& status) = 0;
  // Takes a write lock of the open file description on count bytes at
  // position, for one write. Value 1 when another holder has a lock on any of
  // those bytes or the whole file locked exclusively: nothing is taken then.
  // Where the file system gives no locks, value 0 with nothing held.
  virtual SystemAnswer lockRange(int handle, std::int64_t position, std::size_t count) = 0;
  // Gives the lock of lockRange back (nothing to do where none was taken).
  virtual SystemAnswer unlockRange(int handle, std::int64_t position, std::size_t count) = 0;
  // One request at position; the value is the number of bytes moved.
  virtual SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) = 0;
  virtual SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) = 0;
  // The bytes written through handle are on the medium (syncData), and so is
  // everything else of the file, its times and size among them (sync).
  virtual SystemAnswer syncData(int handle) = 0;
  virtual SystemAnswer sync(int handle) = 0;
  // Asks the system to forget its cached copy of count bytes at position, so
  // that the next read of them asks the medium. A hint: where it is not
  // taken, the next read may still be answered from the cache. Requests that
  // keep no cache have nothing to forget.
  virtual SystemAnswer dropCached(int /*handle*/, std::int64_t /*position*/, std::size_t /*count*/) {
    return {};
  }
  // Cuts the file (or fills it with zeros) to size bytes.
  virtual SystemAnswer truncate(int handle, std::int64_t size) = 0;
  // The handle is gone afterwards, whatever the answer.
  virtual SystemAnswer close(int handle) = 0;
};

}  // namespace kvsave
