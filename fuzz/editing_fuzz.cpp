// The editing run on a savegame held in memory: its size, its bytes and the
// level offset come from the input, and so do one failing file request (an
// errno, a short write or another holder's lock) and the typed keys. However
// the run ends, no byte outside the three resource fields changes, each field
// holds its old bytes or one whole amount (0 to 800000: an accepted entry is
// written rounded, so 0.3 writes 0), the file never shrinks, every handle is
// closed and every lock given back, and only a documented run-time error code
// ends the run.
//
// Input: an 11-byte header, then one key per byte.
//   0      the failure: 0 none, 1 an errno, 2 a short write, 3 a held lock
//   1      which request fails: the n-th of all requests for an errno, the
//          n-th write or lock (n modulo 4) for the other two
//   2      the errno (1 + byte % 133), or the bytes a short write moves (byte % 3)
//   3, 4   the file's size, least significant byte first, modulo 1024
//   5      the level offset's form: 0 the offset 0, 1 the signed 16-bit number
//          in bytes 6 and 7, 2 the float whose bits are bytes 6 to 9, 3 the
//          offset 20 (level 8 and after)
//   6-9    the level offset's bits
//   10     the seed of the file's pseudo-random bytes
// Keys: CR is Enter, BS Backspace, ESC Esc, NUL the left arrow (0, 75); every
// other byte is its character.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "savegame/file_requests.hpp"
#include "savegame/save_game_file.hpp"
#include "support/error_codes.hpp"
#include "support/runtime_error.hpp"

namespace {

using kvsave::FileAccess;
using kvsave::FileStatus;
using kvsave::SystemAnswer;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every code of support/error_codes.hpp: the only ones an editing run may end with.
namespace code = kvsave::error_code;
constexpr std::array kDocumentedCodes = {
    code::kInvalidArgument, code::kOverflow,         code::kNoMemory,     code::kInvalidHandle,
    code::kFileNotFound,    code::kDeviceFailure,    code::kDiskFull,     code::kNegativePosition,
    code::kInvalidName,     code::kTooManyOpenFiles, code::kUnknownUnit,  code::kWriteProtected,
    code::kDataError,       code::kNotSameDevice,    code::kAccessDenied, code::kPathNotFound,
};

bool isDocumented(int errorCode) {
  for (int documented : kDocumentedCodes)
    if (documented == errorCode) return true;
  return false;
}

enum class Failure : std::uint8_t { None, Errno, ShortWrite, HeldLock };

constexpr std::size_t kHeaderSize = 11;
constexpr const char* kName = "SAVE2.SAV";
constexpr std::uint64_t kDevice = 8;
constexpr std::uint64_t kInode = 4711;
// The medium holds files up to this size; a write beyond it is refused as a
// file-size limit refuses it. (A level offset can put the fields 2 GiB on.)
constexpr std::size_t kLargestFile = std::size_t{1} << 20;

// One regular file under kName, in memory. Every request counts; the one the
// input picks fails. Handles are numbered from 3; each open one is tracked,
// and so is every byte range locked.
class MemoryFile final : public kvsave::FileRequests {
 public:
  MemoryFile(std::string bytes, Failure failure, unsigned failingCall, unsigned detail)
      : bytes(std::move(bytes)), failure_(failure), failingCall_(failingCall), detail_(detail) {}

