#pragma once
// The run: start-up requirements, the take-over of the console, the entry, and
// the two ends (normal end and failure end). Returns the exit status.
#include <functional>
#include <optional>

#include "app/command_line.hpp"
#include "console/console.hpp"
#include "savegame/save_game_file.hpp"
#include "sound/sound_sink.hpp"

namespace kvsave {

// How a run is set up beyond its arguments. The program runs with the
// defaults; a test build of it fixes the sound route so that its tests can
// count the tones as bells on any machine, or hands in the savegame's file
// requests to play a medium that stops answering.
struct RunSettings {
  // Unset: chosen from the process environment (soundRouteFor).
  std::optional<SoundRoute> soundRoute;
  // Unset: the operating system's own. Must outlive the run.
  FileRequests* fileRequests = nullptr;
};

// The entry of the program: the start-up check, then the editing when the
// command line named a savegame. Looks for the savegame in directory and
// returns how the start-up check decided; the run takes its exit status from it.
// beforeEditing, when given, is called with the check once it has decided to
// edit, before the editing screen is drawn; beforeLastFrame once the editing
// has closed the savegame, before the closing clear.
StartupDecision runEditor(Console& console, SaveGameFile& file, const DirectoryListing& directory,
                          BytesView commandTail,
                          const std::function<void(const StartupCheck&)>& beforeEditing = {},
                          const std::function<void()>& beforeLastFrame = {});

int runProgram(int argc, char** argv, const RunSettings& settings = {});

}  // namespace kvsave
