#pragma once
// The command line and the start-up check: help text, not-a-savegame message,
// or the editing of the named savegame.
#include <string>
#include <vector>

#include "console/text_screen.hpp"
#include "support/bytes.hpp"

namespace kvsave {

enum class StartupDecision { ShowHelp, NotASavegame, EditSavegame };

struct StartupCheck {
  StartupDecision decision = StartupDecision::ShowHelp;
  float levelOffset = 0;   // from the first three characters of the tail
  Bytes namePart;          // the tail from its fifth character on, upper-cased
  std::string storedName;  // the file's name as the directory stores it (EditSavegame only)
};

// The command tail: the arguments joined by one blank each, converted from
// UTF-8 to code page 437, at most 127 characters, leading blanks dropped.
Bytes readCommandTail(const std::vector<std::string>& arguments);

// Maps a to z and the accented small letters of the folding table to capitals.
Bytes toUpperCp437(BytesView text);

struct FoundFile {
  Bytes name;              // the stored name in code page 437, upper-cased: what the check compares
  std::string storedName;  // the name as stored, to open the file by
};

// The first plain file of the current directory whose name matches pattern;
// an empty name when nothing matches. A pattern holding a drive, a directory,
// a wildcard, or a blank before or after the name matches nothing.
FoundFile findFirstPlainFile(BytesView pattern);

// The start-up check: reads the tail, clears the screen, takes the level offset
// and the name part, and prints the help text or the not-a-savegame message.
StartupCheck checkCommandLine(TextScreen& screen, BytesView commandTail);

// The lines of the help text and of the not-a-savegame message.
const std::vector<Bytes>& helpText();
const std::vector<Bytes>& notASavegameText();

}  // namespace kvsave
