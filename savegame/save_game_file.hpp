#pragma once
// SaveGameFile: the one file channel, number 3, in binary access. It keeps no
// buffer: every read and every write is one request to the operating system at
// the channel's position, made at the moment of the call, and every write is
// on the medium when writeBytes returns. A request that a signal cut short is
// made again by the rule of savegame/retried_requests.hpp. Every failure
// raises a RuntimeError.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "savegame/file_requests.hpp"
#include "savegame/retried_requests.hpp"
#include "support/bytes.hpp"
#include "support/place.hpp"

namespace kvsave {

class SaveGameFile {
 public:
  // A channel whose requests go to requests, which must outlive it; signals
  // counts the run's own signals, which may cut a request short; mark is told
  // of each request in flight.
  explicit SaveGameFile(FileRequests& requests, SignalCount signals = {}, RequestMark mark = {});
  ~SaveGameFile();
  SaveGameFile(const SaveGameFile&) = delete;
  SaveGameFile& operator=(const SaveGameFile&) = delete;

  // Opens storedName (the name as the file system holds it) for binary access
  // with position 0: for reading and writing, else writing only, else reading
  // only. The file opened is the one the start-up check found (70 when the
  // name leads to anything else now, nothing read or written then; where the
  // system cannot open a file by its handle, a name that is no link is
  // opened itself and kept only when it is that file); a missing
  // file is created empty, but only where nothing has the name, a symbolic
  // link included: when something has, the open is tried once more, and 53
  // when the name leads nowhere again. Raises 64 for an empty name, one with
  // "*" or "?" (or a NUL byte), the code of the last refusal otherwise. An
  // open channel is closed first.
  void open(BytesView storedName, const FileIdentity& found, Place place);
  // Raises 63 for a negative position, which then stays as it was. Positions
  // beyond the end of the file are allowed; the file does not change.
  void seek(std::int32_t position, Place place);
  // Up to count bytes from the position, fewer at the end of the file; the
  // position moves on by the bytes delivered.
  Bytes readBytes(std::uint16_t count, Place place);
  // Writes all of bytes at the position in one request, growing the file when
  // it passes the end, and waits until they are on the medium, holding a
  // write lock on those bytes from its checks through the sync. Before, the
  // name that the channel was opened with must still lead to the open file
  // (53 when it leads nowhere or the file has no name left, 70 when it leads
  // to another file), no other holder may have those bytes or the whole file
  // locked (70), and the file must be as this channel left it: its size the
  // one at the open or after the channel's own writes, the bytes to be
  // replaced those it last read or wrote there (70); nothing is written
  // otherwise. Raises 61 when fewer bytes were written: where the bytes they
  // replaced are known, they are put back and the file has its old length
  // again; where not, what was written stays. After the sync, a channel that
  // can read reads the bytes back from the medium: 72 when they are others
  // (the medium lost the write), 70 when the file's size or what its name
  // leads to changed meanwhile.
  void writeBytes(BytesView bytes, Place place);
  // Forgets the channel, puts everything of a written file on the medium, and
  // closes its handle; raises the code of the first failure (the channel
  // counts as closed). Nothing to do when it is closed.
  void closeAll(Place place);
  void closeAllIgnoringFailures() noexcept;
  bool isOpen() const { return open_; }
  FileAccess grantedAccess() const { return access_; }
  std::int64_t position() const { return position_; }

 private:
  struct Opened;
  void requireOpen(Place place) const;
  std::optional<Opened> openFound(const FileIdentity& found, Place place);
  Opened openAttempts(int located, bool throughLink, Place place);
  Opened createMissing(const FileIdentity& found, Place place);
  void adopt(const Opened& opened, const FileIdentity& found, Place place);
  std::int64_t requireNameLeadsHere(Place place);
  std::optional<Bytes> requireUnchanged(std::size_t count, std::int64_t size, Place place);
  void requireWrittenBack(std::int64_t at, BytesView bytes, Place place);
  bool changedMeanwhile();
  void remember(std::int64_t position, BytesView bytes);
  void undoShortWrite(const Bytes& replaced, std::size_t written, std::int64_t size);
  SystemAnswer syncAndClose(int handle);

  RetriedRequests requests_;
  // The name the channel was opened with, as the start-up check found it.
  std::string name_;
  int handle_ = -1;
  FileAccess access_ = FileAccess::ReadWrite;
  bool open_ = false;
  // The read-and-write attempt of the open was refused for a reason that means
  // 70 (a read-only file system: the write-protected medium of the DOS days;
  // another program's lease or mandatory lock), so a write says so too.
  bool writeProtected_ = false;
  // A write was asked for since the open: the close syncs the file.
  bool written_ = false;
  // Held wider than a position so that moving on past 2^31 - 1 cannot wrap.
  std::int64_t position_ = 0;
  // The file's size as this channel knows it: at the open, then grown by its
  // own writes.
  std::int64_t expectedSize_ = 0;
  // The bytes this channel last read or wrote, by position.
  std::map<std::int64_t, char> known_;
};

}  // namespace kvsave
