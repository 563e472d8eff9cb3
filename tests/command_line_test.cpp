#include "app/command_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness/param_name.hpp"
#include "support/cp437.hpp"

namespace kvsave {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh empty directory, the current directory of the check.
class InScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    char templ[] = "/tmp/kvsave-cmdline-XXXXXX";
    dir_ = mkdtemp(templ);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static void makeFile(const std::string& name) { std::ofstream(name) << "savegame"; }

  fs::path previous_;
  fs::path dir_;
};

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
      {{"000", "\xFF"}, "000 ?"},                             // malformed UTF-8
      {{"000", "x "}, "000 x "},                              // trailing blanks stay
  };
  for (const auto& c : cases) EXPECT_EQ(readCommandTail(c.arguments), c.tail) << c.tail;
}

TEST(CommandTail, HoldsAtMost127Characters) {
  const Bytes tail = readCommandTail({"000", std::string(200, 'a')});
  EXPECT_EQ(tail.size(), 127u);
  // Multi-byte UTF-8 counts as one character each.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(readCommandTail({umlauts}), Bytes(127, '\x81'));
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

TEST_F(InScratchDirectory, FindsPlainFilesWhateverTheirCase) {
  for (const char* stored : {"save2.sav", "SAVE2.SAV", "Save2.Sav"}) {
    makeFile(stored);
    const FoundFile found = findFirstPlainFile("SAVE2.SAV");
    EXPECT_EQ(found.name, "SAVE2.SAV") << stored;
    EXPECT_EQ(found.storedName, stored);
    fs::remove(stored);
  }
  makeFile("Spielst\xC3\xA4nde");
  const FoundFile found = findFirstPlainFile(
      "SPIELST\x8E"
      "NDE");
  EXPECT_EQ(found.name,
            "SPIELST\x8E"
            "NDE");
  EXPECT_EQ(found.storedName, "Spielst\xC3\xA4nde");
}

TEST_F(InScratchDirectory, PrefersTheExactStoredNameThenByteOrder) {
  makeFile("save2.sav");
  makeFile("Save2.sav");
  EXPECT_EQ(findFirstPlainFile("SAVE2.SAV").storedName, "Save2.sav");  // 'S' sorts before 's'
  makeFile("SAVE2.SAV");
  EXPECT_EQ(findFirstPlainFile("SAVE2.SAV").storedName, "SAVE2.SAV");
}

TEST_F(InScratchDirectory, FindsNothingButPlainFilesOfTheCurrentDirectory) {
  makeFile("save2.sav");
  makeFile(".hidden");
  fs::create_directory("dir.sav");
  fs::create_directory("sub");
  makeFile("sub/inner.sav");
  ASSERT_EQ(mkfifo("fifo.sav", 0644), 0);
  fs::create_symlink("save2.sav", "link.sav");
  fs::create_symlink("missing", "dangling.sav");
  fs::create_symlink("dir.sav", "dirlink.sav");
  makeFile(" save2.sav");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "sock.sav");
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(findFirstPlainFile("LINK.SAV").storedName, "link.sav");  // a link counts as what it points to
  for (const Bytes pattern : {"",
                              ".",
                              "..",
                              ".HIDDEN",
                              "DIR.SAV",
                              "FIFO.SAV",
                              "DANGLING.SAV",
                              "DIRLINK.SAV",
                              "SOCK.SAV",
                              "SUB/INNER.SAV",
                              "../SAVE2.SAV",
                              "..\\SAVE2.SAV",
                              "C:SAVE2.SAV",
                              "*.SAV",
                              "SAVE?.SAV",
                              "C:",
                              "\\",
                              " SAVE2.SAV",
                              "SAVE2.SAV ",
                              "MISSING"}) {
    EXPECT_EQ(findFirstPlainFile(pattern).name, "") << pattern;
  }
  close(sock);
}

TEST_F(InScratchDirectory, ReadOnlyFilesPass) {
  makeFile("ro.sav");
  fs::permissions("ro.sav", fs::perms::owner_read);
  EXPECT_EQ(findFirstPlainFile("RO.SAV").storedName, "ro.sav");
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

class Decisions : public InScratchDirectory, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decisions, FollowTheTail) {
  makeFile("save2.sav");
  makeFile("ave2.sav");
  TextScreen screen(25, 80);
  const StartupCheck check = checkCommandLine(screen, GetParam().tail);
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

TEST_F(InScratchDirectory, TakesTheOffsetFromThreeCharactersAndTheNameFromTheFifth) {
  makeFile("save2.sav");
  makeFile("ave2.sav");
  TextScreen screen(25, 80);
  struct Case {
    Bytes tail;
    float offset;
    Bytes name;
  };
  for (const auto& c : {Case{"000 save2.sav", 0, "SAVE2.SAV"}, Case{"020 save2.sav", 20, "SAVE2.SAV"},
                        Case{"20 save2.sav", 20, "AVE2.SAV"}, Case{"-20 save2.sav", -20, "SAVE2.SAV"},
                        Case{"0.5 save2.sav", 0.5f, "SAVE2.SAV"}, Case{"3e9 save2.sav", 3e9f, "SAVE2.SAV"}}) {
    const StartupCheck check = checkCommandLine(screen, c.tail);
    EXPECT_EQ(check.decision, StartupDecision::EditSavegame) << c.tail;
    EXPECT_EQ(check.levelOffset, c.offset) << c.tail;
    EXPECT_EQ(check.namePart, c.name) << c.tail;
  }
}

TEST_F(InScratchDirectory, PrintsTheHelpTextInAttributeSevenFromTheTopLeft) {
  TextScreen screen(25, 80);
  screen.putBytes("shell output");  // the clear takes it away
  checkCommandLine(screen, "000 /?");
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

TEST_F(InScratchDirectory, PrintsTheNotASavegameMessage) {
  TextScreen screen(25, 80);
  checkCommandLine(screen, "000 missing.sav");
  const std::string frame = screen.toString();
  const std::string blank(80, ' ');
  EXPECT_EQ(frame.substr(81, 81), "Dies ist kein KELVARIS - Spielstand." + std::string(44, ' ') + "\n");
  EXPECT_EQ(frame.substr(162, 81), blank + "\n");
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

}  // namespace
}  // namespace kvsave
