#include "savegame/save_game_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "savegame/file_errors.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {

namespace {

// The open attempts in their order; the first one granted is the access.
constexpr std::array<FileAccess, 3> kOpenAttempts = {FileAccess::ReadWrite, FileAccess::WriteOnly,
                                                     FileAccess::ReadOnly};

// DOS refuses wildcards in a name to open; a NUL byte would cut the name short
// and open another file than the one the start-up check found.
bool isValidName(BytesView name) {
  return !name.empty() && name.find_first_of(BytesView("*?\0", 3)) == BytesView::npos;
}

[[noreturn]] void raiseRefusal(const SystemAnswer& answer, Place place) {
  raiseRuntimeError(fileErrorCode(answer.error), place);
}

// The file is no longer the one the user named: another file, or no regular
// file, has its name, or another program changed it or holds it locked. A
// sharing violation, 70; nothing is read or written then.
[[noreturn]] void raiseSharingViolation(Place place) {
  raiseRuntimeError(error_code::kWriteProtected, place);
}

// The refusals of an open by name that say the name leads to no plain file
// now: a symbolic link (ELOOP, never followed), a FIFO without its other end
// or a device without its unit (ENXIO, ENODEV).
bool isNoPlainFile(int error) {
  return error == ELOOP || error == ENXIO || error == ENODEV;
}

bool isTheFound(const FileStatus& status, const FileIdentity& found) {
  return status.regular && status.device == found.device && status.inode == found.inode;
}

// A handle that is closed however its user ends.
class ClosedAtEnd {
 public:
  ClosedAtEnd(FileRequests& requests, int handle) : requests_(requests), handle_(handle) {}
  ~ClosedAtEnd() { requests_.close(handle_); }
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

