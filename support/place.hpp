#pragma once
// A place: the number of the call site in the program's own code of a service
// that can fail, reported as "at pgm-ctr: N". This floor knows only the number;
// the program names its call sites where they stand (app/places.hpp). The
// services below the program pass on the place they are given, or None.
#include <cstdint>

namespace kvsave {

enum class Place : std::uint32_t {
  None = 0,  // no known place: the report leaves out " at pgm-ctr:"
};

constexpr std::uint32_t placeNumber(Place place) {
  return static_cast<std::uint32_t>(place);
}

}  // namespace kvsave
