#pragma once
// Test names from typed text: parameterised suites name their cases by what
// they type, so the names are readable and the same from run to run.
#include <string>
#include <string_view>

namespace kvsave::test {

// text as a GoogleTest parameter name: letters and digits stay, every other
// character becomes a word ("blank", "slash", "dot", or "x" and its hex
// code), the parts joined by "_"; "empty" for no text. GoogleTest refuses a
// suite whose cases come out with the same name, so a clash cannot pass unseen.
std::string paramName(std::string_view text);

}  // namespace kvsave::test
