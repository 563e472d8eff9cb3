#pragma once
// The English words for the player after a refusal: one line on the standard
// error the program was started with, written once the terminal is given
// back, that says what went wrong, where, and what to do. The screen keeps
// the old tool's own report; these lines come on top of it, and 2>/dev/null
// silences them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/directory_listing.hpp"
#include "files/entry_kind.hpp"
#include "support/place.hpp"

namespace kvsave {

// Bytes from outside (a stored name, a folder, typed text) in a form that puts
// nothing but visible characters on a terminal: valid UTF-8 stays as it is, a
// backslash becomes "\\", a tab "\t", a line end "\n", and every other control
// character and every byte of invalid UTF-8 "\xNN", one per byte.
std::string visibleText(std::string_view bytes);

// Where a failure happened: the current folder and the savegame in it.
struct RefusalScene {
  std::string folder;      // the folder's path; empty when it cannot be told
  std::string storedName;  // the savegame's name as stored; empty when none was found
};

// The line after the failure report "Error code at pgm-ctr: place": what the
// code means, in the player's words, and what to do. Every code the run can
// report has its own line; any other gets a line that points to the manual.
std::string failureWords(int code, Place place, const RefusalScene& scene);

// Why the command line named no savegame of the folder, as far as the command
// line and the folder tell.
enum class NotASavegameCause {
  TooLong,                   // more than the 127 characters of a DOS command line
  FolderUnreadable,          // the folder could not be read
  PathGiven,                 // the name holds a folder or a drive
  Wildcard,                  // the name holds * or ?
  OptionWord,                // an argument begins with -- and is no option here
  OffsetNotThreeCharacters,  // the first argument is not the three-character offset
  BlankAroundName,           // a blank before or after the name
  NotAPlainFile,             // the name is there, but no plain file of one's own
  NoSuchName,                // nothing of that name in the folder
};

struct NotASavegameFinding {
  NotASavegameCause cause = NotASavegameCause::NoSuchName;
  std::string word;                     // OptionWord: the word; NotAPlainFile: the stored name
  EntryKind kind = EntryKind::Missing;  // NotAPlainFile: what that entry is
};

// The kind of an entry of the folder, by its stored name.
using EntryKindOf = std::function<EntryKind(const std::string& storedName)>;

// The likely cause of a not-a-savegame message for these arguments (the
// program's, without its own name) in directory. Assumes the start-up check
// found no savegame.
NotASavegameFinding findNotASavegameCause(const std::vector<std::string>& arguments,
                                          const DirectoryListing& directory, const EntryKindOf& kindOf);

// The line after the not-a-savegame message: the name part as typed, the
// folder, the cause and what to do.
std::string notASavegameWords(const std::vector<std::string>& arguments, const NotASavegameFinding& finding,
                              const std::string& folder);

// The line after the not-a-savegame message, for arguments in directory (the
// current folder), written to fd.
void tellWhyNotASavegame(int fd, const std::vector<std::string>& arguments,
                         const DirectoryListing& directory);

// The current folder's path; empty when it cannot be told.
std::string currentFolder();

// Writes line and a line end to fd, as far as it goes; a failure is ignored.
void tellPlayer(int fd, std::string_view line);

}  // namespace kvsave
