// The English lines after a refusal: one per code the run reports, one per
// cause of the not-a-savegame message, and outside bytes made visible.
#include "app/player_words.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/places.hpp"
#include "harness/param_name.hpp"

namespace kvsave {
namespace {

// A line for a person: "kvsave: " first, then visible characters only, no line end.
::testing::AssertionResult isOneVisibleLine(const std::string& line) {
  if (!line.starts_with("kvsave: ")) return ::testing::AssertionFailure() << "no \"kvsave: \": " << line;
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return ::testing::AssertionFailure() << "control byte " << static_cast<int>(c) << " in: " << line;
  return ::testing::AssertionSuccess();
}

TEST(VisibleText, ShowsControlBytesAndInvalidUtf8AsEscapes) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  for (const Case& c : {
           Case{"save2.sav", "save2.sav"}, Case{"K\xC3\xB6ln.sav", "K\xC3\xB6ln.sav"},  // UTF-8 stays
           Case{"a\x1b]0;pwned\x07"
                "b",
                "a\\x1b]0;pwned\\x07b"},                        // an escape sequence
           Case{"tab\there\nline\\", "tab\\there\\nline\\\\"},  // the three short forms
           Case{"k\x94ln.sav", "k\\x94ln.sav"},                 // code page 437, not UTF-8
           Case{"\xC2\x9B"
                "2J",
                "\\xc2\\x9b2J"},                     // the C1 control CSI
           Case{"del\x7F", "del\\x7f"},              // DEL
           Case{"cut\xC3", "cut\\xc3"},              // a sequence cut short
           Case{"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a UTF-16 surrogate
       })
    EXPECT_EQ(visibleText(c.bytes), c.shown) << c.shown;
}

struct CodeCase {
  const char* name;
  int code;
  Place place;
  std::vector<std::string> says;  // each must be in the line
};

void PrintTo(const CodeCase& c, std::ostream* out) {
  *out << c.name;
}

const RefusalScene kScene{"/home/p/saves", "SAVE2.SAV"};
const std::string kFileInFolder = "\"SAVE2.SAV\" in /home/p/saves";

class FailureWords : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FailureWords, SayWhatTheCodeMeansAndWhatToDo) {
  const CodeCase& c = GetParam();
  const std::string line = failureWords(c.code, c.place, kScene);
  EXPECT_TRUE(isOneVisibleLine(line));
  for (const std::string& part : c.says)
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
}

// Every code of support/error_codes.hpp, and the places of code 5 that tell more.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, FailureWords,
    ::testing::Values(
        CodeCase{"c5_terminal_rows", 5, place::PlaceLumberPrompt, {"fewer than the 10 rows", "taller"}},
        CodeCase{"c5_terminal_title_row", 5, place::PlaceDescriptionLabel, {"10 rows"}},
        CodeCase{"c5_short_gold", 5, place::DecodeGold, {kFileInFolder, "too short", "offset", "--list"}},
        CodeCase{"c5_short_oil", 5, place::DecodeOil, {kFileInFolder, "too short"}},
        CodeCase{"c5_elsewhere", 5, place::SoundGoldRejected, {"out of its range", "report"}},
        CodeCase{"c6", 6, place::PlaceGoldAmount, {"level offset", "000 or 020"}},
        CodeCase{"c7", 7, place::OpenSavegame, {"no memory"}},
        CodeCase{"c51", 51, place::WriteGoldField, {"not open", "report"}},
        CodeCase{"c53", 53, place::WriteGoldField, {kFileInFolder, "removed", "nothing more was written"}},
        CodeCase{"c57", 57, Place::None, {"terminal"}},
        CodeCase{"c61", 61, place::WriteLumberField, {"/home/p/saves is full", "free some space"}},
        CodeCase{"c63", 63, place::ReadGoldField, {"negative", "000 or 020"}},
        CodeCase{"c64", 64, place::OpenSavegame, {"* or ?"}},
        CodeCase{"c67", 67, place::OpenSavegame, {"too many files"}},
        CodeCase{"c68", 68, place::OpenSavegame, {"device of /home/p/saves", "medium"}},
        CodeCase{"c70",
                 70,
                 place::WriteGoldField,
                 {kFileInFolder, "another program", "read-only", "close the game", "check the mount"}},
        CodeCase{"c72", 72, place::WriteGoldField, {kFileInFolder, "medium failed"}},
        CodeCase{"c74", 74, place::OpenSavegame, {"not the same device"}},
        CodeCase{"c75", 75, place::WriteGoldField, {kFileInFolder, "may only be read", "permissions"}},
        CodeCase{"c76", 76, place::OpenSavegame, {"path", "savegame's folder"}},
        CodeCase{"other_code", 11, place::PlaceGoldAmount, {"error 11", "man kvsave"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailureWordsOfEveryCode, AreDistinct) {
  std::set<std::string> lines;
  const std::vector<int> codes = {5, 6, 7, 51, 53, 57, 61, 63, 64, 67, 68, 70, 72, 74, 75, 76};
  for (int code : codes) lines.insert(failureWords(code, place::OpenSavegame, kScene));
  EXPECT_EQ(lines.size(), codes.size());
}

TEST(FailureWordsOfEveryCode, ShowOutsideNamesSafely) {
  const std::string line = failureWords(75, place::WriteGoldField, {"/tmp/\x1b[31mred", "k\x94ln\n.sav"});
  EXPECT_TRUE(isOneVisibleLine(line));
  EXPECT_NE(line.find("\"k\\x94ln\\n.sav\" in /tmp/\\x1b[31mred"), std::string::npos) << line;
  // Without a savegame or a folder to name, the words say so in general.
  EXPECT_NE(failureWords(70, place::OpenSavegame, {}).find("the savegame"), std::string::npos);
  EXPECT_NE(failureWords(61, place::WriteGoldField, {}).find("the current folder"), std::string::npos);
}

// A folder as stored names and the kind of each entry. The start-up check has
// found nothing in it already, so no entry is a plain file the editor takes.
class KindedDirectory final : public DirectoryListing {
 public:
  KindedDirectory(std::map<std::string, EntryKind> entries, bool readable = true)
      : entries_(std::move(entries)), readable_(readable) {}
  std::vector<std::string> names() const override {
    if (!readable_) return {};
    std::vector<std::string> names{".", ".."};
    for (const auto& [name, kind] : entries_) names.push_back(name);
    return names;
  }
  std::optional<FileIdentity> plainFile(const std::string&) const override { return std::nullopt; }
  EntryKind kindOf(const std::string& name) const {
    const auto entry = entries_.find(name);
    return entry == entries_.end() ? EntryKind::Missing : entry->second;
  }

 private:
  std::map<std::string, EntryKind> entries_;
  bool readable_;
};

struct CauseCase {
  std::vector<std::string> arguments;
  NotASavegameCause cause;
  std::vector<std::string> says;  // each must be in the line
};

class NotASavegameWords : public ::testing::TestWithParam<CauseCase> {};

const KindedDirectory kFolder({
    {"SAVE1.SAV", EntryKind::Regular},  // edited by the tests' names below only where said
    {"saves", EntryKind::Directory},
    {"pipe.sav", EntryKind::Fifo},
    {"theirs.sav", EntryKind::SymbolicLink},
    {".hidden.sav", EntryKind::Regular},
    {"--notes", EntryKind::Directory},
});

TEST_P(NotASavegameWords, NameTheTypedNameTheFolderAndTheCause) {
  const CauseCase& c = GetParam();
  const auto kindOf = [](const std::string& name) { return kFolder.kindOf(name); };
  const NotASavegameFinding finding = findNotASavegameCause(c.arguments, kFolder, kindOf);
  EXPECT_EQ(finding.cause, c.cause);
  const std::string line = notASavegameWords(c.arguments, finding, "/home/p/saves");
  EXPECT_TRUE(isOneVisibleLine(line));
  for (const std::string& part : c.says)
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
}

using Cause = NotASavegameCause;

INSTANTIATE_TEST_SUITE_P(
    EveryCause, NotASavegameWords,
    ::testing::Values(
        CauseCase{{"000", "save9.sav"},
                  Cause::NoSuchName,
                  {"no savegame \"save9.sav\" in /home/p/saves", "savegame folder", "--list"}},
        CauseCase{
            {"000", "../save1.sav"}, Cause::PathGiven, {"\"../save1.sav\"", "path", "current folder", "cd"}},
        CauseCase{{"000", "/home/p/saves/SAVE1.SAV"}, Cause::PathGiven, {"path"}},
        CauseCase{{"000", "c:save1.sav"}, Cause::PathGiven, {"path"}},
        CauseCase{{"000", "save?.sav"}, Cause::Wildcard, {"wildcards", "full name"}},
        CauseCase{{"20", "SAVE8.SAV"},
                  Cause::OffsetNotThreeCharacters,
                  {"\"AVE8.SAV\"", "not three characters", "kvsave 020 SAVE8.SAV"}},
        CauseCase{{"save1.sav"}, Cause::OffsetNotThreeCharacters, {"\"1.sav\"", "kvsave 000 save1.sav"}},
        CauseCase{{"0000", "save1.sav"}, Cause::OffsetNotThreeCharacters, {"kvsave 000 save1.sav"}},
        CauseCase{{"--bogus"}, Cause::OptionWord, {"\"--bogus\" is no option", "kvsave --help"}},
        CauseCase{{"000", "--backup"}, Cause::OptionWord, {"\"--backup\" is no option"}},
        CauseCase{{"000 ", "save1.sav"}, Cause::BlankAroundName, {"blank before or after"}},
        CauseCase{{"000", "save1.sav "}, Cause::BlankAroundName, {"blank before or after"}},
        CauseCase{{"000", "SAVES"}, Cause::NotAPlainFile, {"\"saves\" here is no plain file", "a folder"}},
        CauseCase{{"000", "pipe.sav"}, Cause::NotAPlainFile, {"a FIFO"}},
        CauseCase{{"000", "theirs.sav"}, Cause::NotAPlainFile, {"another user's symbolic link"}},
        CauseCase{{"000", ".hidden.sav"}, Cause::NotAPlainFile, {"hidden"}},
        CauseCase{{"000", "--NOTES"}, Cause::NotAPlainFile, {"\"--notes\"", "a folder"}},
        CauseCase{{"000", std::string(124, 'x')}, Cause::TooLong, {"127 characters"}},
        CauseCase{{"000", "\x1b[2Jsave\xff.sav"}, Cause::NoSuchName, {"\"\\x1b[2Jsave\\xff.sav\""}}),
    [](const auto& info) {
      std::string joined;
      for (const std::string& argument : info.param.arguments) joined += argument + " ";
      return test::paramName(joined.substr(0, 40));
    });

TEST(NotASavegameWordsOfAFolder, ThatCannotBeReadSaySo) {
  const KindedDirectory unreadable({}, false);
  const auto kindOf = [](const std::string&) { return EntryKind::Missing; };
  const NotASavegameFinding finding = findNotASavegameCause({"000", "save1.sav"}, unreadable, kindOf);
  EXPECT_EQ(finding.cause, Cause::FolderUnreadable);
  const std::string line = notASavegameWords({"000", "save1.sav"}, finding,
                                             "/srv/\x9b"
                                             "saves");
  EXPECT_TRUE(isOneVisibleLine(line));
  EXPECT_NE(line.find("/srv/\\x9bsaves cannot be read"), std::string::npos) << line;
}

}  // namespace
}  // namespace kvsave
