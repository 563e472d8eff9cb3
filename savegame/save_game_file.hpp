#pragma once
// SaveGameFile: the one file channel, number 3, in binary access. It keeps no
// buffer: every read and every write is one request to the operating system at
// the channel's position, made at the moment of the call, so a written field is
// in the file when writeBytes returns. Every failure raises a RuntimeError.
#include <cstdint>

#include "savegame/file_requests.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

class SaveGameFile {
 public:
  // A channel on the real file system.
  SaveGameFile();
  // A channel whose requests go to requests, which must outlive it.
  explicit SaveGameFile(FileRequests& requests);
  ~SaveGameFile();
  SaveGameFile(const SaveGameFile&) = delete;
  SaveGameFile& operator=(const SaveGameFile&) = delete;

  // Opens storedName (the name as the file system holds it) for binary access
  // with position 0: for reading and writing, else writing only, else reading
  // only; a missing file is created empty. Raises 64 for an empty name, one
  // with "*" or "?" (or a NUL byte), 75 when the name is no regular file, the
  // code of the last refusal otherwise. An open channel is closed first.
  void open(BytesView storedName, Place place);
  // Raises 63 for a negative position, which then stays as it was. Positions
  // beyond the end of the file are allowed; the file does not change.
  void seek(std::int32_t position, Place place);
  // Up to count bytes from the position, fewer at the end of the file; the
  // position moves on by the bytes delivered.
  Bytes readBytes(std::uint16_t count, Place place);
  // Writes all of bytes at the position in one request, growing the file when
  // it passes the end; raises 61 when fewer were written. A write cut short
  // never leaves half a field: on a channel that can read, the bytes it had
  // replaced are put back and the file keeps its old length.
  void writeBytes(BytesView bytes, Place place);
  // Forgets the channel, then closes its handle; raises the code of a failed
  // close (the channel counts as closed). Nothing to do when it is closed.
  void closeAll(Place place);
  void closeAllIgnoringFailures() noexcept;
  bool isOpen() const { return open_; }
  FileAccess grantedAccess() const { return access_; }
  std::int64_t position() const { return position_; }

 private:
  void requireOpen(Place place) const;
  Bytes bytesReplacedBy(std::size_t count);
  void undoShortWrite(const Bytes& replaced, std::size_t written);
  void openGranted(const std::string& name, Place place);
  void adopt(std::int64_t handle, FileAccess access, Place place);

  FileRequests& requests_;
  int handle_ = -1;
  FileAccess access_ = FileAccess::ReadWrite;
  bool open_ = false;
  // The read-and-write attempt of the open was refused because the file
  // system is mounted read-only: the write-protected medium of the DOS days.
  bool writeProtected_ = false;
  // Held wider than a position so that moving on past 2^31 - 1 cannot wrap.
  std::int64_t position_ = 0;
};

}  // namespace kvsave
