#pragma once
// kvsave --list [x]: the savegames of the current folder that an editing run
// would accept, each with its description and its amounts at level offset x,
// or at both offsets the help text names (000 and 020) next to each other, so that
// a player sees which file is which slot and which offset fits it. Nothing is
// written or locked; every file is looked at before it is opened, and opened
// for reading only and without waiting (a lease is not broken).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/directory_listing.hpp"
#include "savegame/file_requests.hpp"
#include "support/bytes.hpp"

namespace kvsave {

// The sizes a savegame may have: at least up to the gold field at offset 000
// (its first two bytes), at most 16 MiB.
inline constexpr std::int64_t kSmallestListedSize = 506;
inline constexpr std::int64_t kLargestListedSize = std::int64_t{16} << 20;
// The largest amount an entry takes.
inline constexpr std::int64_t kLargestSensibleAmount = 800000;

// One level offset as typed (its text, shown in the header) and its value.
struct ListedOffset {
  std::string text;
  float value = 0;
};

// The amounts of one offset: gold, lumber, oil; nothing where the file holds
// fewer than 2 bytes of the field or its position lies beyond a file's range.
using ListedAmounts = std::array<std::optional<std::int64_t>, 3>;

struct ListedSavegame {
  std::string storedName;
  std::optional<Bytes> description;    // nothing when the file could not be read
  std::vector<ListedAmounts> amounts;  // one per offset, in the offsets' order
};

// The offsets of a --list command line: x alone, or 000 and 020; nothing for a
// usage error (more than one argument after --list, or an x longer than three
// characters).
std::optional<std::vector<ListedOffset>> listedOffsets(const std::vector<std::string>& arguments);

// Whether the amounts of one offset are not all there and within 0 to 800000.
bool doubtful(const ListedAmounts& amounts);

// Whether another program holds a write lease on the file of device and inode
// (files/leases.hpp): such a file is listed unread, since even a read-only
// open would ask its holder to give the lease up.
using LeaseCheck = std::function<bool(std::uint64_t device, std::uint64_t inode)>;

// The savegames of directory an editing run would accept, read through files
// (relative names), sorted by the stored names' bytes.
std::vector<ListedSavegame> listSavegames(const DirectoryListing& directory, FileRequests& files,
                                          const LeaseCheck& leased, const std::vector<ListedOffset>& offsets);

// For a person: columns with a header, a row per offset, doubtful offsets
// marked "?" and a closing line that says what the mark means.
std::string listForPerson(const std::vector<ListedSavegame>& savegames,
                          const std::vector<ListedOffset>& offsets);
// For a script: one record per file, fields separated by tabs, no header:
// name, description, then per offset gold, lumber, oil and "ok" or "?".
std::string listForScript(const std::vector<ListedSavegame>& savegames,
                          const std::vector<ListedOffset>& offsets);

// Whether the command line asks for the list: --list as its first argument.
bool isListCommand(const std::vector<std::string>& arguments);

// The whole --list run: the list on outFd (for a person when forPerson), or a
// one-line usage error or unreadable folder on errFd. Returns the exit status:
// 0, or 2 for those two.
int answerList(const std::vector<std::string>& arguments, const DirectoryListing& directory,
               FileRequests& files, const LeaseCheck& leased, int outFd, int errFd, bool forPerson);

}  // namespace kvsave
