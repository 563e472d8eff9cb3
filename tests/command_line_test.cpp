#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "harness/param_name.hpp"
#include "support/cp437.hpp"

namespace kvsave {
namespace {

// A directory given as a list of (stored name, is a plain file) entries. The
// names come out in the reverse of the listed order, so that nothing relies on
// the order a directory happens to keep.
class ListedDirectory final : public DirectoryListing {
 public:
  ListedDirectory(std::initializer_list<std::pair<std::string, bool>> entries) : entries_(entries) {}
  std::vector<std::string> names() const override {
    std::vector<std::string> names{".", ".."};
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) names.push_back(it->first);
    return names;
  }
  // A plain file's identity: inode 1 for the first entry, 2 for the second...
  std::optional<FileIdentity> plainFile(const std::string& storedName) const override {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const auto& e) { return e.first == storedName && e.second; });
    if (entry == entries_.end()) return std::nullopt;
    return FileIdentity{7, static_cast<std::uint64_t>(entry - entries_.begin()) + 1, false};
  }
  std::optional<std::uint64_t> inodeOf(const std::string& storedName) const {
    const auto identity = plainFile(storedName);
    return identity ? std::optional(identity->inode) : std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, bool>> entries_;
};

constexpr bool kPlain = true;
constexpr bool kNotPlain = false;

TEST(CommandTail, JoinsArgumentsConvertsAndDropsLeadingBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    Bytes tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"000", "save2.sav"}, "000 save2.sav"},
      {{"   000", "x"}, "000 x"},
      {{"\t000", "x"}, "\t000 x"},  // only blanks are dropped
      {{"000", "", "save2.sav"}, "000  save2.sav"},
      {{"000", "spielst\xC3\xA4nde"}, "000 spielst\x84nde"},  // UTF-8 ä is byte 84h
      {{"000", "\xE2\x82\xAC"}, "000 ?"},                     // the euro sign has no code page 437 form
      {{"000", "\xFF"}, "000 \xFF"},                          // not UTF-8: byte for byte
      {{"000", "k\x94ln.sav"}, "000 k\x94ln.sav"},            // as the shell completes a stored name
      {{"000", "\xC3\xA4\x94"}, "000 \xC3\xA4\x94"},          // one bad byte makes it all bytes
      {{"000", "\xF8\x90\x80\x80"}, "000 \xF8\x90\x80\x80"},  // not UTF-8 (°ÉÇÇ): F8h is no lead byte
      {{"\xC3\xA4", "\x94"}, "\x84 \x94"},                    // each argument on its own
      {{"000", "x "}, "000 x "},                              // trailing blanks stay
  };
  for (const auto& c : cases) EXPECT_EQ(readCommandTail(c.arguments), c.tail) << c.tail;
}

TEST(CommandTail, IsNeverCut) {
  EXPECT_EQ(readCommandTail({"000", std::string(200, 'a')}), "000 " + Bytes(200, 'a'));
  // Multi-byte UTF-8 counts as one character each.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(readCommandTail({umlauts}), Bytes(130, '\x81'));
}

TEST(ToUpperCp437, FoldsLettersAndTheTableOfAccentedLetters) {
  EXPECT_EQ(toUpperCp437("save2.sav"), "SAVE2.SAV");
  EXPECT_EQ(toUpperCp437("\x84\x94\x81\x82\xA4\x86\x87"), "\x8E\x99\x9A\x90\xA5\x8F\x80");
  // Other accented small letters stay: à â è æ.
  EXPECT_EQ(toUpperCp437("\x85\x83\x8A\x91"), "\x85\x83\x8A\x91");
  EXPECT_EQ(toUpperCp437(Bytes("a\0z", 3)), Bytes("A\0Z", 3));
}

TEST(Texts, HaveTheirCodePageLengths) {
  const auto& help = helpText();
  ASSERT_EQ(help.size(), 14u);
  EXPECT_EQ(help[5].size(), 69u);  // "für" is three bytes
  EXPECT_EQ(help[8].size(), 78u);  // the longest line
  for (const auto& line : help) EXPECT_LE(line.size(), 78u);
  EXPECT_EQ(cp437::toUtf8Glyphs(help[6]),
            "                   Sollte sich die Position f\xC3\xBCr Gold/Holz/\xC3\x96l in einem der");
  EXPECT_EQ(notASavegameText().size(), 2u);
}

