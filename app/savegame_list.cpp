#include "app/savegame_list.hpp"

#include <algorithm>
#include <map>

#include "app/command_line.hpp"
#include "app/gnu_options.hpp"
#include "app/player_words.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "savegame/layout.hpp"
#include "savegame/resource_codec.hpp"
#include "support/cp437.hpp"

namespace kvsave {

namespace {

constexpr int kUsageStatus = 2;
constexpr std::array<ResourceKind, 3> kKinds = {ResourceKind::Gold, ResourceKind::Lumber, ResourceKind::Oil};

// The names of one case form only: the start-up check, run over it, decides
// for a name as over the whole folder (it compares upper-cased forms alone),
// without reading every other name again.
class SameFormListing final : public DirectoryListing {
 public:
  SameFormListing(const DirectoryListing& whole, std::vector<std::string> names)
      : whole_(whole), names_(std::move(names)) {}
  std::vector<std::string> names() const override { return names_; }
  std::optional<FileIdentity> plainFile(const std::string& storedName) const override {
    return whole_.plainFile(storedName);
  }

 private:
  const DirectoryListing& whole_;
  std::vector<std::string> names_;
};

// The form the start-up check compares: the name as code page 437, upper-cased.
Bytes caseForm(const std::string& storedName) {
  return toUpperCp437(readCommandTail({storedName}));
}

// The file of name when the editing run would edit it for the name typed as
// stored: the very check the run makes.
std::optional<FileIdentity> acceptedFile(const DirectoryListing& sameForm, const std::string& name) {
  const StartupCheck check = decideStartup(sameForm, readCommandTail({"000", name}));
  if (check.decision != StartupDecision::EditSavegame || check.storedName != name) return std::nullopt;
  return check.identity;
}

// An open handle, closed at the end of its scope.
class OpenHandle {
 public:
  OpenHandle(FileRequests& files, int handle) : files_(files), handle_(handle) {}
  ~OpenHandle() { files_.close(handle_); }
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;
  int get() const { return handle_; }

 private:
  FileRequests& files_;
  int handle_;
};

bool listedSize(std::int64_t size) {
  return size >= kSmallestListedSize && size <= kLargestListedSize;
}

Bytes readBytes(FileRequests& files, int handle, std::int64_t position, std::size_t count) {
  Bytes bytes(count, '\0');
  const SystemAnswer answer = files.readAt(handle, position, bytes.data(), count);
  bytes.resize(answer.refused() ? 0 : static_cast<std::size_t>(answer.value));
  return bytes;
}

ListedAmounts readAmounts(FileRequests& files, int handle, float offset) {
  ListedAmounts amounts;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const auto position = fieldPosition(kKinds[i], offset);
    if (!position || *position < 0) continue;
    const Bytes raw = readBytes(files, handle, *position, kResourceFieldLength);
    if (raw.size() >= 2) amounts[i] = decodeResourceValue(raw, Place::None);
  }
  PendingNumericFault::clear();  // a position that overflowed is shown as "-", not reported
  return amounts;
}

// The savegame's line, when it is to be listed: the entry is looked at (a
// handle that opens nothing) before the file is opened for reading.
std::optional<ListedSavegame> readListed(FileRequests& files, const LeaseCheck& leased,
                                         const std::string& name, const FileIdentity& identity,
                                         const std::vector<ListedOffset>& offsets) {
  FileStatus status;
  const SystemAnswer located = files.locate(name, identity.throughLink, status);
  if (located.refused()) return std::nullopt;
  const OpenHandle entry(files, static_cast<int>(located.value));
  if (!status.regular || status.device != identity.device || status.inode != identity.inode ||
      !listedSize(status.size))
    return std::nullopt;
  ListedSavegame listed{name, std::nullopt, std::vector<ListedAmounts>(offsets.size())};
  if (leased(status.device, status.inode)) return listed;
  const SystemAnswer opened = files.reopen(entry.get(), FileAccess::ReadOnly);
  if (opened.refused()) return listed;
  const OpenHandle file(files, static_cast<int>(opened.value));
  listed.description = readBytes(files, file.get(), kDescriptionPosition, kDescriptionLength);
  for (std::size_t i = 0; i < offsets.size(); ++i)
    listed.amounts[i] = readAmounts(files, file.get(), offsets[i].value);
  return listed;
}

std::string amountText(const std::optional<std::int64_t>& amount) {
  return amount ? std::to_string(*amount) : std::string("-");
}

// Columns on a terminal: one per character, not per byte.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width, bool right) {
  const std::string fill(width - std::min(width, displayWidth(text)), ' ');
  return right ? fill + text : text + fill;
}

std::string withoutTrailingBlanks(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// A table for a person: cells of text, each column as wide as its widest cell.
struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> rightAligned;

  std::string text() const {
    std::vector<std::size_t> widths(rightAligned.size(), 0);
    for (const auto& row : rows)
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
    std::string out;
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i)
        line += (i > 0 ? "  " : "") + padded(row[i], widths[i], rightAligned[i]);
      out += withoutTrailingBlanks(line) + "\n";
    }
    return out;
  }
};

