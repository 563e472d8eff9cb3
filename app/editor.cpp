#include "app/editor.hpp"

#include <array>

#include "app/places.hpp"
#include "console/line_entry.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "number/number_text.hpp"
#include "savegame/layout.hpp"
#include "savegame/resource_codec.hpp"

namespace kvsave {

namespace {

// The prompts repeat this limit as text, so change both together. A float holds whole numbers of
// this size exactly: 800000 passes and 800001 does not.
constexpr float kLargestAmount = 800000;

// Colours (character, background).
constexpr int kBlack = 0;
// Numbered in the PC text attribute order, not the ANSI one, where cyan is 6.
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;

// One row of the screen and one entry per resource, in the order in which they
// are read, shown, asked for and written. Texts are code page 437: 99h is Ö.
struct ResourceScreen {
  ResourceKind kind;
  int amountColumn;  // on row 6
  int promptRow;     // the prompt stands in column 2, the entry on the same row
  // Must lie beyond the prompt: Gold's 25 characters from column 2 end in column 26, so 28 leaves
  // one blank.
  int entryColumn;
  BytesView prompt;
  bool toneWhenRejected;
  // From here on, the place handed to each call; the failure report prints an error's place as its
  // pgm-ctr number.
  Place readPlace;
  Place placeAmountPlace;
  Place decodePlace;
  Place writeAmountPlace;
  Place placePromptPlace;
  Place placeEntryPlace;
  Place writeFieldPlace;
};

constexpr std::array<ResourceScreen, 3> kResources = {{
    {.kind = ResourceKind::Gold,
     .amountColumn = 8,
     .promptRow = 8,
     .entryColumn = 28,
     .prompt = "Wieviel Gold ? (0-800000)",
     .toneWhenRejected = true,
     .readPlace = place::ReadGoldField,
     .placeAmountPlace = place::PlaceGoldAmount,
     .decodePlace = place::DecodeGold,
     .writeAmountPlace = place::WriteGoldAmount,
     .placePromptPlace = place::PlaceGoldPrompt,
     .placeEntryPlace = place::PlaceGoldEntry,
     .writeFieldPlace = place::WriteGoldField},
    {.kind = ResourceKind::Lumber,
     .amountColumn = 28,
     .promptRow = 9,
     .entryColumn = 28,
     .prompt = "Wieviel Holz ? (0-800000)",
     .toneWhenRejected = false,
     .readPlace = place::ReadLumberField,
     .placeAmountPlace = place::PlaceLumberAmount,
     .decodePlace = place::DecodeLumber,
     .writeAmountPlace = place::WriteLumberAmount,
     .placePromptPlace = place::PlaceLumberPrompt,
     .placeEntryPlace = place::PlaceLumberEntry,
     .writeFieldPlace = place::WriteLumberField},
    {.kind = ResourceKind::Oil,
     .amountColumn = 45,
     .promptRow = 10,
     .entryColumn = 27,
     .prompt = "Wieviel \x99l ? (0-800000)",
     .toneWhenRejected = false,
     .readPlace = place::ReadOilField,
     .placeAmountPlace = place::PlaceOilAmount,
     .decodePlace = place::DecodeOil,
     .writeAmountPlace = place::WriteOilAmount,
     .placePromptPlace = place::PlaceOilPrompt,
     .placeEntryPlace = place::PlaceOilEntry,
     .writeFieldPlace = place::WriteOilField},
}};

constexpr BytesView kDescriptionLabel = "Beschreibung:";
// The spacing is tied to amountColumn: written from column 2, the colons fall in columns 6, 26 and
// 43, and the amounts start two further on, at 8, 28 and 45.
constexpr BytesView kAmountLabels = "Gold:               Holz:              \x99l:";
constexpr BytesView kCredit = "   -   Linux-Terminalfassung";
constexpr std::size_t kTitleWidth = 78;

void writeAt(TextScreen& screen, int row, int column, BytesView text, Place place) {
  screen.placeCursor(row, column, place);
  screen.writeText(text);
  screen.endLine();
}

// Asks for one resource until the entry lies in 0 to 800000; writes it unless it is 0.
void enterAmount(Console& console, SaveGameFile& file, float levelOffset, const ResourceScreen& resource,
                 EntryBuffer& entryBuffer) {
  float entered = 0;  // kept across repeated entries: an entry that does not fit leaves it as it was
  for (;;) {
    console.screen.placeCursor(resource.promptRow, resource.entryColumn, resource.placeEntryPlace);
    readLine(console.screen, console.keys, entryBuffer, std::nullopt, false, true);
    if (const auto number = readEntryNumber(entryBuffer.text, entryBuffer.readPosition))
      toSingle(*number, entered);
    if (entered >= 0 && entered <= kLargestAmount) break;
    if (resource.toneWhenRejected) console.tones.tone(3000, 1, place::SoundGoldRejected);
  }
  if (entered != 0)
    writeField(file, resource.kind, levelOffset, encodeResourceValue(entered), resource.writeFieldPlace);
}

}  // namespace

Bytes titleBar() {
  Bytes title(kTitleStart);
  title += kCredit;
  // The two texts take 38 and 28 characters; 12 blanks carry the grey bar on to column 78. A
  // longer text would be cut.
  title.resize(kTitleWidth, ' ');
  return title;
}

void editSavegame(Console& console, SaveGameFile& file, float levelOffset, const std::string& storedName,
                  const FileIdentity& identity, const std::function<void()>& beforeLastFrame) {
  TextScreen& screen = console.screen;
  screen.clear();
  file.open(storedName, identity, place::OpenSavegame);
  const Bytes description = readDescription(file, place::ReadDescription);
  std::array<Bytes, 3> rawFields;
  for (std::size_t i = 0; i < kResources.size(); ++i)
    rawFields[i] = readField(file, kResources[i].kind, levelOffset, kResources[i].readPlace);

  screen.setColors(kBlack, kLightGrey, place::SetTitleColors);
  writeAt(screen, 1, 1, titleBar(), place::PlaceTitle);
  screen.setColors(kLightGrey, kBlack, place::SetLabelColors);
  writeAt(screen, 4, 5, kDescriptionLabel, place::PlaceDescriptionLabel);
  writeAt(screen, 6, 2, kAmountLabels, place::PlaceAmountLabels);
  screen.setColors(kCyan, kBlack, place::SetValueColors);
  writeAt(screen, 4, 19, description, place::PlaceDescription);
  for (std::size_t i = 0; i < kResources.size(); ++i) {
    const ResourceScreen& resource = kResources[i];
    screen.placeCursor(6, resource.amountColumn, resource.placeAmountPlace);
    const auto amount = decodeResourceValue(rawFields[i], resource.decodePlace);
    screen.writeNumber(static_cast<Extended>(amount), resource.writeAmountPlace);
    screen.endLine();
  }
  screen.setColors(kLightGrey, kBlack, place::SetPromptColors);
  for (const ResourceScreen& resource : kResources)
    writeAt(screen, resource.promptRow, 2, resource.prompt, resource.placePromptPlace);

  EntryBuffer entryBuffer;
  for (const ResourceScreen& resource : kResources)
    enterAmount(console, file, levelOffset, resource, entryBuffer);
  file.closeAll(place::CloseSavegame);
  if (beforeLastFrame) beforeLastFrame();
  screen.clear();
}

}  // namespace kvsave
