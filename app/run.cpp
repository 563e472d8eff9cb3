#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "files/posix_file.hpp"
#include "number/number_text.hpp"
#include "number/numeric_fault.hpp"
#include "savegame/save_game_file.hpp"
#include "sound/sound_sink.hpp"
#include "support/runtime_error.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_renderer.hpp"
#include "terminal/terminal_session.hpp"
#include "terminal/tty_keyboard.hpp"

namespace kvsave {

namespace {

constexpr int kColumns = 80;
constexpr int kStatusNotASavegame = 1;
constexpr int kStatusRefused = 1;

// Without a terminal the editor refuses before touching anything else.
std::unique_ptr<TerminalSession> checkStartupRequirements() {
  openStandardStreams();
  std::string reason;
  auto session = TerminalSession::open(reason);
  if (!session) std::fprintf(stderr, "%s\n", reason.c_str());
  return session;
}

// What the key reader needs of the terminal while it waits: the session's
// wakes and hangup, and the repaint they ask for done by the renderer.
class KeyWaitEvents final : public TerminalEvents {
 public:
  KeyWaitEvents(TerminalSession& session, TerminalRenderer& renderer)
      : session_(session), renderer_(renderer) {}
  int wakeFd() const override { return session_.wakeFd(); }
  void handleEvents() override {
    if (session_.takeRepaintRequest()) renderer_.resize(session_.rows(), session_.columns());
  }
  std::size_t takeRequeuedBytes() override { return session_.takeRequeuedBytes(); }
  [[noreturn]] void hangUp() override { session_.hangUp(); }

 private:
  TerminalSession& session_;
  TerminalRenderer& renderer_;
};

std::string decimal(unsigned long value) {
  return std::to_string(value);
}

// The failure end: one report line below the cursor in light grey on black,
// with the recorded numeric fault in place of the error's own code. Returns the
// code reported, which is the exit status.
int failureEnd(Console& console, const RuntimeError& error) {
  int code = error.code();
  if (const auto pending = PendingNumericFault::take()) code = *pending;
  console.tones.waitUntilPlayed();
  TextScreen& screen = console.screen;
  screen.setAttribute(TextScreen::kStartAttribute);
  screen.endLine();
  Bytes report = "Error " + decimal(static_cast<unsigned>(code));
  if (error.place() != Place::None) report += " at pgm-ctr: " + decimal(placeNumber(error.place()));
  screen.putBytes(report);
  return code;
}

// The normal end: queued tones play out, the sound is switched off, the file is
// closed and the terminal is put back as it was, the screen left as it stands.
void normalEnd(Console& console, SaveGameFile& file, TerminalSession& session) {
  console.tones.waitUntilPlayed();
  console.tones.switchOff();
  file.closeAllIgnoringFailures();
  session.restore();
}

int exitStatus(StartupDecision decision) {
  return decision == StartupDecision::NotASavegame ? kStatusNotASavegame : 0;
}

}  // namespace

StartupDecision runEditor(Console& console, SaveGameFile& file, const DirectoryListing& directory,
                          BytesView commandTail) {
  const StartupCheck check = checkCommandLine(console.screen, directory, commandTail);
  if (check.decision == StartupDecision::EditSavegame)
    editSavegame(console, file, check.levelOffset, check.storedName, check.identity);
  return check.decision;
}

int runProgram(int argc, char** argv, const RunSettings& settings) {
  auto session = checkStartupRequirements();
  if (!session) return kStatusRefused;
  // A write cut short by a file-size limit is reported as a full medium, not a death by signal.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    session->takeOver();
  } catch (const RuntimeError& error) {  // nothing is drawn yet: say it where the refusals go
    session->restore();
    std::fprintf(stderr, "kvsave: the terminal cannot be set up (error %d)\n", error.code());
    return error.code();
  }
  setNumericMode();

  TerminalRenderer renderer(*session, session->rows(), session->columns(), terminalTraitsFromEnvironment());
  TextScreen screen(session->rows(), kColumns, &renderer);
  KeyWaitEvents events(*session, renderer);
  TtyKeyboard keys(session->fd(), session->typedAheadBytes(), events);
  const int ttyFd = session->fd();
  const SoundRoute route = settings.soundRoute.value_or(soundRouteFor(std::getenv));
  ToneQueue tones([ttyFd, route] { return makeSoundSink(ttyFd, route); });
  Console console{screen, keys, tones};
  PosixFileRequests fileRequests;
  SaveGameFile file(fileRequests);
  const CurrentDirectory directory;

  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  int status = 0;
  try {
    status = exitStatus(runEditor(console, file, directory, readCommandTail(arguments)));
  } catch (const RuntimeError& error) {
    status = failureEnd(console, error);
  }
  normalEnd(console, file, *session);
  return status;
}

}  // namespace kvsave