  SystemAnswer locate(const std::string& name, bool, FileStatus& status) override {
    if (const auto refused = injected()) return *refused;
    if (name != kName) return {0, ENOENT};
    status = statusNow();
    return {newHandle(), 0};
  }
  SystemAnswer reopen(int located, FileAccess) override {
    if (const auto refused = injected()) return *refused;
    if (!open.contains(located)) return {0, EBADF};
    return {newHandle(), 0};
  }
  SystemAnswer createExclusive(const std::string&) override {
    if (const auto refused = injected()) return *refused;
    return {0, EEXIST};  // the savegame has the only name the run asks for
  }
  SystemAnswer status(int handle, FileStatus& status) override {
    if (const auto refused = injected()) return *refused;
    if (!open.contains(handle)) return {0, EBADF};
    status = statusNow();
    return {};
  }
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override {
    if (const auto refused = injected()) return *refused;
    if (name != kName) return {0, ENOENT};
    status = statusNow();
    return {};
  }
  SystemAnswer lockRange(int, std::int64_t position, std::size_t count) override {
    if (const auto refused = injected()) return *refused;
    if (failure_ == Failure::HeldLock && locks_++ == failingCall_ % 4) return {1, 0};
    check(locked.insert({position, count}).second);
    return {};
  }
  SystemAnswer unlockRange(int, std::int64_t position, std::size_t count) override {
    const auto refused = injected();
    locked.erase({position, count});
    return refused.value_or(SystemAnswer{});
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    if (const auto refused = injected()) return *refused;
    check(open.contains(handle) && position >= 0);
    const auto at = static_cast<std::size_t>(position);
    const std::size_t moved = at >= bytes.size() ? 0 : std::min(count, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, moved);
    return {static_cast<std::int64_t>(moved), 0};
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* data, std::size_t count) override {
    if (const auto refused = injected()) return *refused;
    check(open.contains(handle) && position >= 0);
    std::size_t moved = count;
    if (failure_ == Failure::ShortWrite && writes_++ == failingCall_ % 4)
      moved = std::min<std::size_t>(count - 1, detail_ % 3);
    const auto at = static_cast<std::size_t>(position);
    if (at + moved > kLargestFile) return {0, EFBIG};
    if (at + moved > bytes.size()) bytes.resize(at + moved, '\0');
    std::memcpy(bytes.data() + at, data, moved);
    return {static_cast<std::int64_t>(moved), 0};
  }
  SystemAnswer syncData(int) override { return injected().value_or(SystemAnswer{}); }
  SystemAnswer sync(int) override { return injected().value_or(SystemAnswer{}); }
  SystemAnswer truncate(int, std::int64_t size) override {
    if (const auto refused = injected()) return *refused;
    bytes.resize(static_cast<std::size_t>(size), '\0');
    return {};
  }
  SystemAnswer close(int handle) override {
    const auto refused = injected();  // the handle is gone whatever the answer
    check(open.erase(handle) == 1);
    return refused.value_or(SystemAnswer{});
  }

  std::string bytes;
  std::set<int> open;
  std::set<std::pair<std::int64_t, std::size_t>> locked;

 private:
  std::optional<SystemAnswer> injected() {
    if (failure_ == Failure::Errno && calls_++ == failingCall_)
      return SystemAnswer{0, 1 + static_cast<int>(detail_ % 133)};
    return std::nullopt;
  }
  FileStatus statusNow() const { return {kDevice, kInode, true, 1, static_cast<std::int64_t>(bytes.size())}; }
  int newHandle() {
    open.insert(nextHandle_);
    return nextHandle_++;
  }

