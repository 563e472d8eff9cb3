/*
 * Runs the start-up check and goes on to edit only on EditSavegame, the one decision for which
 * checkCommandLine fills in storedName.
 */
#include "app/entry.hpp"

#include "app/editor.hpp"

namespace kvsave {

StartupDecision runEditor(Console& console, SaveGameFile& file, const DirectoryListing& directory,
                          BytesView commandTail) {
  const StartupCheck check = checkCommandLine(console.screen, directory, commandTail);
  if (check.decision == StartupDecision::EditSavegame)
    editSavegame(console, file, check.levelOffset, check.storedName);
  return check.decision;
}

}  // namespace kvsave
