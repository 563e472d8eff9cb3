#include "harness/param_name.hpp"

#include <array>
#include <cstdio>

namespace kvsave::test {

namespace {

struct CharacterWord {
  char character;
  std::string_view word;
};

// The characters the tests type, by name; others are spelt by their code.
constexpr std::array<CharacterWord, 12> kWords = {{
    {' ', "blank"},
    {'\t', "tab"},
    {'/', "slash"},
    {'?', "query"},
    {'*', "star"},
    {'.', "dot"},
    {',', "comma"},
    {':', "colon"},
    {'-', "minus"},
    {'+', "plus"},
    {'&', "amp"},
    {'\\', "backslash"},
}};

bool isLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string wordOf(char c) {
  for (const CharacterWord& entry : kWords) {
    if (entry.character == c) return std::string(entry.word);
  }
  char code[8];
  std::snprintf(code, sizeof code, "x%02X", static_cast<unsigned char>(c));
  return code;
}

}  // namespace

// Runs of letters and digits are one part each, every other character is a
// part of its own.
std::string paramName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name;
  bool inRun = false;
  for (char c : text) {
    const bool letterOrDigit = isLetterOrDigit(c);
    if (!name.empty() && !(inRun && letterOrDigit)) name += '_';
    name += letterOrDigit ? std::string(1, c) : wordOf(c);
    inRun = letterOrDigit;
  }
  return name;
}

}  // namespace kvsave::test
