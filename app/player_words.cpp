#include "app/player_words.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_line.hpp"
#include "app/gnu_options.hpp"
#include "app/places.hpp"
#include "support/cp437.hpp"
#include "support/error_codes.hpp"

namespace kvsave {

namespace {

// The longest command tail that DOS passes to a program (as the start-up check).
constexpr std::size_t kMaxTail = 127;

constexpr std::string_view kOffsetAdvice = "000 for levels 1 to 7, 020 from level 8 on";

// What a code means and what to do, in the player's words (the EXIT STATUS
// table of the manual page). "{file}" stands for the savegame and its folder,
// "{folder}" for the folder alone.
struct CodeWords {
  int code;
  std::string_view words;
};

// clang-format off
constexpr std::array<CodeWords, 16> kCodeWords = {{
    {error_code::kInvalidArgument,
     "an argument was out of its range (error 5): please report it with the command line used"},
    {error_code::kOverflow,
     "the level offset puts the amounts beyond the positions a file can have: use 000 or 020 "
     "(000 for levels 1 to 7, 020 from level 8 on); nothing was written"},
    {error_code::kNoMemory, "the system had no memory for a request: close other programs and start again"},
    {error_code::kInvalidHandle,
     "a request on a file that was not open: this is a fault of kvsave, please report it; "
     "the amounts accepted before stay written"},
    {error_code::kFileNotFound,
     "{file} was removed or renamed away while it was edited, and nothing more was written: "
     "find the savegame and start again on it"},
    {error_code::kDeviceFailure,
     "the terminal could not be set up: start kvsave in a terminal window or on the Linux console"},
    {error_code::kDiskFull,
     "the medium of {folder} is full, or the disk quota or the file-size limit is reached: "
     "free some space and start again; the amounts accepted before stay written"},
    {error_code::kNegativePosition,
     "the level offset gives a negative file position: use 000 or 020 (000 for levels 1 to 7, 020 from "
     "level 8 on)"},
    {error_code::kInvalidName, "the savegame's name is empty or holds * or ?: give one file's full name"},
    {error_code::kTooManyOpenFiles, "too many files are open: close other programs and start again"},
    {error_code::kUnknownUnit,
     "the device of {folder} is missing or does not know the request: check that the medium is "
     "still there and start again"},
    {error_code::kWriteProtected,
     "{file} is held or was changed by another program, or the medium is mounted read-only, and "
     "nothing more was written: close the game or the other editor, check the mount "
     "(findmnt -T .), and start again"},
    {error_code::kDataError,
     "the medium failed to read or write {file}: copy the savegame to a sound medium, check the "
     "disk, and start again there"},
    {error_code::kNotSameDevice, "not the same device (error 74): please report it with the command line used"},
    {error_code::kAccessDenied,
     "{file} may only be read: check its permissions (ls -l) and start again as a user who may "
     "write it"},
    {error_code::kPathNotFound, "the path to {file} cannot be followed: start kvsave in the savegame's folder"},
}};

// The call sites that place the cursor on the editing screen (app/editor.cpp):
// code 5 there is a row beyond the terminal's last one.
constexpr std::array<Place, 13> kCursorPlaces = {
    place::PlaceTitle,        place::PlaceDescriptionLabel, place::PlaceAmountLabels, place::PlaceDescription,
    place::PlaceGoldAmount,   place::PlaceLumberAmount,     place::PlaceOilAmount,    place::PlaceGoldPrompt,
    place::PlaceLumberPrompt, place::PlaceOilPrompt,        place::PlaceGoldEntry,    place::PlaceLumberEntry,
    place::PlaceOilEntry,
};

// The call sites that decode an amount: code 5 there is a field cut short.
constexpr std::array<Place, 3> kDecodePlaces = {place::DecodeGold, place::DecodeLumber, place::DecodeOil};
// clang-format on

constexpr std::string_view kTerminalTooSmall =
    "the terminal has fewer than the 10 rows the editing screen needs: make the window taller and start "
    "again; nothing was written";
constexpr std::string_view kFileTooShort =
    "{file} is too short for the amounts at this level offset: check the offset (000 for levels 1 to 7, "
    "020 from level 8 on; kvsave --list shows both); nothing was written";

template <std::size_t N>
bool oneOf(Place place, const std::array<Place, N>& places) {
  return std::find(places.begin(), places.end(), place) != places.end();
}

std::string_view wordsOfCode(int code, Place place) {
  if (code == error_code::kInvalidArgument && oneOf(place, kCursorPlaces)) return kTerminalTooSmall;
  if (code == error_code::kInvalidArgument && oneOf(place, kDecodePlaces)) return kFileTooShort;
  for (const CodeWords& entry : kCodeWords)
    if (entry.code == code) return entry.words;
  return {};
}

std::string quoted(std::string_view bytes) {
  return "\"" + visibleText(bytes) + "\"";
}

std::string folderText(const std::string& folder) {
  return folder.empty() ? std::string("the current folder") : visibleText(folder);
}

void replaceAll(std::string& text, std::string_view marker, const std::string& by) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + by.size()))
    text.replace(at, marker.size(), by);
}

