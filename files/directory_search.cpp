#include "files/directory_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kvsave {

std::vector<std::string> directoryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  // readdir(3) tells the end from a failure (EOVERFLOW, EIO) by errno alone.
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) names.clear();
  closedir(dir);
  return names;
}

namespace {

// The kernel's limit of links followed in one path walk (MAXSYMLINKS): one
// more is ELOOP (path_resolution(7)).
constexpr std::size_t kMaxLinks = 40;
// The overflow id where /proc cannot say it: the kernel's default.
constexpr uid_t kDefaultOverflowId = 65534;

// A descriptor, closed when it goes.
class Handle {
 public:
  explicit Handle(int fd = -1) : fd_(fd) {}
  Handle(Handle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { release(); }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_;
};

// An entry of the folder open as at, itself and never what it links to; the
// handle opens nothing of a device or a FIFO (O_PATH).
Handle entryHandle(int at, const char* name) {
  return Handle(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

class SystemKernel final : public KernelAnswers {
 public:
  // /proc's files say their size is 0: read until the end.
  std::optional<std::string> procText(const std::string& path) const override {
    const Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t count = ::read(file.fd(), chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::nullopt;
      if (count == 0) return text;
      text.append(chunk.data(), static_cast<std::size_t>(count));
    }
  }
  int statusOfName(const std::string& path, struct stat& info) const override {
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
  }
};

FileIdentity identityOf(const struct stat& info, bool throughLink) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), throughLink};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The text of the symbolic link open as handle (an O_PATH handle of the link
// itself); nothing when it cannot be read whole.
std::optional<std::string> linkText(int handle) {
  std::array<char, PATH_MAX> text{};
  const ssize_t length = readlinkat(handle, "", text.data(), text.size());
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// The decimal number that text begins with after blanks and tabs, the rest
// of text after it; nothing when there is none.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
  const std::size_t start = std::min(text.find_first_not_of(" \t"), text.size());
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Whether id lies in a range of a uid_map text (user_namespaces(7): lines of
// "first-inside first-outside count"); nothing when the text is malformed.
std::optional<bool> mapsId(std::string_view map, std::uint64_t id) {
  bool mapped = false;
  while (!map.empty()) {
    const std::size_t lineEnd = std::min(map.find('\n'), map.size());
    std::string_view line = map.substr(0, lineEnd);
    map.remove_prefix(std::min(lineEnd + 1, map.size()));
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const auto first = takeNumber(line);
    const auto outside = takeNumber(line);
    const auto count = takeNumber(line);
    if (!first || !outside || !count || line.find_first_not_of(" \t") != std::string_view::npos)
      return std::nullopt;
    if (id >= *first && id - *first < *count) mapped = true;
  }
  return mapped;
}

// Whom the links and the folder on the way may belong to, as this user
// namespace shows the owners.
struct OwnerRule {
  uid_t effective = 0;
  std::optional<uid_t> unmapped;

  bool isNobodys(uid_t owner) const { return unmapped && owner == *unmapped; }
  bool isEffective(uid_t owner) const { return !isNobodys(owner) && owner == effective; }
  // Root's links are trusted: root could change where they lead anyway.
  bool linkCounts(uid_t linkOwner, uid_t fileOwner) const {
    return !isNobodys(linkOwner) && (linkOwner == effective || linkOwner == 0 || linkOwner == fileOwner);
  }
};

OwnerRule ownerRuleOf(const KernelAnswers& kernel) {
  return {::geteuid(), unmappedOwner(kernel.procText("/proc/self/uid_map"),
                                     kernel.procText("/proc/sys/kernel/overflowuid"))};
}

// fs.protected_hardlinks is 1: the kernel lets nobody link a file they could
// not write or read themselves (proc(5)).
bool hardLinksProtected(const KernelAnswers& kernel) {
  const std::optional<std::string> setting = kernel.procText("/proc/sys/fs/protected_hardlinks");
  if (!setting) return false;
  std::string_view text = *setting;
  return takeNumber(text) == std::uint64_t{1};
}

// Whether another user may put a name into the folder: it is writable by
// group or others (sticky and world-writable among them), or not the
// effective user's.
bool othersMayWriteFolder(int folder, const OwnerRule& owners) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return true;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !owners.isEffective(info.st_uid);
}

// Puts the entries of a link's text on the walk's stack, the first on top.
// A text that ends in "/" asks for a folder: a last entry "." says so.
void pushEntries(std::vector<std::string>& pending, std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!entries.empty() && text.back() == '/') entries.emplace_back(".");
  pending.insert(pending.end(), entries.rbegin(), entries.rend());
}

// Where the walk of a name ended: the regular file, the folder it stands in,
// and the owners of the links met on the way, in order.
struct WalkEnd {
  Handle folder;
  struct stat file {};
  std::vector<uid_t> linkOwners;
};

// Follows the entry name of folder as the kernel resolves a path
// (path_resolution(7)), one entry at a time through handles that follow no
// link. A link met, last or as a folder on the way, is read through its own
// handle, and its text goes on from the folder the link stands in (from the
// root when it begins with "/"): what the walk asked the owner of is what it
// follows, whatever the names hold meanwhile. Nothing when an entry is
// missing, more than 40 links are met, or the walk ends anywhere but at a
// regular file.
std::optional<WalkEnd> walk(Handle folder, const std::string& name) {
  std::vector<std::string> pending{name};
  std::vector<uid_t> linkOwners;
  while (!pending.empty()) {
    const std::string entry = std::move(pending.back());
    pending.pop_back();
    Handle next = entryHandle(folder.fd(), entry.c_str());
    struct stat info {};
    if (!next.valid() || ::fstat(next.fd(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
      const std::optional<std::string> text = linkText(next.fd());
      if (!text || text->empty() || linkOwners.size() == kMaxLinks) return std::nullopt;
      linkOwners.push_back(info.st_uid);
      if (text->front() == '/') folder = Handle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) return std::nullopt;
      pushEntries(pending, *text);
    } else if (pending.empty()) {
      if (!S_ISREG(info.st_mode)) return std::nullopt;
      return WalkEnd{std::move(folder), info, std::move(linkOwners)};
    } else {
      if (!S_ISDIR(info.st_mode)) return std::nullopt;
      folder = std::move(next);
    }
  }
  return std::nullopt;  // a text that ends at a folder: "/", "..", "dir/"
}

// The rules for the file a walk ended at (plainFileOf).
bool walkCounts(const WalkEnd& end, const KernelAnswers& kernel) {
  const OwnerRule owners = ownerRuleOf(kernel);
  for (const uid_t owner : end.linkOwners)
    if (!owners.linkCounts(owner, end.file.st_uid)) return false;
  return end.file.st_nlink <= 1 || hardLinksProtected(kernel) ||
         !othersMayWriteFolder(end.folder.fd(), owners);
}

}  // namespace

const KernelAnswers& systemKernel() {
  static const SystemKernel kernel;
  return kernel;
}

std::optional<uid_t> unmappedOwner(const std::optional<std::string>& uidMap,
                                   const std::optional<std::string>& overflowUid) {
  uid_t overflow = kDefaultOverflowId;
  if (overflowUid) {
    std::string_view text = *overflowUid;
    if (const auto value = takeNumber(text); value && *value <= UINT32_MAX)
      overflow = static_cast<uid_t>(*value);
  }
  const std::optional<bool> mapped = uidMap ? mapsId(*uidMap, overflow) : std::nullopt;
  if (mapped.value_or(false)) return std::nullopt;
  return overflow;
}

// The name is followed from one handle of the directory; a name of more than
// one entry is none of the directory's.
std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name,
                                        const KernelAnswers& kernel) {
  if (name.find('/') != std::string::npos) return std::nullopt;
  Handle folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  const std::optional<WalkEnd> end = walk(std::move(folder), name);
  if (!end || !walkCounts(*end, kernel)) return std::nullopt;
  const bool throughLink = !end->linkOwners.empty();
  // The name as the kernel follows it must lead to the walk's file: that
  // keeps the kernel's own refusals, and the file the open will find.
  struct stat byName {};
  if (throughLink &&
      (kernel.statusOfName(directory + "/" + name, byName) != 0 || !sameFile(byName, end->file)))
    return std::nullopt;
  return identityOf(end->file, throughLink);
}

std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name) {
  return plainFileOf(directory, name, systemKernel());
}

}  // namespace kvsave
