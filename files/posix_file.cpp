// The savegame channel's file requests over POSIX: open(2) with O_NOCTTY,
// O_CLOEXEC and, while opening, O_NONBLOCK (a FIFO or a device never holds
// the open up); fstat(2) and stat(2); the lock questions of fcntl(2) and a
// shared flock(2) given back at once; pread(2)/pwrite(2), each retried only
// when a signal came before any byte moved; fdatasync(2) and fsync(2);
// ftruncate(2); close(2).
#include "files/posix_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvsave {

namespace {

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

}  // namespace

SystemAnswer PosixFileRequests::openExisting(const std::string& name, FileAccess access) {
  return openWith(name, openFlags(access));
}

SystemAnswer PosixFileRequests::create(const std::string& name) {
  return openWith(name, O_RDWR | O_CREAT);
}

SystemAnswer PosixFileRequests::isRegularFile(int handle) {
  struct stat info {};
  if (::fstat(handle, &info) < 0) return {0, errno};
  return {S_ISREG(info.st_mode) ? 1 : 0, 0};
}

SystemAnswer PosixFileRequests::status(int handle, FileStatus& status) {
  struct stat info {};
  if (::fstat(handle, &info) < 0) return {0, errno};
  status = statusOf(info);
  return {};
}

// Follows symbolic links, as the open did.
SystemAnswer PosixFileRequests::statusOfName(const std::string& name, FileStatus& status) {
  struct stat info {};
  if (::stat(name.c_str(), &info) < 0) return {0, errno};
  status = statusOf(info);
  return {};
}

SystemAnswer PosixFileRequests::conflictingLock(int handle, std::int64_t position, std::size_t count) {
  return {recordLockMet(handle, position, count) || exclusiveFlockMet(handle) ? 1 : 0, 0};
}

SystemAnswer PosixFileRequests::readAt(int handle, std::int64_t position, char* buffer, std::size_t count) {
  return answerOf(
      retriedOnSignal([&] { return ::pread(handle, buffer, count, static_cast<off_t>(position)); }));
}

SystemAnswer PosixFileRequests::writeAt(int handle, std::int64_t position, const char* bytes,
                                        std::size_t count) {
  return answerOf(
      retriedOnSignal([&] { return ::pwrite(handle, bytes, count, static_cast<off_t>(position)); }));
}

SystemAnswer PosixFileRequests::syncData(int handle) {
  return answerOf(retriedOnSignal([&] { return ::fdatasync(handle); }));
}

SystemAnswer PosixFileRequests::sync(int handle) {
  return answerOf(retriedOnSignal([&] { return ::fsync(handle); }));
}

SystemAnswer PosixFileRequests::truncate(int handle, std::int64_t size) {
  return answerOf(retriedOnSignal([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }));
}

// A close interrupted by a signal has released the handle on Linux all the
// same (close(2)); retrying could close a handle opened meanwhile.
SystemAnswer PosixFileRequests::close(int handle) {
  if (::close(handle) < 0 && errno != EINTR) return {0, errno};
  return {0, 0};
}

}  // namespace kvsave
