#pragma once
// The places of the editing run: each call site in app/editor.cpp of a service
// that can fail has its own fixed number, reported as "at pgm-ctr: N". The
// numbers grow in the order in which the call sites stand in editSavegame, so
// a new call site between two others renumbers every one after it.
#include "support/place.hpp"

namespace kvsave::place {

inline constexpr Place OpenSavegame{1};
inline constexpr Place ReadDescription{2};
inline constexpr Place ReadGoldField{3};
inline constexpr Place ReadLumberField{4};
inline constexpr Place ReadOilField{5};
inline constexpr Place SetTitleColors{6};
inline constexpr Place PlaceTitle{7};
inline constexpr Place SetLabelColors{8};
inline constexpr Place PlaceDescriptionLabel{9};
inline constexpr Place PlaceAmountLabels{10};
inline constexpr Place SetValueColors{11};
inline constexpr Place PlaceDescription{12};
inline constexpr Place PlaceGoldAmount{13};
inline constexpr Place DecodeGold{14};
inline constexpr Place WriteGoldAmount{15};
inline constexpr Place PlaceLumberAmount{16};
inline constexpr Place DecodeLumber{17};
inline constexpr Place WriteLumberAmount{18};
inline constexpr Place PlaceOilAmount{19};
inline constexpr Place DecodeOil{20};
inline constexpr Place WriteOilAmount{21};
inline constexpr Place SetPromptColors{22};
inline constexpr Place PlaceGoldPrompt{23};
inline constexpr Place PlaceLumberPrompt{24};
inline constexpr Place PlaceOilPrompt{25};
inline constexpr Place PlaceGoldEntry{26};
inline constexpr Place SoundGoldRejected{27};
inline constexpr Place WriteGoldField{28};
inline constexpr Place PlaceLumberEntry{29};
inline constexpr Place WriteLumberField{30};
inline constexpr Place PlaceOilEntry{31};
inline constexpr Place WriteOilField{32};
inline constexpr Place CloseSavegame{33};

}  // namespace kvsave::place
