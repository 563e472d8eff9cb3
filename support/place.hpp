#pragma once
// Place numbers: each call site in the program's own code of a service that can
// fail has its own fixed number, reported as "at pgm-ctr: N". The numbers grow
// in the order in which the call sites stand in the program text.
#include <cstdint>

namespace kvsave {

enum class Place : std::uint32_t {
  None = 0,  // no known place: the report leaves out " at pgm-ctr:"

  // app/editor.cpp, editSavegame
  OpenSavegame = 1,
  ReadDescription,
  ReadGoldField,
  ReadLumberField,
  ReadOilField,
  SetTitleColors,
  PlaceTitle,
  SetLabelColors,
  PlaceDescriptionLabel,
  PlaceAmountLabels,
  SetValueColors,
  PlaceDescription,
  PlaceGoldAmount,
  DecodeGold,
  WriteGoldAmount,
  PlaceLumberAmount,
  DecodeLumber,
  WriteLumberAmount,
  PlaceOilAmount,
  DecodeOil,
  WriteOilAmount,
  SetPromptColors,
  PlaceGoldPrompt,
  PlaceLumberPrompt,
  PlaceOilPrompt,
  PlaceGoldEntry,
  SoundGoldRejected,
  WriteGoldField,
  PlaceLumberEntry,
  WriteLumberField,
  PlaceOilEntry,
  WriteOilField,
  CloseSavegame,
};

constexpr std::uint32_t placeNumber(Place place) {
  return static_cast<std::uint32_t>(place);
}

}  // namespace kvsave