TEST(FindFirstPlainFile, FindsPlainFilesWhateverTheirCase) {
  for (const char* stored : {"save2.sav", "SAVE2.SAV", "Save2.Sav"}) {
    const FoundFile found = findFirstPlainFile(ListedDirectory{{stored, kPlain}}, "save2.sav");
    EXPECT_EQ(found.name, "SAVE2.SAV") << stored;
    EXPECT_EQ(found.storedName, stored);
  }
  const FoundFile found =
      findFirstPlainFile(ListedDirectory{{"Spielst\xC3\xA4nde", kPlain}}, "spielst\x84nde");
  EXPECT_EQ(found.name, "SPIELST\x8ENDE");
  EXPECT_EQ(found.storedName, "Spielst\xC3\xA4nde");
}

// Stored names that are not valid UTF-8 are code page 437 bytes, as DOS
// programs under an emulator write them: k\x94ln.sav is "köln.sav".
TEST(FindFirstPlainFile, TakesNamesThatAreNotUtf8AsCodePage437) {
  struct Case {
    const char* stored;
    Bytes typed;  // code page 437, as the tail holds it
    bool found;
  };
  const Case cases[] = {
      {"k\x94ln.sav", "k\x94ln.sav", true},  // köln.sav
      {"k\x94ln.sav", "K\x99LN.SAV", true},  // KÖLN.SAV
      {"K\x99LN.SAV", "k\x94ln.sav", true},  // stored in capitals
      {"k\x94ln.sav", "kln.sav", false},
      {"k\x94ln.sav", "k?ln.sav", false},             // never a wildcard
      {"k\xC3\xB6ln.sav", "k\x94ln.sav", true},       // valid UTF-8 stays UTF-8: ö
      {"k\xC3\xB6ln.sav", "k\xC3\xB6ln.sav", false},  // not the code page 437 bytes ├╢
      {"\xE4.sav", "\x84.sav", false},                // Latin-1 ä is code page 437 Σ, not ä
      {"\xE4.sav", "\xE4.sav", true},
      {"\xF8\x90\x80\x80.sav", "\xF8\x90\x80\x80.sav", true},  // °ÉÇÇ.sav, F8h is no UTF-8 lead
  };
  for (const Case& c : cases) {
    const FoundFile found = findFirstPlainFile(ListedDirectory{{c.stored, kPlain}}, c.typed);
    EXPECT_EQ(found.storedName, c.found ? c.stored : "") << cp437::toUtf8Glyphs(c.typed);
    EXPECT_EQ(found.name, c.found ? toUpperCp437(c.typed) : "") << cp437::toUtf8Glyphs(c.typed);
  }
}

TEST(FindFirstPlainFile, FindsNothingButPlainFilesOfTheDirectory) {
  const ListedDirectory directory{{"save2.sav", kPlain},    {".hidden", kPlain},    {"dir.sav", kNotPlain},
                                  {"fifo.sav", kNotPlain},  {" save2.sav", kPlain}, {"save2.sav ", kPlain},
                                  {"c:save2.sav", kPlain},  {"*.sav", kPlain},      {"save?.sav", kPlain},
                                  {"c:", kPlain},           {"\\", kPlain},         {"c:*.*", kPlain},
                                  {"sub/inner.sav", kPlain}};
  for (const Bytes pattern :
       {"", ".", "..", ".HIDDEN", "DIR.SAV", "FIFO.SAV", "SUB/INNER.SAV", "../SAVE2.SAV", "..\\SAVE2.SAV",
        "C:SAVE2.SAV", "*.SAV", "SAVE?.SAV", "C:", "\\", " SAVE2.SAV", "SAVE2.SAV ", "MISSING"}) {
    EXPECT_EQ(findFirstPlainFile(directory, pattern).name, "") << pattern;
  }
  EXPECT_EQ(findFirstPlainFile(directory, "SAVE2.SAV").storedName, "save2.sav");
  EXPECT_EQ(findFirstPlainFile(ListedDirectory{}, "SAVE2.SAV").name, "");
}