 private:
  FileRequests& requests_;
  int handle_;
};

// The channel's write lock on the bytes of one write, from its checks through
// the sync, given back however the write ends. Another holder's lock in the
// way is a lock violation, 70.
class WriteLock {
 public:
  WriteLock(FileRequests& requests, int handle, std::int64_t position, std::size_t count, Place place)
      : requests_(requests), handle_(handle), position_(position), count_(count) {
    const SystemAnswer answer = requests_.lockRange(handle_, position_, count_);
    if (answer.refused()) raiseRefusal(answer, place);
    if (answer.value != 0) raiseSharingViolation(place);
  }
  ~WriteLock() { requests_.unlockRange(handle_, position_, count_); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  FileRequests& requests_;
  int handle_;
  std::int64_t position_;
  std::size_t count_;
};

}  // namespace

// An open made: its handle, the access granted, and whether the file is new.
struct SaveGameFile::Opened {
  int handle = -1;
  FileAccess access = FileAccess::ReadWrite;
  bool created = false;
};

SaveGameFile::SaveGameFile(FileRequests& requests, SignalCount signals, RequestMark mark)
    : requests_(requests, std::move(signals), std::move(mark)) {}

SaveGameFile::~SaveGameFile() {
  closeAllIgnoringFailures();
}

void SaveGameFile::open(BytesView storedName, const FileIdentity& found, Place place) {
  if (!isValidName(storedName)) raiseRuntimeError(error_code::kInvalidName, place);
  closeAllIgnoringFailures();
  writeProtected_ = false;
  written_ = false;
  known_.clear();
  name_ = std::string(storedName);
  const std::optional<Opened> opened = openFound(found, place);
  adopt(opened ? *opened : createMissing(found, place), found, place);
}

// Locates what the name leads to (through a symbolic link only where the
// check accepted one) and opens it only when it is the file the check found.
// Nothing when the name leads nowhere.
std::optional<SaveGameFile::Opened> SaveGameFile::openFound(const FileIdentity& found, Place place) {
  FileStatus located;
  const SystemAnswer answer = requests_.locate(name_, found.throughLink, located);
  if (answer.refused() && isMissingFile(answer.error)) return std::nullopt;
  if (answer.refused()) raiseRefusal(answer, place);
  const ClosedAtEnd locatedHandle(requests_, static_cast<int>(answer.value));
  if (!isTheFound(located, found)) raiseSharingViolation(place);
  return openAttempts(static_cast<int>(answer.value), found.throughLink, place);
}

// Reading and writing, else writing only, else reading only; the first
// attempt granted is the access, the last refusal is raised. A located file
// that the system cannot open by its handle (no /proc) is opened by its name
// instead only where no symbolic link leads to it, and adopt takes what that
// gives only when it is the located file: the name may lead to another file,
// a device or a FIFO by then. A file reached through a link is not opened by
// name: 70.
SaveGameFile::Opened SaveGameFile::openAttempts(int located, bool throughLink, Place place) {
  SystemAnswer answer;
  bool byName = false;
  for (FileAccess access : kOpenAttempts) {
    answer = byName ? requests_.openNamed(name_, access) : requests_.reopen(located, access);
    if (!byName && answer.refused() && isMissingFile(answer.error) && !throughLink) {
      byName = true;
      answer = requests_.openNamed(name_, access);
    }
    if (!answer.refused()) return Opened{static_cast<int>(answer.value), access, false};
    if (isMissingFile(answer.error) || (byName && isNoPlainFile(answer.error))) raiseSharingViolation(place);
    // A medium that does not answer gives no other access either.
    if (answer.error == EINTR) raiseRefusal(answer, place);
    if (access == FileAccess::ReadWrite) {
      writeProtected_ = fileErrorCode(answer.error) == error_code::kWriteProtected;
    }
  }
  raiseRefusal(answer, place);
}

// A savegame removed since the check is created empty, but only where nothing
// has the name: never through a symbolic link, never over a file put there
// meanwhile. Where something has, it is opened as the check's file once more;
// when the name leads nowhere again, the savegame was removed meanwhile: 53.
SaveGameFile::Opened SaveGameFile::createMissing(const FileIdentity& found, Place place) {
  const SystemAnswer answer = requests_.createExclusive(name_);
  if (!answer.refused()) return Opened{static_cast<int>(answer.value), FileAccess::ReadWrite, true};
  if (!isNameTaken(answer.error)) raiseRefusal(answer, place);
  if (const std::optional<Opened> opened = openFound(found, place)) return *opened;
  raiseRuntimeError(error_code::kFileNotFound, place);
}

// Takes the opened handle as the channel, provided it is still the file the
// check found (a created file is new) and a regular file.
void SaveGameFile::adopt(const Opened& opened, const FileIdentity& found, Place place) {
  FileStatus status;
  const SystemAnswer answer = requests_.status(opened.handle, status);
  if (answer.refused() || !status.regular || (!opened.created && !isTheFound(status, found))) {
    requests_.close(opened.handle);
    if (answer.refused()) raiseRefusal(answer, place);
    raiseSharingViolation(place);
  }
  handle_ = opened.handle;
  access_ = opened.access;
  position_ = 0;
  expectedSize_ = status.size;
  open_ = true;
}

void SaveGameFile::requireOpen(Place place) const {
  if (!open_) raiseRuntimeError(error_code::kInvalidHandle, place);
}

void SaveGameFile::seek(std::int32_t position, Place place) {
  requireOpen(place);
  if (position < 0) raiseRuntimeError(error_code::kNegativePosition, place);
  position_ = position;
}

Bytes SaveGameFile::readBytes(std::uint16_t count, Place place) {
  requireOpen(place);
  if (access_ == FileAccess::WriteOnly) raiseRuntimeError(error_code::kAccessDenied, place);
  Bytes bytes(count, '\0');
  if (count == 0) return bytes;
  SystemAnswer answer = requests_.readAt(handle_, position_, bytes.data(), bytes.size());
  if (answer.refused()) raiseRefusal(answer, place);
  bytes.resize(static_cast<std::size_t>(answer.value));
  remember(position_, bytes);
  position_ += answer.value;
  return bytes;
}

// A channel granted reading only refuses the write itself, before the system
// is asked: with 70 when the read-and-write attempt was refused for a reason
// of 70 (a read-only file system, another program's lease), 75 for a file
// that may only be read.
void SaveGameFile::writeBytes(BytesView bytes, Place place) {
  requireOpen(place);
  if (access_ == FileAccess::ReadOnly) {
    raiseRuntimeError(writeProtected_ ? error_code::kWriteProtected : error_code::kAccessDenied, place);
  }
  if (bytes.empty()) return;
  const WriteLock lock(requests_, handle_, position_, bytes.size(), place);
  const std::int64_t size = requireNameLeadsHere(place);
  const std::optional<Bytes> replaced = requireUnchanged(bytes.size(), size, place);
  written_ = true;
  const SystemAnswer answer = requests_.writeAt(handle_, position_, bytes.data(), bytes.size());
  if (answer.refused()) raiseRefusal(answer, place);
  const auto written = static_cast<std::size_t>(answer.value);
  if (written < bytes.size()) {
    if (replaced) undoShortWrite(*replaced, written, size);
    raiseRuntimeError(error_code::kDiskFull, place);
  }
  const std::int64_t at = position_;
  remember(at, bytes);
  expectedSize_ = std::max(expectedSize_, at + answer.value);
  position_ += answer.value;
  // A medium that fails at write-back loses the amount as surely as one that
  // refuses the write: it is reported the same way.
  const SystemAnswer synced = requests_.syncData(handle_);
  if (synced.refused()) raiseRefusal(synced, place);
  requireWrittenBack(at, bytes, place);
}

// A medium may acknowledge a write and its sync and still lose it (a FUSE
// driver of a stick): the bytes are read back from the medium, its cached
// copy forgotten first. Other bytes there are an I/O error, 72, unless the
// file's size or what its name leads to changed meanwhile: then another
// program wrote, 70. A channel that cannot read does not look.
void SaveGameFile::requireWrittenBack(std::int64_t at, BytesView bytes, Place place) {
  if (access_ != FileAccess::ReadWrite) return;
  requests_.dropCached(handle_, at, bytes.size());
  Bytes back(bytes.size(), '\0');
  const SystemAnswer answer = requests_.readAt(handle_, at, back.data(), back.size());
  if (answer.refused()) raiseRefusal(answer, place);
  back.resize(static_cast<std::size_t>(answer.value));
  if (back == bytes) return;
  if (changedMeanwhile()) raiseSharingViolation(place);
  raiseRuntimeError(error_code::kDataError, place);
}

// The open file's size is no longer the one this channel expects, or its
// name leads to another file or nowhere (a request that cannot tell counts
// as a change).
bool SaveGameFile::changedMeanwhile() {
  FileStatus open;
  FileStatus named;
  if (requests_.status(handle_, open).refused() || requests_.statusOfName(name_, named).refused())
    return true;
  return open.size != expectedSize_ || named.device != open.device || named.inode != open.inode;
}

// The user named one file; a write must go into that one and no other. When
// the name leads nowhere now, or the open file has no name left, the file was
// removed: 53, file not found. When the name leads to another file (a game
// saved a new savegame by renaming it over the old), the open one is no
// longer the user's: 70, sharing violation. Returns the open file's size.
std::int64_t SaveGameFile::requireNameLeadsHere(Place place) {
  FileStatus open;
  const SystemAnswer openAnswer = requests_.status(handle_, open);
  if (openAnswer.refused()) raiseRefusal(openAnswer, place);
  FileStatus named;
  const SystemAnswer namedAnswer = requests_.statusOfName(name_, named);
  if (namedAnswer.refused()) raiseRefusal(namedAnswer, place);
  if (named.device != open.device || named.inode != open.inode) raiseSharingViolation(place);
  if (open.links == 0) raiseRuntimeError(error_code::kFileNotFound, place);
  return open.size;
}

// Another program's change is never overwritten: the file (of size bytes
// now) must have the size this channel expects, and the bytes that a write of
// count bytes at the position replaces must be those the channel last read or
// wrote there (bytes it never saw are taken as they are); 70 otherwise.
// Returns the replaced bytes: those up to the file's end, none beyond it;
// unknown on a channel that cannot read.
std::optional<Bytes> SaveGameFile::requireUnchanged(std::size_t count, std::int64_t size, Place place) {
  if (size != expectedSize_) raiseSharingViolation(place);
  if (access_ != FileAccess::ReadWrite) return std::nullopt;
  const auto present = static_cast<std::size_t>(
      std::clamp<std::int64_t>(size - position_, 0, static_cast<std::int64_t>(count)));
  Bytes replaced(present, '\0');
  if (present == 0) return replaced;
  const SystemAnswer answer = requests_.readAt(handle_, position_, replaced.data(), present);
  if (answer.refused()) raiseRefusal(answer, place);
  // Fewer bytes than the size promised: the file was cut meanwhile.
  if (static_cast<std::size_t>(answer.value) != present) raiseSharingViolation(place);
  for (std::size_t i = 0; i < present; ++i) {
    const auto seen = known_.find(position_ + static_cast<std::int64_t>(i));
    if (seen != known_.end() && seen->second != replaced[i]) raiseSharingViolation(place);
  }
  return replaced;
}

void SaveGameFile::remember(std::int64_t position, BytesView bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) known_[position + static_cast<std::int64_t>(i)] = bytes[i];
}

