#pragma once
// The savegame editing: one screen with the description and the stored
// amounts, then the new amounts of gold, lumber and oil asked for in turn and
// each accepted non-zero amount written into the file at once.
#include <functional>
#include <string>

#include "console/console.hpp"
#include "savegame/save_game_file.hpp"
#include "support/bytes.hpp"

namespace kvsave {

// The first characters of the title bar; the whole bar is exactly 78 wide.
inline constexpr BytesView kTitleStart = "   Kelvaris    Savedgame - Editor V1.1";
Bytes titleBar();

// Edits the savegame that the start-up check found under storedName: the file
// of that identity. beforeLastFrame, when given, is called once the savegame
// is closed, before the closing clear: the run's last frame.
void editSavegame(Console& console, SaveGameFile& file, float levelOffset, const std::string& storedName,
                  const FileIdentity& identity, const std::function<void()>& beforeLastFrame = {});

}  // namespace kvsave