std::string descriptionForPerson(const ListedSavegame& savegame) {
  return savegame.description ? cp437::toUtf8Glyphs(*savegame.description) : std::string("-");
}

}  // namespace

std::optional<std::vector<ListedOffset>> listedOffsets(const std::vector<std::string>& arguments) {
  if (arguments.size() > 2) return std::nullopt;
  if (arguments.size() == 1) return std::vector<ListedOffset>{{"000", 0}, {"020", 20}};
  const Bytes x = readCommandTail({arguments[1]});
  if (x.size() > 3) return std::nullopt;
  ListedOffset offset{arguments[1], 0};
  // As the start-up check reads the first three characters of the tail.
  if (const auto value = valueOfText(x)) toSingle(*value, offset.value);
  PendingNumericFault::clear();
  return std::vector<ListedOffset>{offset};
}

bool doubtful(const ListedAmounts& amounts) {
  return std::any_of(amounts.begin(), amounts.end(), [](const auto& amount) {
    return !amount || *amount < 0 || *amount > kLargestSensibleAmount;
  });
}

std::vector<ListedSavegame> listSavegames(const DirectoryListing& directory, FileRequests& files,
                                          const LeaseCheck& leased,
                                          const std::vector<ListedOffset>& offsets) {
  std::map<Bytes, std::vector<std::string>> forms;
  for (std::string& name : directory.names())
    if (name != "." && name != "..") forms[caseForm(name)].push_back(std::move(name));
  std::vector<ListedSavegame> listed;
  for (const auto& [form, names] : forms) {
    const SameFormListing sameForm(directory, names);
    for (const std::string& name : names)
      if (const auto identity = acceptedFile(sameForm, name))
        if (auto savegame = readListed(files, leased, name, *identity, offsets))
          listed.push_back(std::move(*savegame));
  }
  std::sort(listed.begin(), listed.end(),
            [](const ListedSavegame& a, const ListedSavegame& b) { return a.storedName < b.storedName; });
  return listed;
}

// One row per offset, so that the offsets stand one above the other and the
// table fits 80 columns; the name and the description in the first.
std::string listForPerson(const std::vector<ListedSavegame>& savegames,
                          const std::vector<ListedOffset>& offsets) {
  if (savegames.empty()) return "No savegame here that kvsave would edit.\n";
  Table table;
  table.rightAligned = {false, false, false, true, true, true, false};
  table.rows.push_back({"NAME", "DESCRIPTION", "OFFSET", "GOLD", "LUMBER", "OIL", ""});
  bool marked = false;
  for (const ListedSavegame& savegame : savegames) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const ListedAmounts& amounts = savegame.amounts[i];
      std::vector<std::string> row;
      row.push_back(i == 0 ? visibleText(savegame.storedName) : std::string());
      row.push_back(i == 0 ? descriptionForPerson(savegame) : std::string());
      row.push_back(visibleText(offsets[i].text));
      for (const auto& amount : amounts) row.push_back(amountText(amount));
      row.emplace_back(doubtful(amounts) ? "?" : "");
      marked = marked || doubtful(amounts);
      table.rows.push_back(row);
    }
  }
  std::string out = table.text();
  if (marked)
    out +=
        "? marks amounts not all within 0 to 800000 (or not all in the file):\n"
        "  that offset likely does not fit that savegame.\n";
  return out;
}

std::string listForScript(const std::vector<ListedSavegame>& savegames,
                          const std::vector<ListedOffset>& offsets) {
  std::string out;
  for (const ListedSavegame& savegame : savegames) {
    out +=
        visibleText(savegame.storedName) + "\t" +
        (savegame.description ? visibleText(cp437::toUtf8Glyphs(*savegame.description)) : std::string("-"));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const ListedAmounts& amounts = savegame.amounts[i];
      for (const auto& amount : amounts) out += "\t" + amountText(amount);
      out += doubtful(amounts) ? "\t?" : "\tok";
    }
    out += "\n";
  }
  return out;
}

bool isListCommand(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments.front() == "--list";
}

int answerList(const std::vector<std::string>& arguments, const DirectoryListing& directory,
               FileRequests& files, const LeaseCheck& leased, int outFd, int errFd, bool forPerson) {
  const auto offsets = listedOffsets(arguments);
  if (!offsets) {
    tellPlayer(errFd,
               "kvsave: --list takes at most one argument, a level offset of up to three characters: "
               "kvsave --list [x]");
    return kUsageStatus;
  }
  if (directory.names().empty()) {
    const std::string folder = currentFolder();
    tellPlayer(errFd,
               "kvsave: " + (folder.empty() ? std::string("the current folder") : visibleText(folder)) +
                   " cannot be read: check its permissions");
    return kUsageStatus;
  }
  const std::vector<ListedSavegame> savegames = listSavegames(directory, files, leased, *offsets);
  writeAll(outFd, forPerson ? listForPerson(savegames, *offsets) : listForScript(savegames, *offsets));
  return 0;
}

}  // namespace kvsave
