#pragma once
// The entry of the program: the start-up check, then the editing when the
// command line named a savegame.
#include "app/command_line.hpp"
#include "console/console.hpp"
#include "savegame/save_game_file.hpp"

namespace kvsave {

// Looks for the savegame in directory. Returns how the start-up check decided;
// the run takes its exit status from it.
StartupDecision runEditor(Console& console, SaveGameFile& file, const DirectoryListing& directory,
                          BytesView commandTail);

}  // namespace kvsave