  Failure failure_;
  unsigned failingCall_;
  unsigned detail_;
  unsigned calls_ = 0;
  unsigned writes_ = 0;
  unsigned locks_ = 0;
  int nextHandle_ = 3;
};

// The typed keys; when they run out, the run is over.
class InputKeys final : public kvsave::KeySource {
 public:
  struct Exhausted {};
  InputKeys(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  kvsave::Key readKey() override {
    if (next_ == size_) throw Exhausted{};
    const std::uint8_t b = data_[next_++];
    switch (b) {
      case 13:
        return {13, 28};
      case 8:
        return {8, 14};
      case 27:
        return {27, 1};
      case 0:
        return {0, 75};
      default:
        return {b, 0};
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// A clock whose waits end at once at their deadline: tones never hold the run up.
class InstantClock final : public kvsave::ToneClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 std::chrono::nanoseconds deadline) override {
    if (deadline == kNever) {
      wake.wait(lock);
      return;
    }
    if (deadline.count() > now_.load()) now_.store(deadline.count());
  }

 private:
  std::atomic<std::int64_t> now_{0};
};

class SilentSink final : public kvsave::ToneSink {
 public:
  void sound(const kvsave::ToneSpan&) override {}
  void silence() override {}
  void stop() override {}
};

float levelOffsetOf(const std::uint8_t* header) {
  switch (header[5] % 4) {
    case 1:
      return static_cast<float>(static_cast<std::int16_t>(header[6] | (header[7] << 8)));
    case 2: {
      const std::uint32_t bits =
          header[6] | (header[7] << 8) | (header[8] << 16) | (static_cast<std::uint32_t>(header[9]) << 24);
      float offset = 0;
      std::memcpy(&offset, &bits, sizeof offset);
      return offset;
    }
    case 3:
      return 20;
    default:
      return 0;
  }
}

std::string savegameBytes(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// The three fields' positions as the layout defines them: base plus offset,
// rounded to nearest (halves to even); none outside the signed 32-bit range
// and none before the file's start (a seek there fails).
std::vector<std::int64_t> fieldPositions(float levelOffset) {
  std::vector<std::int64_t> positions;
  for (const double base : {504.0, 440.0, 568.0}) {
    const double position = std::nearbyint(base + static_cast<double>(levelOffset));
    if (position >= 0 && position <= 2147483647.0) positions.push_back(static_cast<std::int64_t>(position));
  }
  return positions;
}

bool inField(std::size_t at, const std::vector<std::int64_t>& fields) {
  for (const std::int64_t field : fields)
    if (static_cast<std::int64_t>(at) >= field && static_cast<std::int64_t>(at) < field + 3) return true;
  return false;
}

// A field as it was: each of its bytes the old one where the file had it, a
// zero (or nothing) where a write to a later field grew the file past it.
bool keepsOldBytes(const std::string& before, const std::string& after, std::size_t field) {
  for (std::size_t i = field; i < field + 3 && i < after.size(); ++i)
    if (after[i] != (i < before.size() ? before[i] : '\0')) return false;
  return true;
}

bool holdsWholeAmount(const std::string& after, std::size_t field) {
  if (field + 3 > after.size()) return false;
  const auto byteAt = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(after[i]));
  };
  const std::uint32_t amount = byteAt(field) | (byteAt(field + 1) << 8) | (byteAt(field + 2) << 16);
  return amount <= 800000;
}

void checkFile(const std::string& before, const std::string& after, float levelOffset) {
  const std::vector<std::int64_t> fields = fieldPositions(levelOffset);
  check(after.size() >= before.size());
  std::size_t end = before.size();
  for (const std::int64_t field : fields) end = std::max(end, static_cast<std::size_t>(field) + 3);
  check(after.size() <= end);
  for (std::size_t i = 0; i < after.size(); ++i)
    if (!inField(i, fields)) check(after[i] == (i < before.size() ? before[i] : '\0'));
  for (const std::int64_t field : fields) {
    const auto at = static_cast<std::size_t>(field);
    check(keepsOldBytes(before, after, at) || holdsWholeAmount(after, at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize) return 0;
  kvsave::setNumericMode();
  kvsave::PendingNumericFault::clear();
  const auto failure = static_cast<Failure>(data[0] % 4);
  const float levelOffset = levelOffsetOf(data);
  const std::string before = savegameBytes((data[3] | (data[4] << 8)) % 1024, data[10]);
  MemoryFile disk(before, failure, data[1], data[2]);
  InputKeys keys(data + kHeaderSize, size - kHeaderSize);
  kvsave::TextScreen screen(25, 80);
  InstantClock clock;
  {
    kvsave::ToneQueue tones([] { return std::make_unique<SilentSink>(); }, clock);
    kvsave::Console console{screen, keys, tones};
    kvsave::SaveGameFile file(disk);
    try {
      kvsave::editSavegame(console, file, levelOffset, kName, {kDevice, kInode, false});
      check(!file.isOpen());
    } catch (const kvsave::RuntimeError& error) {
      // The failure end reports a recorded numeric fault before the error's own code.
      check(isDocumented(kvsave::PendingNumericFault::take().value_or(error.code())));
    } catch (const InputKeys::Exhausted&) {
    }
  }
  kvsave::PendingNumericFault::clear();
  check(disk.open.empty());
  check(disk.locked.empty());
  checkFile(before, disk.bytes, levelOffset);
  return 0;
}