// Names that differ only in case: the one spelled as typed, then the one in
// capitals, then the first in byte order; only plain files count.
TEST(StartupCheck, OpensTheNameSpelledAsTypedAmongNamesDifferingInCase) {
  struct Case {
    ListedDirectory directory;
    Bytes tail;
    std::string opened;  // empty: the not-a-savegame message
  };
  const Case cases[] = {
      {{{"SAVE2.SAV", kPlain}, {"save2.sav", kPlain}}, "000 save2.sav", "save2.sav"},
      {{{"save2.sav", kPlain}, {"SAVE2.SAV", kPlain}}, "000 SAVE2.SAV", "SAVE2.SAV"},
      {{{"SAVE2.SAV", kPlain}, {"save2.sav", kPlain}, {"Save2.sav", kPlain}}, "000 Save2.sav", "Save2.sav"},
      {{{"save2.sav", kPlain}, {"Save2.sav", kPlain}, {"SAVE2.SAV", kPlain}}, "000 sAVE2.sav", "SAVE2.SAV"},
      {{{"save2.sav", kPlain}, {"Save2.sav", kPlain}}, "000 sAVE2.sav", "Save2.sav"},  // 'S' before 's'
      {{{"save2.sav", kNotPlain}, {"SAVE2.SAV", kPlain}}, "000 save2.sav", "SAVE2.SAV"},
      {{{"save2.sav", kNotPlain}, {"SAVE2.SAV", kNotPlain}}, "000 save2.sav", ""},
      // The same name stored in UTF-8 and in code page 437 bytes: UTF-8 is what was typed.
      {{{"k\x94ln.sav", kPlain}, {"k\xC3\xB6ln.sav", kPlain}}, "000 k\x94ln.sav", "k\xC3\xB6ln.sav"},
      {{{"K\x99LN.SAV", kPlain}, {"k\x94ln.sav", kPlain}}, "000 k\x94ln.sav", "k\x94ln.sav"},
  };
  for (const Case& c : cases) {
    TextScreen screen(25, 80);
    const StartupCheck check = checkCommandLine(screen, c.directory, c.tail);
    EXPECT_EQ(check.decision,
              c.opened.empty() ? StartupDecision::NotASavegame : StartupDecision::EditSavegame)
        << c.tail;
    EXPECT_EQ(check.storedName, c.opened) << c.tail;
    // The file the check saw goes on to the open with the name.
    if (!c.opened.empty()) {
      EXPECT_EQ(check.identity.inode, *c.directory.inodeOf(c.opened)) << c.tail;
    }
  }
}

// A tail longer than 127 characters is refused whole; before it was cut to
// 127, which named the file of its first 123 name characters.
TEST(StartupCheck, RefusesATailLongerThan127Characters) {
  const std::string name123(123, 'a');
  const ListedDirectory directory{{name123, kPlain}, {name123 + "b", kPlain}, {name123 + "bb", kPlain}};
  struct Case {
    std::vector<std::string> arguments;
    StartupDecision decision;
  };
  const Case cases[] = {
      {{"000", name123}, StartupDecision::EditSavegame},                             // 127 characters
      {{"000", name123 + "b"}, StartupDecision::NotASavegame},                       // 128
      {{"000", name123 + "bb"}, StartupDecision::NotASavegame},                      // 129
      {{"000", std::string(122, 'a') + "\xC3\xA4"}, StartupDecision::NotASavegame},  // 127, ä missing
  };
  for (const Case& c : cases) {
    TextScreen screen(25, 80);
    const StartupCheck check = checkCommandLine(screen, directory, readCommandTail(c.arguments));
    EXPECT_EQ(check.decision, c.decision) << c.arguments[1].size();
    if (c.decision == StartupDecision::NotASavegame) {
      EXPECT_EQ(screen.toString().substr(81, 36), "Dies ist kein KELVARIS - Spielstand.");
    }
  }
}

struct DecisionCase {
  Bytes tail;
  StartupDecision decision;
};

void PrintTo(const DecisionCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.tail);
}

std::string decisionName(const ::testing::TestParamInfo<DecisionCase>& info) {
  return test::paramName(info.param.tail);
}

class Decisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decisions, FollowTheTail) {
  TextScreen screen(25, 80);
  const ListedDirectory directory{{"save2.sav", kPlain}, {"ave2.sav", kPlain}};
  const StartupCheck check = checkCommandLine(screen, directory, GetParam().tail);
  EXPECT_EQ(check.decision, GetParam().decision) << GetParam().tail;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, Decisions,
    ::testing::Values(
        DecisionCase{"", StartupDecision::ShowHelp}, DecisionCase{"000", StartupDecision::ShowHelp},
        DecisionCase{"/?", StartupDecision::ShowHelp}, DecisionCase{"000 ", StartupDecision::ShowHelp},
        DecisionCase{"000 /?", StartupDecision::ShowHelp}, DecisionCase{"000 /h", StartupDecision::ShowHelp},
        DecisionCase{"000 /HELP", StartupDecision::ShowHelp},
        DecisionCase{"000 /hElP", StartupDecision::ShowHelp},
        DecisionCase{"000 /x", StartupDecision::NotASavegame},
        DecisionCase{"000 /hilfe", StartupDecision::NotASavegame},
        DecisionCase{"000  save2.sav", StartupDecision::NotASavegame},
        DecisionCase{"000 save2.sav ", StartupDecision::NotASavegame},
        DecisionCase{"\t000 save2.sav", StartupDecision::NotASavegame},
        DecisionCase{"000 save2.sav", StartupDecision::EditSavegame},
        DecisionCase{"020 SAVE2.SAV", StartupDecision::EditSavegame},
        // "20 save2.sav": offset from "20 ", name from the fifth character on
        DecisionCase{"20 save2.sav", StartupDecision::EditSavegame},
        DecisionCase{"000 *.sav", StartupDecision::NotASavegame},
        DecisionCase{"000 c:", StartupDecision::NotASavegame}),
    decisionName);

TEST(StartupCheck, TakesTheOffsetFromThreeCharactersAndTheNameFromTheFifth) {
  const ListedDirectory directory{{"save2.sav", kPlain}, {"ave2.sav", kPlain}};
  TextScreen screen(25, 80);
  struct Case {
    Bytes tail;
    float offset;
    Bytes name;
  };
  for (const auto& c : {Case{"000 save2.sav", 0, "SAVE2.SAV"}, Case{"020 save2.sav", 20, "SAVE2.SAV"},
                        Case{"20 save2.sav", 20, "AVE2.SAV"}, Case{"-20 save2.sav", -20, "SAVE2.SAV"},
                        Case{"0.5 save2.sav", 0.5f, "SAVE2.SAV"}, Case{"3e9 save2.sav", 3e9f, "SAVE2.SAV"}}) {
    const StartupCheck check = checkCommandLine(screen, directory, c.tail);
    EXPECT_EQ(check.decision, StartupDecision::EditSavegame) << c.tail;
    EXPECT_EQ(check.levelOffset, c.offset) << c.tail;
    EXPECT_EQ(check.namePart, c.name) << c.tail;
  }
}

TEST(StartupCheck, PrintsTheHelpTextInAttributeSevenFromTheTopLeft) {
  TextScreen screen(25, 80);
  screen.putBytes("shell output");  // the clear takes it away
  checkCommandLine(screen, ListedDirectory{}, "000 /?");
  const std::string frame = screen.toString();
  EXPECT_EQ(frame.substr(0, 81), "Kelvaris  Savedgame-Editor V1.1 Error:" + std::string(42, ' ') + "\n");
  EXPECT_EQ(screen.cursorRow(), 15);
  EXPECT_EQ(screen.cursorColumn(), 1);
  std::string sevens;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) sevens += "07";
    sevens += "\n";
  }
  EXPECT_EQ(screen.attributesToString(), sevens);
}

TEST(StartupCheck, PrintsTheNotASavegameMessage) {
  TextScreen screen(25, 80);
  checkCommandLine(screen, ListedDirectory{}, "000 missing.sav");
  const std::string frame = screen.toString();
  const std::string blank(80, ' ');
  EXPECT_EQ(frame.substr(81, 81), "Dies ist kein KELVARIS - Spielstand." + std::string(44, ' ') + "\n");
  EXPECT_EQ(frame.substr(162, 81), blank + "\n");
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

}  // namespace
}  // namespace kvsave