// One UTF-8 character (or one byte of invalid UTF-8) at the front of text: its length.
std::size_t characterLength(std::string_view text) {
  const auto step = cp437::decodeUtf8(text);
  return step ? step->length : 1;
}

// The name part as the player typed it: the arguments joined by one blank,
// leading blanks dropped, from the fifth character on.
std::string typedNamePart(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i > 0 ? " " : "") + arguments[i];
  std::string_view rest(joined);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  for (int skipped = 0; skipped < 4 && !rest.empty(); ++skipped) rest.remove_prefix(characterLength(rest));
  return std::string(rest);
}

// The first three characters do not make the offset with one blank after it:
// the name then starts too early or too late.
bool offsetMisplaced(BytesView tail) {
  return tail.size() < 4 || tail.substr(0, 3).find(' ') != BytesView::npos ||
         (tail[3] != ' ' && tail[3] != '\t');
}

// The command line the player likely meant: the offset as three digits (000
// unless one or two digits were given) and the name after it.
std::string meantCommand(const std::vector<std::string>& arguments) {
  std::string first = arguments.empty() ? std::string() : arguments.front();
  std::string name = arguments.size() > 1 ? arguments.back() : first;
  std::string offset = "000";
  const bool digits = !first.empty() && first.size() < 3 &&
                      std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && arguments.size() > 1) offset = std::string(3 - first.size(), '0') + first;
  return "kvsave " + offset + " " + visibleText(name);
}

std::string kindWords(const NotASavegameFinding& finding) {
  switch (finding.kind) {
    case EntryKind::Directory:
      return "it is a folder";
    case EntryKind::SymbolicLink:
      return "it is another user's symbolic link, or one that leads to no plain file";
    case EntryKind::Fifo:
      return "it is a FIFO";
    case EntryKind::Socket:
      return "it is a socket";
    case EntryKind::Device:
      return "it is a device";
    case EntryKind::Regular:
    case EntryKind::Missing:
      break;
  }
  if (!finding.word.empty() && finding.word.front() == '.') return "it is hidden: its name begins with a dot";
  return "it is another user's link to a file";
}

std::string causeWords(const std::vector<std::string>& arguments, const NotASavegameFinding& finding,
                       const std::string& folder) {
  switch (finding.cause) {
    case NotASavegameCause::TooLong:
      return "the command line is longer than the 127 characters a DOS program gets: shorten it";
    case NotASavegameCause::FolderUnreadable:
      return folderText(folder) +
             " cannot be read: check its permissions, or start kvsave in the savegame folder";
    case NotASavegameCause::PathGiven:
      return "a path was given, and kvsave edits only a file of the current folder: change to the savegame's "
             "folder (cd) and give the file's name alone";
    case NotASavegameCause::Wildcard:
      return "* and ? are taken as they are, not as wildcards: give the savegame's full name (kvsave --list "
             "shows them)";
    case NotASavegameCause::OptionWord:
      return quoted(finding.word) + " is no option here (see kvsave --help; an option stands alone)";
    case NotASavegameCause::OffsetNotThreeCharacters:
      return "the offset is not three characters (" + std::string(kOffsetAdvice) +
             "), so the name was read from the wrong place: as in " + meantCommand(arguments);
    case NotASavegameCause::BlankAroundName:
      return "the name has a blank before or after it: put one blank between the offset and the name";
    case NotASavegameCause::NotAPlainFile:
      return quoted(finding.word) + " here is no plain file of your own (" + kindWords(finding) +
             "): name a savegame file (kvsave --list shows them)";
    case NotASavegameCause::NoSuchName:
      break;
  }
  return "no such name here: start kvsave in the savegame folder (kvsave --list shows its savegames)";
}

