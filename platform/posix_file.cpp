#include "platform/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kvsave {

namespace {

struct ReasonCode {
  int error;
  int code;
};

// The refusals of a file request by meaning, as the DOS reasons they stand for
// and the run-time error codes of those reasons (DOS extended error codes as
// the run-time library reports them: 53 file not found, 76 path not found, 75
// access denied, 70 write-protected medium / sharing or lock violation, 61
// disk full, 67 too many open files, 7 insufficient memory, 72 data error /
// read or write fault, 68 invalid drive or unknown unit, 74 not the same
// device). Every errno not listed means access denied, 75. The errno meanings
// are those of the Linux man pages open(2), pread(2), pwrite(2), close(2).
constexpr std::array<ReasonCode, 23> kReasonCodes = {{
    {ENOENT, 53},        // no such file: file not found
    {ENOTDIR, 76},       // a directory part of the name is no directory: path not found
    {ELOOP, 76},         // the path cannot be resolved (too many symbolic links): path not found
    {ENAMETOOLONG, 76},  // the path cannot be resolved (name too long): path not found
    {EACCES, 75},        // permission denied: access denied
    {EPERM, 75},         // operation not permitted (immutable, append-only, sealed): access denied
    {EROFS, 70},         // read-only file system: write-protected medium
    {ENOSPC, 61},        // no space left on the device: disk full
    {EDQUOT, 61},        // the user's quota is used up: disk full
    {EFBIG, 61},         // beyond the file-size limit: disk full
    {EAGAIN, 70},        // a mandatory lock or a lease holds the region: lock violation
    {EDEADLK, 70},       // waiting for the lock would deadlock: lock violation
    {ENOLCK, 70},        // no lock can be had: lock violation
    {ETXTBSY, 70},       // the file is a running program's text: sharing violation
    {EMFILE, 67},        // the process has too many open files
    {ENFILE, 67},        // the system has too many open files
    {ENOMEM, 7},         // the kernel has no memory for the request
    {EIO, 72},           // an I/O error of the medium: read or write fault
    {ENXIO, 68},         // no such device or address: unit unknown to the device
    {ENODEV, 68},        // no such device: invalid drive
    {EXDEV, 74},         // not the same file system: not the same device
    {EISDIR, 75},        // a directory opened for writing: access denied
    {EINVAL, 75},        // a request the file does not take: invalid function
}};

constexpr int kAccessDenied = 75;

int openFlags(FileAccess access) {
  switch (access) {
    case FileAccess::ReadWrite:
      return O_RDWR;
    case FileAccess::WriteOnly:
      return O_WRONLY;
    case FileAccess::ReadOnly:
      break;
  }
  return O_RDONLY;
}

SystemAnswer answerOf(std::int64_t result) {
  if (result < 0) return {0, errno};
  return {result, 0};
}

// Opens without waiting for anything (a FIFO's other end, a device), then
// puts the handle back into blocking mode so that reads and writes of a
// regular file are the plain requests they look like.
SystemAnswer openWith(const std::string& name, int flags) {
  int handle;
  do {
    handle = ::open(name.c_str(), flags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return {0, errno};
  int status = ::fcntl(handle, F_GETFL);
  if (status >= 0) ::fcntl(handle, F_SETFL, status & ~O_NONBLOCK);
  return {handle, 0};
}

class PosixFileRequests final : public FileRequests {
 public:
  SystemAnswer openExisting(const std::string& name, FileAccess access) override {
    return openWith(name, openFlags(access));
  }
  SystemAnswer create(const std::string& name) override { return openWith(name, O_RDWR | O_CREAT); }
  SystemAnswer isRegularFile(int handle) override {
    struct stat info {};
    if (::fstat(handle, &info) < 0) return {0, errno};
    return {S_ISREG(info.st_mode) ? 1 : 0, 0};
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    ssize_t moved;
    do {
      moved = ::pread(handle, buffer, count, static_cast<off_t>(position));
    } while (moved < 0 && errno == EINTR);
    return answerOf(moved);
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    ssize_t moved;
    do {
      moved = ::pwrite(handle, bytes, count, static_cast<off_t>(position));
    } while (moved < 0 && errno == EINTR);
    return answerOf(moved);
  }
  SystemAnswer truncate(int handle, std::int64_t size) override {
    int result;
    do {
      result = ::ftruncate(handle, static_cast<off_t>(size));
    } while (result < 0 && errno == EINTR);
    return answerOf(result);
  }
  // A close interrupted by a signal has released the handle on Linux all the
  // same (close(2)); retrying could close a handle opened meanwhile.
  SystemAnswer close(int handle) override {
    if (::close(handle) < 0 && errno != EINTR) return {0, errno};
    return {0, 0};
  }
};

}  // namespace

FileRequests& posixFileRequests() {
  static PosixFileRequests requests;
  return requests;
}

int fileErrorCode(int error) {
  for (const ReasonCode& entry : kReasonCodes) {
    if (entry.error == error) return entry.code;
  }
  return kAccessDenied;
}

bool isMissingFile(int error) {
  return error == ENOENT;
}

bool isReadOnlyFileSystem(int error) {
  return error == EROFS;
}

}  // namespace kvsave
