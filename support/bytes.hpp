#pragma once
// Byte strings of the program: code page 437 text and raw savegame bytes alike.
#include <string>
#include <string_view>

namespace kvsave {

using Bytes = std::string;
using BytesView = std::string_view;

}  // namespace kvsave
