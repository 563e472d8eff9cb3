#include "app/run.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "app/player_words.hpp"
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

// The take-over of the terminal; when it cannot be set up, nothing is drawn
// yet, so it is said where the refusals go. The exit status of that refusal.
std::optional<int> takeOverOrRefuse(TerminalSession& session) {
  try {
    session.takeOver();
  } catch (const RuntimeError& error) {
    session.restore();
    std::fprintf(stderr, "kvsave: the terminal cannot be set up (error %d)\n", error.code());
    return error.code();
  }
  return std::nullopt;
}

// The run's decisions while the key reader waits: the repaint that a wake of
// the session asks for, done by the renderer; the terminal's answer to the
// question of its type, which may change how the renderer draws.
class KeyWaitEvents final : public TerminalEvents {
 public:
  KeyWaitEvents(TerminalSession& session, TerminalRenderer& renderer, TerminalTraits guess)
      : session_(session), renderer_(renderer), guess_(guess) {}
  void handleEvents() override {
    if (session_.takeRepaintRequest()) renderer_.resize(session_.rows(), session_.columns());
  }
  // The secondary answer tells the type. Terminals answer in order, so the
  // primary one, asked last, is the last answer owed: once it has come,
  // nothing is owed at the end (every VT100-compatible terminal gives it,
  // also those that do not answer the secondary request).
  void answered(const TerminalAnswer& answer) override {
    if (answer.kind == TerminalAnswer::Kind::SecondaryAttributes) {
      renderer_.setTraits(terminalTraitsAfterAnswer(guess_, answer.firstParameter));
    } else {
      session_.setAnswerOwed(false);
    }
  }

  // The question goes with the first frame; until its answer the renderer
  // draws by the guess.
  void askTerminalType() {
    renderer_.sendWithNextWrite(kTerminalTypeRequests);
    session_.setAnswerOwed(true);
  }

 private:
  TerminalSession& session_;
  TerminalRenderer& renderer_;
  TerminalTraits guess_;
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
// closed, an answer the terminal still owes is read and dropped (up to a second
// after the question), and the terminal is put back as it was, the screen left
// as it stands.
void normalEnd(Console& console, SaveGameFile& file, TerminalSession& session, TtyKeyboard& keys) {
  console.tones.waitUntilPlayed();
  console.tones.switchOff();
  file.closeAllIgnoringFailures();
  keys.dropOwedAnswer();
  session.restore();
}

int exitStatus(StartupDecision decision) {
  return decision == StartupDecision::NotASavegame ? kStatusNotASavegame : 0;
}

}  // namespace

StartupDecision runEditor(Console& console, SaveGameFile& file, const DirectoryListing& directory,
                          BytesView commandTail,
                          const std::function<void(const StartupCheck&)>& beforeEditing,
                          const std::function<void()>& beforeLastFrame) {
  const StartupCheck check = checkCommandLine(console.screen, directory, commandTail);
  if (check.decision != StartupDecision::EditSavegame) return check.decision;
  if (beforeEditing) beforeEditing(check);
  editSavegame(console, file, check.levelOffset, check.storedName, check.identity, beforeLastFrame);
  return check.decision;
}

int runProgram(int argc, char** argv, const RunSettings& settings) {
  auto session = checkStartupRequirements();
  if (!session) return kStatusRefused;
  // A write cut short by a file-size limit is reported as a full medium, not a death by signal.
  std::signal(SIGXFSZ, SIG_IGN);
  session->setAbruptEndAction(silenceSinksAbruptly);
  if (const auto refused = takeOverOrRefuse(*session)) return *refused;
  setNumericMode();

  const TerminalTraits guess = terminalTraitsFromEnvironment();
  TerminalRenderer renderer(*session, session->rows(), session->columns(), guess);
  TextScreen screen(session->rows(), kColumns, &renderer);
  KeyWaitEvents events(*session, renderer, guess);
  TtyKeyboard keys(session->fd(), session->typedAheadBytes(), *session, events);
  const int ttyFd = session->fd();
  const SoundRoute route = settings.soundRoute.value_or(soundRouteFor(std::getenv));
  ToneQueue tones([ttyFd, route] { return makeSoundSink(ttyFd, route); });
  Console console{screen, keys, tones};
  PosixFileRequests systemRequests;
  SaveGameFile file(settings.fileRequests != nullptr ? *settings.fileRequests : systemRequests,
                    &TerminalSession::wakeCount, &TerminalSession::markFileRequest);
  const CurrentDirectory directory;

  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const Bytes tail = readCommandTail(arguments);
  int status = 0;
  StartupDecision decision = StartupDecision::ShowHelp;
  std::optional<RuntimeError> failure;
  RefusalScene scene;
  try {
    // Only a run that waits for keys asks, with the editing screen's first frame.
    // The closing clear carries the end bytes: the end writes nothing more.
    decision = runEditor(
        console, file, directory, tail,
        [&](const StartupCheck& check) {
          scene.storedName = check.storedName;
          events.askTerminalType();
        },
        [&renderer] { renderer.endWithNextFlush(); });
    status = exitStatus(decision);
  } catch (const RuntimeError& error) {
    status = failureEnd(console, error);
    failure.emplace(status, error.place());
  }
  normalEnd(console, file, *session, keys);
  if (failure) {
    scene.folder = currentFolder();
    tellPlayer(STDERR_FILENO, failureWords(failure->code(), failure->place(), scene));
  } else if (decision == StartupDecision::NotASavegame) {
    tellWhyNotASavegame(STDERR_FILENO, arguments, directory);
  }
  return status;
}

}  // namespace kvsave
