#include "app/command_line.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "number/number_text.hpp"
#include "support/cp437.hpp"

namespace kvsave {

namespace {

// The longest command tail that DOS passes to a program.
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

bool isValidUtf8(BytesView text) {
  while (!text.empty()) {
    const auto step = cp437::decodeUtf8(text);
    if (!step || (step->codePoint == 0xFFFD && step->length == 1)) return false;
    text.remove_prefix(step->length);
  }
  return true;
}

// A stored name as code page 437 text. A name that is not valid UTF-8 is taken
// byte for byte, as DOS programs under an emulator store names with umlauts.
Bytes storedNameInCp437(const std::string& stored) {
  return isValidUtf8(stored) ? cp437::fromUtf8(stored) : Bytes(stored);
}

// Which of several names that match a pattern comes first (smaller wins).
enum class MatchRank { AsTypedUtf8, AsTypedBytes, AsUpperCased, OtherCase };

struct Candidate {
  MatchRank rank;
  std::string stored;
  bool operator<(const Candidate& other) const {
    return std::tie(rank, stored) < std::tie(other.rank, other.stored);
  }
};

MatchRank rankOf(const std::string& stored, BytesView inCp437, BytesView typed, BytesView upper) {
  if (inCp437 == typed) return isValidUtf8(stored) ? MatchRank::AsTypedUtf8 : MatchRank::AsTypedBytes;
  return inCp437 == upper ? MatchRank::AsUpperCased : MatchRank::OtherCase;
}

void printLines(TextScreen& screen, const std::vector<Bytes>& lines) {
  for (const Bytes& line : lines) {
    if (!line.empty()) screen.writeText(line);
    screen.endLine();
  }
}

}  // namespace

// An argument that is not valid UTF-8 is taken byte for byte, by the rule for
// stored names: the shell's completion of such a name passes its stored bytes.
Bytes readCommandTail(const std::vector<std::string>& arguments) {
  Bytes tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail.push_back(' ');
    tail += storedNameInCp437(arguments[i]);
  }
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  return tail;
}

Bytes toUpperCp437(BytesView text) {
  Bytes out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

FoundFile findFirstPlainFile(const DirectoryListing& directory, BytesView pattern) {
  Bytes typed(pattern);
  // The DOS directory search reads a name that ends in a drive or directory
  // separator as every file there, so the old program appended "*.*" before
  // it searched. The step is kept to follow that search as it stood, but its
  // result is always refused: isBareName refuses ':', '\' and '*' alike, as
  // it would the name without it.
  if (!typed.empty() && (typed.back() == ':' || typed.back() == '\\')) typed += "*.*";
  if (!isBareName(typed)) return {};
  const Bytes upperTyped = toUpperCp437(typed);
  std::vector<Candidate> candidates;
  for (std::string& stored : directory.names()) {
    if (isHiddenName(stored)) continue;
    const Bytes inCp437 = storedNameInCp437(stored);
    if (toUpperCp437(inCp437) != upperTyped) continue;
    const MatchRank rank = rankOf(stored, inCp437, typed, upperTyped);
    candidates.push_back(Candidate{rank, std::move(stored)});
  }
  std::sort(candidates.begin(), candidates.end());
  for (const Candidate& candidate : candidates)
    if (const auto identity = directory.plainFile(candidate.stored))
      return FoundFile{upperTyped, candidate.stored, *identity};
  return {};
}

StartupCheck decideStartup(const DirectoryListing& directory, BytesView commandTail) {
  StartupCheck check;
  if (const auto offset = valueOfText(commandTail.substr(0, 3))) toSingle(*offset, check.levelOffset);
  const BytesView typedName = commandTail.size() > 4 ? commandTail.substr(4) : BytesView{};
  check.namePart = toUpperCp437(typedName);
  const Bytes& name = check.namePart;
  if (name.empty() || name == "/?" || name == "/H" || name == "/HELP") {
    check.decision = StartupDecision::ShowHelp;
    return check;
  }
  // A tail that DOS could not have passed is refused whole: cutting it could
  // make it name another, shorter file.
  const FoundFile found =
      commandTail.size() > kMaxTail ? FoundFile{} : findFirstPlainFile(directory, typedName);
  if (found.name != name) {
    check.decision = StartupDecision::NotASavegame;
    return check;
  }
  check.storedName = found.storedName;
  check.identity = found.identity;
  check.decision = StartupDecision::EditSavegame;
  return check;
}

StartupCheck checkCommandLine(TextScreen& screen, const DirectoryListing& directory, BytesView commandTail) {
  screen.clear();
  StartupCheck check = decideStartup(directory, commandTail);
  if (check.decision == StartupDecision::ShowHelp) printLines(screen, helpText());
  if (check.decision == StartupDecision::NotASavegame) printLines(screen, notASavegameText());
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
