// The savegame channel's file requests over POSIX, and the errno-to-code
// table. systemFileRequests() here is open(2) with O_NOCTTY, O_CLOEXEC and,
// while opening, O_NONBLOCK (a FIFO or a device never holds the open up);
// fstat(2) and stat(2); the lock questions of fcntl(2) and a shared flock(2)
// given back at once; pread(2)/pwrite(2), each retried only when a signal came
// before any byte moved; fdatasync(2) and fsync(2); ftruncate(2); close(2).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "savegame/file_requests.hpp"
#include "support/error_codes.hpp"

namespace kvsave {

namespace {

struct ReasonCode {
  int error;
  int code;
};

// The refusals of a file request by meaning, as the DOS reasons they stand for
// and the run-time error codes of those reasons (support/error_codes.hpp).
// Every errno not listed means access denied, 75. The errno meanings are those
// of the Linux man pages open(2), pread(2), pwrite(2), fsync(2), fcntl(2),
// close(2).
constexpr std::array<ReasonCode, 24> kReasonCodes = {{
    {ENOENT, error_code::kFileNotFound},        // no such file
    {ENOTDIR, error_code::kPathNotFound},       // a directory part of the name is no directory
    {ELOOP, error_code::kPathNotFound},         // the path cannot be resolved (too many symbolic links)
    {ENAMETOOLONG, error_code::kPathNotFound},  // the path cannot be resolved (name too long)
    {EACCES, error_code::kAccessDenied},        // permission denied
    {EPERM, error_code::kAccessDenied},         // operation not permitted (immutable, append-only, sealed)
    {EROFS, error_code::kWriteProtected},       // read-only file system
    {ENOSPC, error_code::kDiskFull},            // no space left on the device
    {EDQUOT, error_code::kDiskFull},            // the user's quota is used up
    {EFBIG, error_code::kDiskFull},             // beyond the file-size limit
    {EAGAIN, error_code::kWriteProtected},    // a mandatory lock or a lease holds the region: lock violation
    {EDEADLK, error_code::kWriteProtected},   // waiting for the lock would deadlock: lock violation
    {ENOLCK, error_code::kWriteProtected},    // no lock can be had: lock violation
    {ETXTBSY, error_code::kWriteProtected},   // the file is a running program's text: sharing violation
    {EMFILE, error_code::kTooManyOpenFiles},  // the process has too many open files
    {ENFILE, error_code::kTooManyOpenFiles},  // the system has too many open files
    {ENOMEM, error_code::kNoMemory},          // the kernel has no memory for the request
    {EIO, error_code::kDataError},            // an I/O error of the medium: read or write fault
    {ENXIO, error_code::kUnknownUnit},        // no such device or address: unit unknown to the device
    {ENODEV, error_code::kUnknownUnit},       // no such device: invalid drive
    {EXDEV, error_code::kNotSameDevice},      // not the same file system: not the same device
    {EISDIR, error_code::kAccessDenied},      // a directory opened for writing
    {EINVAL, error_code::kAccessDenied},      // a request the file does not take: invalid function
    {EBADF, error_code::kInvalidHandle},      // the handle is not open (for this request): invalid handle
}};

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

// Makes the request again while a signal cut it off before it did anything.
template <typename Request>
auto retriedOnSignal(Request request) {
  decltype(request()) result;
  do {
    result = request();
  } while (result < 0 && errno == EINTR);
  return result;
}

FileStatus statusOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_nlink), static_cast<std::int64_t>(info.st_size)};
}

// Whether a write lock on count bytes at position would meet a record lock.
// F_OFD_GETLK sees the open-file-description locks and the classic locks of
// every other holder; kernels before 3.15 know only F_GETLK, which sees those
// of other processes. It only asks: no lock is taken. A question the system
// cannot answer counts as no lock found.
bool recordLockMet(int handle, std::int64_t position, std::size_t count) {
  for (int command : {F_OFD_GETLK, F_GETLK}) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(position);
    range.l_len = static_cast<off_t>(count);
    if (retriedOnSignal([&] { return ::fcntl(handle, command, &range); }) == 0)
      return range.l_type != F_UNLCK;
    if (errno != EINVAL) return false;
  }
  return false;
}

// Whether another holder has the whole file locked exclusively (flock(2)): a
// shared lock is refused only then. Taken, the shared lock is given back at
// once. Other refusals (an NFS mount that cannot lock a file open for writing
// only) count as no lock found.
bool exclusiveFlockMet(int handle) {
  if (retriedOnSignal([&] { return ::flock(handle, LOCK_SH | LOCK_NB); }) == 0) {
    ::flock(handle, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// Opens without waiting for anything (a FIFO's other end, a device), then
// puts the handle back into blocking mode so that reads and writes of a
// regular file are the plain requests they look like.
SystemAnswer openWith(const std::string& name, int flags) {
  const int handle =
      retriedOnSignal([&] { return ::open(name.c_str(), flags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666); });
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
  SystemAnswer status(int handle, FileStatus& status) override {
    struct stat info {};
    if (::fstat(handle, &info) < 0) return {0, errno};
    status = statusOf(info);
    return {};
  }
  // Follows symbolic links, as the open did.
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override {
    struct stat info {};
    if (::stat(name.c_str(), &info) < 0) return {0, errno};
    status = statusOf(info);
    return {};
  }
  SystemAnswer conflictingLock(int handle, std::int64_t position, std::size_t count) override {
    return {recordLockMet(handle, position, count) || exclusiveFlockMet(handle) ? 1 : 0, 0};
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    return answerOf(
        retriedOnSignal([&] { return ::pread(handle, buffer, count, static_cast<off_t>(position)); }));
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    return answerOf(
        retriedOnSignal([&] { return ::pwrite(handle, bytes, count, static_cast<off_t>(position)); }));
  }
  SystemAnswer syncData(int handle) override {
    return answerOf(retriedOnSignal([&] { return ::fdatasync(handle); }));
  }
  SystemAnswer sync(int handle) override {
    return answerOf(retriedOnSignal([&] { return ::fsync(handle); }));
  }
  SystemAnswer truncate(int handle, std::int64_t size) override {
    return answerOf(retriedOnSignal([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }));
  }
  // A close interrupted by a signal has released the handle on Linux all the
  // same (close(2)); retrying could close a handle opened meanwhile.
  SystemAnswer close(int handle) override {
    if (::close(handle) < 0 && errno != EINTR) return {0, errno};
    return {0, 0};
  }
};

}  // namespace

FileRequests& systemFileRequests() {
  static PosixFileRequests requests;
  return requests;
}

int fileErrorCode(int error) {
  for (const ReasonCode& entry : kReasonCodes) {
    if (entry.error == error) return entry.code;
  }
  return error_code::kAccessDenied;
}

bool isMissingFile(int error) {
  return error == ENOENT;
}

bool isReadOnlyFileSystem(int error) {
  return error == EROFS;
}

}  // namespace kvsave
