// The savegame channel's file requests over POSIX: a name is located with an
// O_PATH handle and opened through /proc/self/fd (open(2), proc(5)), or
// where /proc is missing by the name itself with O_NOFOLLOW, with
// O_NOCTTY, O_CLOEXEC and, while opening, O_NONBLOCK; a missing file is
// created with O_EXCL and O_NOFOLLOW; fstat(2) and stat(2); the record locks
// of fcntl(2) and a shared flock(2) given back at once; pread(2)/pwrite(2);
// fdatasync(2) and fsync(2); posix_fadvise(2); ftruncate(2); close(2). Each request is made
// once: one that a signal cut short answers EINTR, and the channel decides
// whether it is made again.
#include "files/posix_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

FileStatus statusOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_nlink),
          static_cast<std::int64_t>(info.st_size)};
}

SystemAnswer fstatInto(int handle, FileStatus& status) {
  struct stat info {};
  if (::fstat(handle, &info) < 0) return {0, errno};
  status = statusOf(info);
  return {};
}

// Sets (F_WRLCK) or clears (F_UNLCK) a record lock on count bytes at
// position: a lock of the open file description (F_OFD_SETLK), which another
// copy of the editor meets whatever process it is; kernels before 3.15 know
// only the process's own lock (F_SETLK). Returns 0, or the errno of the
// refusal: EAGAIN or EACCES when another holder's lock is in the way.
int setRecordLock(int handle, short type, std::int64_t position, std::size_t count) {
  for (int command : {F_OFD_SETLK, F_SETLK}) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(position);
    range.l_len = static_cast<off_t>(count);
    if (::fcntl(handle, command, &range) == 0) return 0;
    if (errno != EINVAL) return errno;
  }
  return EINVAL;
}

// Whether another holder has the whole file locked exclusively (flock(2)): a
// shared lock is refused only then (1). Taken, the shared lock is given back
// at once (0). Other refusals (an NFS mount that cannot lock a file open for
// writing only) count as no lock found; -1 when a signal cut it short.
int exclusiveFlockMet(int handle) {
  if (::flock(handle, LOCK_SH | LOCK_NB) == 0) {
    ::flock(handle, LOCK_UN);
    return 0;
  }
  if (errno == EINTR) return -1;
  return errno == EWOULDBLOCK ? 1 : 0;
}

// Opens without waiting for anything (a FIFO's other end, a device), then
// puts the handle back into blocking mode so that reads and writes of a
// regular file are the plain requests they look like.
SystemAnswer openWith(const std::string& name, int flags) {
  const int handle = ::open(name.c_str(), flags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (handle < 0) return {0, errno};
  int status = ::fcntl(handle, F_GETFL);
  if (status >= 0) ::fcntl(handle, F_SETFL, status & ~O_NONBLOCK);
  return {handle, 0};
}

}  // namespace

SystemAnswer PosixFileRequests::locate(const std::string& name, bool followLink, FileStatus& status) {
  const int flags = O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int handle = ::open(name.c_str(), flags);
  if (handle < 0) return {0, errno};
  const SystemAnswer answer = fstatInto(handle, status);
  if (answer.refused()) {
    ::close(handle);
    return answer;
  }
  return {handle, 0};
}

// The located file itself, through its handle's entry in /proc (ENOENT where
// /proc is not mounted).
SystemAnswer PosixFileRequests::reopen(int located, FileAccess access) {
  return openWith("/proc/self/fd/" + std::to_string(located), openFlags(access));
}

SystemAnswer PosixFileRequests::openNamed(const std::string& name, FileAccess access) {
  return openWith(name, openFlags(access) | O_NOFOLLOW);
}

SystemAnswer PosixFileRequests::createExclusive(const std::string& name) {
  return openWith(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

SystemAnswer PosixFileRequests::status(int handle, FileStatus& status) {
  return fstatInto(handle, status);
}

// Follows symbolic links: the name of an accepted link leads on to its file.
SystemAnswer PosixFileRequests::statusOfName(const std::string& name, FileStatus& status) {
  struct stat info {};
  if (::stat(name.c_str(), &info) < 0) return {0, errno};
  status = statusOf(info);
  return {};
}

// The whole-file lock is asked first: on NFS a flock(2) is a record lock of
// the whole file on the server, held by the same owner as our record lock, so
// giving it back would take our lock with it. A lock that the file system
// cannot give (NFS without its lock service) counts as no lock met: the write
// goes on unlocked, as it would elsewhere.
SystemAnswer PosixFileRequests::lockRange(int handle, std::int64_t position, std::size_t count) {
  const int flockMet = exclusiveFlockMet(handle);
  if (flockMet < 0) return {0, EINTR};
  if (flockMet > 0) return {1, 0};
  const int refusal = setRecordLock(handle, F_WRLCK, position, count);
  if (refusal == EAGAIN || refusal == EACCES) return {1, 0};
  if (refusal == EINTR) return {0, EINTR};
  return {0, 0};
}

SystemAnswer PosixFileRequests::unlockRange(int handle, std::int64_t position, std::size_t count) {
  const int refusal = setRecordLock(handle, F_UNLCK, position, count);
  return {0, refusal == EINVAL || refusal == ENOLCK ? 0 : refusal};
}

SystemAnswer PosixFileRequests::readAt(int handle, std::int64_t position, char* buffer, std::size_t count) {
  return answerOf(::pread(handle, buffer, count, static_cast<off_t>(position)));
}

SystemAnswer PosixFileRequests::writeAt(int handle, std::int64_t position, const char* bytes,
                                        std::size_t count) {
  return answerOf(::pwrite(handle, bytes, count, static_cast<off_t>(position)));
}

SystemAnswer PosixFileRequests::syncData(int handle) {
  return answerOf(::fdatasync(handle));
}

SystemAnswer PosixFileRequests::sync(int handle) {
  return answerOf(::fsync(handle));
}

// Clean pages only: after the sync the written ones are clean. posix_fadvise
// gives its refusal as its result, not in errno.
SystemAnswer PosixFileRequests::dropCached(int handle, std::int64_t position, std::size_t count) {
  return {0, ::posix_fadvise(handle, static_cast<off_t>(position), static_cast<off_t>(count),
                             POSIX_FADV_DONTNEED)};
}

SystemAnswer PosixFileRequests::truncate(int handle, std::int64_t size) {
  return answerOf(::ftruncate(handle, static_cast<off_t>(size)));
}

// A close interrupted by a signal has released the handle on Linux all the
// same (close(2)); retrying could close a handle opened meanwhile.
SystemAnswer PosixFileRequests::close(int handle) {
  if (::close(handle) < 0 && errno != EINTR) return {0, errno};
  return {0, 0};
}

}  // namespace kvsave
