#include "savegame/save_game_file.hpp"

#include <algorithm>
#include <array>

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

}  // namespace

SaveGameFile::SaveGameFile(FileRequests& requests) : requests_(requests) {}

SaveGameFile::~SaveGameFile() {
  closeAllIgnoringFailures();
}

void SaveGameFile::open(BytesView storedName, Place place) {
  if (!isValidName(storedName)) raiseRuntimeError(error_code::kInvalidName, place);
  closeAllIgnoringFailures();
  openGranted(std::string(storedName), place);
}

void SaveGameFile::openGranted(const std::string& name, Place place) {
  writeProtected_ = false;
  written_ = false;
  name_ = name;
  SystemAnswer answer;
  FileAccess granted = FileAccess::ReadWrite;
  for (FileAccess access : kOpenAttempts) {
    granted = access;
    answer = requests_.openExisting(name, access);
    if (!answer.refused() || isMissingFile(answer.error)) break;
    if (access == FileAccess::ReadWrite) writeProtected_ = isReadOnlyFileSystem(answer.error);
  }
  // O_CREAT without truncation: a file that reappeared meanwhile keeps its bytes.
  if (answer.refused() && isMissingFile(answer.error)) {
    granted = FileAccess::ReadWrite;
    answer = requests_.create(name);
  }
  if (answer.refused()) raiseRefusal(answer, place);
  adopt(answer.value, granted, place);
}

// Takes the opened handle as the channel, provided it is a regular file: a
// directory, a FIFO or a device put there since the start-up check is no
// savegame and is refused as access denied.
void SaveGameFile::adopt(std::int64_t handle, FileAccess access, Place place) {
  int fd = static_cast<int>(handle);
  SystemAnswer regular = requests_.isRegularFile(fd);
  if (regular.refused() || regular.value == 0) {
    requests_.close(fd);
    if (regular.refused()) raiseRefusal(regular, place);
    raiseRuntimeError(error_code::kAccessDenied, place);
  }
  handle_ = fd;
  access_ = access;
  position_ = 0;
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
  position_ += answer.value;
  return bytes;
}

// A channel granted reading only refuses the write itself, before the system
// is asked: with 70 when the file system is read-only (write-protected), 75
// for a file that may only be read.
void SaveGameFile::writeBytes(BytesView bytes, Place place) {
  requireOpen(place);
  if (access_ == FileAccess::ReadOnly) {
    raiseRuntimeError(writeProtected_ ? error_code::kWriteProtected : error_code::kAccessDenied, place);
  }
  if (bytes.empty()) return;
  const std::int64_t size = requireNameLeadsHere(place);
  requireNoLockMet(bytes.size(), place);
  const std::optional<Bytes> replaced = bytesReplacedBy(bytes.size(), size);
  written_ = true;
  const SystemAnswer answer = requests_.writeAt(handle_, position_, bytes.data(), bytes.size());
  if (answer.refused()) raiseRefusal(answer, place);
  const auto written = static_cast<std::size_t>(answer.value);
  if (written < bytes.size()) {
    if (replaced) undoShortWrite(*replaced, written, size);
    raiseRuntimeError(error_code::kDiskFull, place);
  }
  position_ += answer.value;
  // A medium that fails at write-back loses the amount as surely as one that
  // refuses the write: it is reported the same way.
  const SystemAnswer synced = requests_.syncData(handle_);
  if (synced.refused()) raiseRefusal(synced, place);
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
  if (named.device != open.device || named.inode != open.inode)
    raiseRuntimeError(error_code::kWriteProtected, place);
  if (open.links == 0) raiseRuntimeError(error_code::kFileNotFound, place);
  return open.size;
}

// Another program's lock on the bytes to be written, or on the whole file,
// says it is working on them: writing there is a lock violation, 70.
void SaveGameFile::requireNoLockMet(std::size_t count, Place place) {
  const SystemAnswer answer = requests_.conflictingLock(handle_, position_, count);
  if (answer.refused()) raiseRefusal(answer, place);
  if (answer.value != 0) raiseRuntimeError(error_code::kWriteProtected, place);
}

// What a write of count bytes at the position replaces in a file of size
// bytes: the bytes up to the file's end, none beyond it. Unknown on a channel
// that cannot read, and when the read fails or delivers fewer bytes than the
// size promises.
std::optional<Bytes> SaveGameFile::bytesReplacedBy(std::size_t count, std::int64_t size) {
  if (access_ != FileAccess::ReadWrite) return std::nullopt;
  const auto present = static_cast<std::size_t>(
      std::clamp<std::int64_t>(size - position_, 0, static_cast<std::int64_t>(count)));
  Bytes replaced(present, '\0');
  if (present == 0) return replaced;
  const SystemAnswer answer = requests_.readAt(handle_, position_, replaced.data(), present);
  if (answer.refused() || static_cast<std::size_t>(answer.value) != present) return std::nullopt;
  return replaced;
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
