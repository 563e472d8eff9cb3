// The meaning of the operating system's refusals of a file request, by errno.
#include "savegame/file_errors.hpp"

#include <array>
#include <cerrno>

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
constexpr std::array<ReasonCode, 25> kReasonCodes = {{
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
    {EINTR, error_code::kDataError},      // interrupted again and again with no signal of the run's: a medium
                                          // that does not answer
    {ENXIO, error_code::kUnknownUnit},    // no such device or address: unit unknown to the device
    {ENODEV, error_code::kUnknownUnit},   // no such device: invalid drive
    {EXDEV, error_code::kNotSameDevice},  // not the same file system: not the same device
    {EISDIR, error_code::kAccessDenied},  // a directory opened for writing
    {EINVAL, error_code::kAccessDenied},  // a request the file does not take: invalid function
    {EBADF, error_code::kInvalidHandle},  // the handle is not open (for this request): invalid handle
}};

}  // namespace

int fileErrorCode(int error) {
  for (const ReasonCode& entry : kReasonCodes) {
    if (entry.error == error) return entry.code;
  }
  return error_code::kAccessDenied;
}

bool isMissingFile(int error) {
  return error == ENOENT;
}

// O_EXCL answers EEXIST for any entry of the name; O_NOFOLLOW may answer
// ELOOP for a symbolic link (open(2)).
bool isNameTaken(int error) {
  return error == EEXIST || error == ELOOP;
}

}  // namespace kvsave
