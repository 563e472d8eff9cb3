#include "savegame/save_game_file.hpp"

#include <algorithm>
#include <array>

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

SaveGameFile::SaveGameFile() : SaveGameFile(systemFileRequests()) {}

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
  const Bytes replaced = bytesReplacedBy(bytes.size());
  SystemAnswer answer = requests_.writeAt(handle_, position_, bytes.data(), bytes.size());
  if (answer.refused()) raiseRefusal(answer, place);
  const auto written = static_cast<std::size_t>(answer.value);
  if (written < bytes.size()) {
    undoShortWrite(replaced, written);
    raiseRuntimeError(error_code::kDiskFull, place);
  }
  position_ += answer.value;
}

// What a write of count bytes at the position replaces: fewer bytes where the
// file ends first. Nothing on a write-only channel, which cannot read them.
Bytes SaveGameFile::bytesReplacedBy(std::size_t count) {
  if (access_ != FileAccess::ReadWrite) return {};
  Bytes replaced(count, '\0');
  const SystemAnswer answer = requests_.readAt(handle_, position_, replaced.data(), count);
  replaced.resize(answer.refused() ? 0 : static_cast<std::size_t>(answer.value));
  return replaced;
}

// A full medium or a file-size limit stopped a write part way: the field would
// hold part new and part old bytes, an amount nobody entered. Put the replaced
// bytes back and cut off what the write appended, so the file is as before.
void SaveGameFile::undoShortWrite(const Bytes& replaced, std::size_t written) {
  if (access_ != FileAccess::ReadWrite || written == 0) return;
  requests_.writeAt(handle_, position_, replaced.data(), std::min(written, replaced.size()));
  if (written > replaced.size())
    requests_.truncate(handle_, position_ + static_cast<std::int64_t>(replaced.size()));
}

void SaveGameFile::closeAll(Place place) {
  if (!open_) return;
  open_ = false;
  int fd = handle_;
  handle_ = -1;
  SystemAnswer answer = requests_.close(fd);
  if (answer.refused()) raiseRefusal(answer, place);
}

void SaveGameFile::closeAllIgnoringFailures() noexcept {
  if (!open_) return;
  open_ = false;
  requests_.close(handle_);
  handle_ = -1;
}

}  // namespace kvsave
