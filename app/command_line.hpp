#pragma once
// The command line and the start-up check: help text, not-a-savegame message,
// or the editing of the named savegame.
#include <string>
#include <vector>

#include "app/directory_listing.hpp"
#include "console/text_screen.hpp"
#include "support/bytes.hpp"

namespace kvsave {

enum class StartupDecision { ShowHelp, NotASavegame, EditSavegame };

struct StartupCheck {
  StartupDecision decision = StartupDecision::ShowHelp;
  float levelOffset = 0;   // from the first three characters of the tail
  Bytes namePart;          // the tail from its fifth character on, upper-cased
  std::string storedName;  // the file's name as the directory stores it (EditSavegame only)
  FileIdentity identity;   // the file the name led to (EditSavegame only)
};

// The command tail: the arguments joined by one blank each, converted from
// UTF-8 to code page 437 (an argument that is not valid UTF-8 byte for byte,
// like a stored name), leading blanks dropped. It is never cut: a tail
// longer than a DOS command line holds is refused by decideStartup.
Bytes readCommandTail(const std::vector<std::string>& arguments);

// Maps a to z and the accented small letters of the folding table to capitals.
Bytes toUpperCp437(BytesView text);

struct FoundFile {
  Bytes name;              // the stored name in code page 437, upper-cased: what the check compares
  std::string storedName;  // the name as stored, to open the file by
  FileIdentity identity;   // the file it leads to, the one to open
};

// The first plain file of the directory whose name, upper-cased, equals the
// upper-cased pattern; an empty name when there is none. A pattern holding a
// drive, a directory, a wildcard, or a blank before or after the name matches
// nothing. Stored names count as code page 437 text: by their characters when
// they are valid UTF-8, byte for byte otherwise. Of several matches the first
// of these wins: a name spelled exactly as the pattern (a UTF-8 name before a
// byte-for-byte one), then one equal to the upper-cased pattern, then the
// first in byte order.
FoundFile findFirstPlainFile(const DirectoryListing& directory, BytesView pattern);

// The decision of the start-up check, from the tail and the directory alone:
// takes the level offset and the name part from the tail and looks for the
// name in the directory. A tail of more than 127 characters is no savegame,
// whatever names it begins with.
StartupCheck decideStartup(const DirectoryListing& directory, BytesView commandTail);

// The start-up check: clears the screen, decides (decideStartup), and prints
// the help text or the not-a-savegame message.
StartupCheck checkCommandLine(TextScreen& screen, const DirectoryListing& directory, BytesView commandTail);

// The lines of the help text and of the not-a-savegame message.
const std::vector<Bytes>& helpText();
const std::vector<Bytes>& notASavegameText();

}  // namespace kvsave
