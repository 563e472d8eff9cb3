#pragma once
// The run: start-up requirements, the take-over of the console, the entry, and
// the two ends (normal end and failure end). Returns the exit status.
#include <optional>

#include "platform/sound_sink.hpp"

namespace kvsave {

// How a run is set up beyond its arguments. The program runs with the
// defaults; a test build of it fixes the sound route so that its tests can
// count the tones as bells on any machine.
struct RunSettings {
  // Unset: chosen from the process environment (soundRouteFor).
  std::optional<SoundRoute> soundRoute;
};

int runProgram(int argc, char** argv, const RunSettings& settings = {});

}  // namespace kvsave
