#include "app/command_line.hpp"

#include <algorithm>
#include <array>

#include "platform/directory_search.hpp"
#include "support/cp437.hpp"
#include "support/number_text.hpp"

namespace kvsave {

namespace {

constexpr std::size_t kMaxTail = 127;

// Case folding: a to z, and the small accented letters of code page 437 that
// have a capital in the code page (IBM PC code page 437 chart).
// clang-format off
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> kAccentedCapitals = {{
    {0x84, 0x8E},  // ä Ä
    {0x94, 0x99},  // ö Ö
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0xA4, 0xA5},  // ñ Ñ
    {0x86, 0x8F},  // å Å
    {0x87, 0x80},  // ç Ç
}};
// clang-format on

char upper(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  for (const auto& [small, capital] : kAccentedCapitals)
    if (b == small) return static_cast<char>(capital);
  return c;
}

// Patterns that name anything but a bare file of the current directory.
bool isBareName(BytesView pattern) {
  if (pattern.empty() || pattern.front() == ' ' || pattern.back() == ' ') return false;
  return pattern.find_first_of("/\\:*?") == BytesView::npos;
}

// Stored names that the search never reports: hidden ones, "." and "..".
bool isHiddenName(const std::string& name) {
  return name.empty() || name.front() == '.';
}

void printLines(TextScreen& screen, const std::vector<Bytes>& lines) {
  for (const Bytes& line : lines) {
    if (!line.empty()) screen.writeText(line);
    screen.endLine();
  }
}

}  // namespace

Bytes readCommandTail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += arguments[i];
  }
  Bytes tail = cp437::fromUtf8(joined);
  if (tail.size() > kMaxTail) tail.resize(kMaxTail);
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  return tail;
}

Bytes toUpperCp437(BytesView text) {
  Bytes out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

FoundFile findFirstPlainFile(BytesView pattern) {
  Bytes wanted(pattern);
  if (!wanted.empty() && (wanted.back() == ':' || wanted.back() == '\\')) wanted += "*.*";
  if (!isBareName(wanted)) return {};
  const Bytes upperWanted = toUpperCp437(wanted);
  std::vector<std::string> candidates;
  for (std::string& stored : currentDirectoryNames()) {
    if (isHiddenName(stored)) continue;
    if (toUpperCp437(cp437::fromUtf8(stored)) == upperWanted) candidates.push_back(std::move(stored));
  }
  std::sort(candidates.begin(), candidates.end());
  // A name stored exactly as asked for wins; otherwise the first in byte order.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const std::string& stored) { return cp437::fromUtf8(stored) == wanted; });
  for (const std::string& stored : candidates)
    if (isRegularFile(stored)) return FoundFile{upperWanted, stored};
  return {};
}

StartupCheck checkCommandLine(TextScreen& screen, BytesView commandTail) {
  StartupCheck check;
  screen.clear();
  if (const auto offset = valueOfText(commandTail.substr(0, 3))) toSingle(*offset, check.levelOffset);
  check.namePart = commandTail.size() > 4 ? toUpperCp437(commandTail.substr(4)) : Bytes{};
  const Bytes& name = check.namePart;
  if (name.empty() || name == "/?" || name == "/H" || name == "/HELP") {
    printLines(screen, helpText());
    check.decision = StartupDecision::ShowHelp;
    return check;
  }
  const FoundFile found = findFirstPlainFile(name);
  if (found.name != name) {
    printLines(screen, notASavegameText());
    check.decision = StartupDecision::NotASavegame;
    return check;
  }
  check.storedName = found.storedName;
  check.decision = StartupDecision::EditSavegame;
  return check;
}

// The texts in code page 437 bytes: 81h is ü, 84h ä, 99h Ö. An empty entry is a blank line.
const std::vector<Bytes>& helpText() {
  static const std::vector<Bytes> lines = {
      "Kelvaris  Savedgame-Editor V1.1 Error:",
      "",
      "Syntax: KVSAVE x y",
      "",
      "               x = Offset (eine 3 stellige Zahl)",
      "                   Offset f\x81r Level 1-7 ist 000 ab Level 8 ist er 020",
      "                   Sollte sich die Position f\x81r Gold/Holz/\x99l in einem der",
      "                   sp\x84teren Level nocheinmal \x84ndern, dann spielt einfach mit",
      "                   dem Offset-Wert so lange herum, bis die Ist-Werte f\x81r Gold/",
      "                   Holz/\x99l angezeigt werden.",
      "",
      "               y = Name des Savedgame",
      "",
      " Bsp.: KVSAVE 000 save2.sav",
  };
  return lines;
}

const std::vector<Bytes>& notASavegameText() {
  static const std::vector<Bytes> lines = {
      "Kelvaris  Savedgame-Editor V1.1 Error:",
      "Dies ist kein KELVARIS - Spielstand.",
  };
  return lines;
}

}  // namespace kvsave