NotASavegameFinding found(NotASavegameCause cause, std::string word = {},
                          EntryKind kind = EntryKind::Missing) {
  return NotASavegameFinding{cause, std::move(word), kind};
}

}  // namespace

std::string visibleText(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto step = cp437::decodeUtf8(bytes);
    const bool malformed = !step || (step->codePoint == 0xFFFD && step->length == 1);
    const std::size_t length = malformed ? 1 : step->length;
    const char32_t c = malformed ? 0 : step->codePoint;
    if (!malformed && c == '\\') {
      out += "\\\\";
    } else if (!malformed && c == '\t') {
      out += "\\t";
    } else if (!malformed && c == '\n') {
      out += "\\n";
    } else if (malformed || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      for (std::size_t i = 0; i < length; ++i) {
        std::array<char, 5> hex{};
        std::snprintf(hex.data(), hex.size(), "\\x%02x", static_cast<unsigned char>(bytes[i]));
        out += hex.data();
      }
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string failureWords(int code, Place place, const RefusalScene& scene) {
  std::string words(wordsOfCode(code, place));
  if (words.empty()) return "kvsave: error " + std::to_string(code) + ": see EXIT STATUS in man kvsave";
  const std::string file = scene.storedName.empty()
                               ? std::string("the savegame")
                               : quoted(scene.storedName) + " in " + folderText(scene.folder);
  replaceAll(words, "{file}", file);
  replaceAll(words, "{folder}", folderText(scene.folder));
  return "kvsave: " + words;
}

NotASavegameFinding findNotASavegameCause(const std::vector<std::string>& arguments,
                                          const DirectoryListing& directory, const EntryKindOf& kindOf) {
  const Bytes tail = readCommandTail(arguments);
  if (tail.size() > kMaxTail) return found(NotASavegameCause::TooLong);
  const std::vector<std::string> names = directory.names();
  if (names.empty()) return found(NotASavegameCause::FolderUnreadable);
  const BytesView typed = tail.size() > 4 ? BytesView(tail).substr(4) : BytesView{};
  if (typed.find_first_of("/\\:") != BytesView::npos) return found(NotASavegameCause::PathGiven);
  if (typed.find_first_of("*?") != BytesView::npos) return found(NotASavegameCause::Wildcard);
  // An entry whose name, read as the search reads it, is the typed one.
  const Bytes upper = toUpperCp437(typed);
  std::vector<std::string> sameName;
  for (const std::string& name : names)
    if (name != "." && name != ".." && !name.empty() && name.front() != ' ' &&
        toUpperCp437(readCommandTail({name})) == upper)
      sameName.push_back(name);
  if (!sameName.empty()) {
    const std::string& first = *std::min_element(sameName.begin(), sameName.end());
    return found(NotASavegameCause::NotAPlainFile, first, kindOf(first));
  }
  for (const std::string& argument : arguments)
    if (argument.starts_with("--")) return found(NotASavegameCause::OptionWord, argument);
  if (offsetMisplaced(tail)) return found(NotASavegameCause::OffsetNotThreeCharacters);
  if (!typed.empty() && (typed.front() == ' ' || typed.back() == ' '))
    return found(NotASavegameCause::BlankAroundName);
  return found(NotASavegameCause::NoSuchName);
}

std::string notASavegameWords(const std::vector<std::string>& arguments, const NotASavegameFinding& finding,
                              const std::string& folder) {
  if (finding.cause == NotASavegameCause::TooLong) return "kvsave: " + causeWords(arguments, finding, folder);
  return "kvsave: no savegame " + quoted(typedNamePart(arguments)) + " in " + folderText(folder) + ": " +
         causeWords(arguments, finding, folder);
}

void tellWhyNotASavegame(int fd, const std::vector<std::string>& arguments,
                         const DirectoryListing& directory) {
  const auto kindOf = [](const std::string& name) { return entryKindOf(".", name); };
  tellPlayer(
      fd, notASavegameWords(arguments, findNotASavegameCause(arguments, directory, kindOf), currentFolder()));
}

std::string currentFolder() {
  const std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  return path ? std::string(path.get()) : std::string();
}

void tellPlayer(int fd, std::string_view line) {
  writeAll(fd, std::string(line) + "\n");
}

}  // namespace kvsave
