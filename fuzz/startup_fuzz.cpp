// The start-up decision from a command tail and a directory listing. The
// listing's order never matters; a savegame chosen for editing is a plain file
// of the listing whose name, upper-cased, is the typed one; one is chosen
// whenever the listing has such a file (and the tail asks for no help, fits a
// DOS command line and names a bare file); and a name spelled exactly as
// typed wins over one that differs in case.
//
// Input: the tail, then the listing's entries, each after a NUL byte. An
// entry's first byte says what it is: bit 7 set, no plain file (a directory,
// a link the check refuses); bit 6, a symbolic link to a plain file; bits 0-1
// the name: 0 the entry's other bytes, 1 the typed name with the case of the
// letters changed where the bits of the entry's other bytes say, 2 the same in
// UTF-8, 3 the typed name followed by the entry's other bytes.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "support/cp437.hpp"

namespace {

using kvsave::Bytes;
using kvsave::BytesView;
using kvsave::FileIdentity;
using kvsave::StartupCheck;
using kvsave::StartupDecision;

void check(bool condition) {
  if (!condition) std::abort();
}

// A listing in a given order; which names are plain files, and which file
// each leads to, belongs to the name alone.
class Listing final : public kvsave::DirectoryListing {
 public:
  std::vector<std::string> order;
  std::map<std::string, std::optional<FileIdentity>> files;

  std::vector<std::string> names() const override { return order; }
  std::optional<FileIdentity> plainFile(const std::string& storedName) const override {
    const auto file = files.find(storedName);
    check(file != files.end());  // the check asks only about listed names
    return file->second;
  }
};

// The typed name: the tail from its fifth character on.
BytesView typedName(BytesView tail) {
  return tail.size() > 4 ? tail.substr(4) : BytesView{};
}

// Flips the case of the ASCII letters where bits of mask are set.
std::string withCaseChanged(BytesView name, BytesView mask) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size() && !mask.empty(); ++i) {
    const bool flip = (static_cast<std::uint8_t>(mask[(i / 8) % mask.size()]) >> (i % 8)) & 1;
    const char lower = static_cast<char>(out[i] | 0x20);
    if (flip && lower >= 'a' && lower <= 'z') out[i] ^= 0x20;
  }
  return out;
}

std::string entryName(BytesView tail, std::uint8_t kind, BytesView rest) {
  switch (kind & 3) {
    case 1:
      return withCaseChanged(typedName(tail), rest);
    case 2:
      return kvsave::cp437::toUtf8Glyphs(withCaseChanged(typedName(tail), rest));
    case 3:
      return std::string(typedName(tail)) + std::string(rest);
    default:
      return std::string(rest);
  }
}

Listing listingOf(BytesView tail, BytesView entries) {
  Listing listing;
  std::uint64_t inode = 100;
  while (!entries.empty()) {
    const std::size_t end = std::min(entries.find('\0'), entries.size());
    const BytesView entry = entries.substr(0, end);
    entries.remove_prefix(std::min(end + 1, entries.size()));
    if (entry.empty()) continue;
    const auto flags = static_cast<std::uint8_t>(entry[0]);
    const std::string name = entryName(tail, flags, entry.substr(1));
    // A directory holds no name twice, none with a slash and none empty.
    if (name.empty() || name.find('/') != std::string::npos || listing.files.contains(name)) continue;
    listing.order.push_back(name);
    listing.files[name] =
        (flags & 0x80) != 0 ? std::nullopt : std::optional<FileIdentity>({1, inode++, (flags & 0x40) != 0});
  }
  return listing;
}

// A stored name as the code page's text: by its characters when it is valid
// UTF-8, byte for byte otherwise.
Bytes asCp437(const std::string& stored) {
  for (BytesView rest = stored; !rest.empty();) {
    const auto step = kvsave::cp437::decodeUtf8(rest);
    if (!step || (step->codePoint == 0xFFFD && step->length == 1)) return stored;
    rest.remove_prefix(step->length);
  }
  return kvsave::cp437::fromUtf8(stored);
}

// The same float, a NaN and the sign of a zero included.
bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same(const StartupCheck& a, const StartupCheck& b) {
  return a.decision == b.decision && sameBits(a.levelOffset, b.levelOffset) && a.namePart == b.namePart &&
         a.storedName == b.storedName && a.identity.device == b.identity.device &&
         a.identity.inode == b.identity.inode && a.identity.throughLink == b.identity.throughLink;
}

bool asksForHelp(const Bytes& namePart) {
  return namePart.empty() || namePart == "/?" || namePart == "/H" || namePart == "/HELP";
}

// A name of a file of the current directory alone: no drive, directory or
// wildcard, no blank at either end.
bool isBare(BytesView name) {
  return !name.empty() && name.front() != ' ' && name.back() != ' ' &&
         name.find_first_of("/\\:*?") == BytesView::npos;
}

// The listed plain files, not hidden, whose text passes test.
std::vector<std::string> plainFilesWhere(const Listing& listing,
                                         const std::function<bool(const Bytes&)>& test) {
  std::vector<std::string> found;
  for (const auto& [name, file] : listing.files)
    if (file && name.front() != '.' && test(asCp437(name))) found.push_back(name);
  return found;
}

void checkChoice(const Listing& listing, BytesView tail, const StartupCheck& decided) {
  const BytesView typed = typedName(tail);
  const Bytes upper = kvsave::toUpperCp437(typed);
  check(decided.namePart == upper);
  const auto matches =
      plainFilesWhere(listing, [&](const Bytes& text) { return kvsave::toUpperCp437(text) == upper; });
  if (asksForHelp(decided.namePart)) {
    check(decided.decision == StartupDecision::ShowHelp);
    return;
  }
  const bool findable = tail.size() <= 127 && isBare(typed) && !matches.empty();
  check((decided.decision == StartupDecision::EditSavegame) == findable);
  if (!findable) {
    check(decided.decision == StartupDecision::NotASavegame && decided.storedName.empty());
    return;
  }
  check(std::find(matches.begin(), matches.end(), decided.storedName) != matches.end());
  const FileIdentity& identity = *listing.files.at(decided.storedName);
  check(decided.identity.device == identity.device && decided.identity.inode == identity.inode &&
        decided.identity.throughLink == identity.throughLink);
  const bool exactListed =
      !plainFilesWhere(listing, [&](const Bytes& text) { return text == typed; }).empty();
  if (exactListed) check(asCp437(decided.storedName) == typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BytesView input(reinterpret_cast<const char*>(data), size);
  const std::size_t tailEnd = std::min(input.find('\0'), input.size());
  const BytesView tail = input.substr(0, tailEnd);
  Listing listing = listingOf(tail, input.substr(std::min(tailEnd + 1, input.size())));

  const StartupCheck decided = kvsave::decideStartup(listing, tail);
  checkChoice(listing, tail, decided);

  // The same decision for the listing reversed, turned by one and sorted.
  Listing other = listing;
  std::reverse(other.order.begin(), other.order.end());
  check(same(kvsave::decideStartup(other, tail), decided));
  if (!other.order.empty()) std::rotate(other.order.begin(), other.order.begin() + 1, other.order.end());
  check(same(kvsave::decideStartup(other, tail), decided));
  std::sort(other.order.begin(), other.order.end());
  check(same(kvsave::decideStartup(other, tail), decided));

  // The offset and the name part are the tail's alone.
  const StartupCheck alone = kvsave::decideStartup(Listing{}, tail);
  check(sameBits(alone.levelOffset, decided.levelOffset));
  check(alone.namePart == decided.namePart);
  return 0;
}