// A full medium or a file-size limit stopped a write part way: the field would
// hold part new and part old bytes, an amount nobody entered. Put the replaced
// bytes back and cut off what the write appended, so the file is as before.
// The file is never cut below the size it had.
void SaveGameFile::undoShortWrite(const Bytes& replaced, std::size_t written, std::int64_t size) {
  if (written == 0) return;
  const std::size_t restored = std::min(written, replaced.size());
  if (restored > 0) requests_.writeAt(handle_, position_, replaced.data(), restored);
  if (position_ + static_cast<std::int64_t>(written) > size) requests_.truncate(handle_, size);
  requests_.syncData(handle_);
}

void SaveGameFile::closeAll(Place place) {
  if (!open_) return;
  open_ = false;
  const int fd = handle_;
  handle_ = -1;
  const SystemAnswer answer = syncAndClose(fd);
  if (answer.refused()) raiseRefusal(answer, place);
}

void SaveGameFile::closeAllIgnoringFailures() noexcept {
  if (!open_) return;
  open_ = false;
  syncAndClose(handle_);
  handle_ = -1;
}

// The close of a written file puts the rest of it (its size, its times) on the
// medium first. The handle is closed whatever the sync answers; the first
// failure is the answer.
SystemAnswer SaveGameFile::syncAndClose(int handle) {
  const SystemAnswer synced = written_ ? requests_.sync(handle) : SystemAnswer{};
  const SystemAnswer closed = requests_.close(handle);
  return synced.refused() ? synced : closed;
}

}  // namespace kvsave
