// kvsave --list: which files of a folder are listed, what is read of them,
// and the two forms of the list, compared whole.
#include "app/savegame_list.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "files/leases.hpp"
#include "files/posix_file.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave {
namespace {

constexpr std::string_view kDescription = "Testspiel Level 3 \x84\x94";    // 20 bytes, code page 437
constexpr std::string_view kShown = "Testspiel Level 3 \xC3\xA4\xC3\xB6";  // as the editing screen shows it

struct Amounts {
  std::uint32_t gold, lumber, oil;
};

// A savegame of size bytes: the description, the amounts at the fields of
// levelOffset, every other byte FFh (so that another offset reads 16777215).
std::string savegame(Amounts amounts, int levelOffset, std::size_t size = 640,
                     std::string_view description = kDescription) {
  std::string bytes(std::max<std::size_t>(size, 600), '\xFF');
  bytes.replace(0, description.size(), description);
  auto put = [&](std::size_t at, std::uint32_t amount) {
    for (std::size_t i = 0; i < 3; ++i) bytes[at + i] = static_cast<char>(amount >> (8 * i));
  };
  const auto offset = static_cast<std::size_t>(levelOffset);
  put(504 + offset, amounts.gold);
  put(440 + offset, amounts.lumber);
  put(568 + offset, amounts.oil);
  bytes.resize(size);
  return bytes;
}

std::vector<ListedOffset> bothOffsets() {
  return *listedOffsets({"--list"});
}

class SavegameListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::string scriptList(const std::vector<ListedOffset>& offsets) {
    const CurrentDirectory directory;
    PosixFileRequests files;
    return listForScript(listSavegames(directory, files, writeLeaseHeld, offsets), offsets);
  }

  test::ScratchDir dir_;
  std::filesystem::path previous_;
};

const std::string kFirstLevels = "\t1500\t250\t70000\tok\t16777215\t16777215\t16777215\t?";

// Level 1 to 7 saves, a level 8 save, the smallest listed file, and the
// names a script must be able to read back; everything else is passed over.
TEST_F(SavegameListTest, ListsWhatTheEditorWouldEditAtBothOffsetsSortedByName) {
  const std::string level3 = savegame({1500, 250, 70000}, 0);
  dir_.writeFile("SAVE1.SAV", level3);
  dir_.writeFile("SAVE8.SAV", savegame({9000, 1200, 300}, 20));
  dir_.writeFile("EDGE.SAV", level3.substr(0, 506));   // gold's two first bytes at 000
  dir_.writeFile("SHORT.SAV", level3.substr(0, 505));  // too short for gold at 000
  dir_.writeFile("README.TXT", "Kelvaris\r\n");
  dir_.writeFile("tab\tname.sav", level3);
  dir_.writeFile("esc\x1b[2Jname.sav", level3);
  dir_.writeFile("back\\slash.sav", level3);  // a DOS folder separator: never a savegame name
  dir_.writeFile("new\nline.sav", savegame({1500, 250, 70000}, 0, 640, "C:\\KELVARIS\\SAVE    "));
  dir_.writeFile("k\x94ln.sav", level3);  // code page 437, as a DOS program stores it
  dir_.writeFile(".hidden.sav", level3);
  dir_.makeDirectory("saves.sav");
  dir_.makeFifo("pipe.sav");  // opened, it would wait for a writer
  {
    const int huge = ::open("HUGE.SAV", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(huge, 0);
    EXPECT_EQ(::ftruncate(huge, (std::int64_t{16} << 20) + 1), 0);
    ::close(huge);
  }
  const std::string shown(kShown);
  EXPECT_EQ(scriptList(bothOffsets()),
            // 506 bytes: gold of two bytes (DCh 05h, the second again as the third), no oil at 000
            "EDGE.SAV\t" + shown + "\t329180\t250\t-\t?\t-\t16777215\t-\t?\n" +  //
                "SAVE1.SAV\t" + shown + kFirstLevels + "\n" +                    //
                "SAVE8.SAV\t" + shown + "\t16777215\t16777215\t16777215\t?\t9000\t1200\t300\tok\n" +
                "esc\\x1b[2Jname.sav\t" + shown + kFirstLevels + "\n" +               //
                "k\\x94ln.sav\t" + shown + kFirstLevels + "\n" +                      //
                "new\\nline.sav\tC:\\\\KELVARIS\\\\SAVE    " + kFirstLevels + "\n" +  //
                "tab\\tname.sav\t" + shown + kFirstLevels + "\n");
  // The files are as they were, the FIFO never opened.
  EXPECT_EQ(dir_.readFile("SAVE1.SAV"), level3);
}

TEST_F(SavegameListTest, OneOffsetIsReadAsTheEditorReadsIt) {
  dir_.writeFile("SAVE8.SAV", savegame({9000, 1200, 300}, 20));
  for (const std::string x : {"020", "20", "2e1"})
    EXPECT_EQ(scriptList(*listedOffsets({"--list", x})),
              "SAVE8.SAV\t" + std::string(kShown) + "\t9000\t1200\t300\tok\n")
        << x;
  // An offset that puts the fields beyond every file position shows "-".
  EXPECT_EQ(scriptList(*listedOffsets({"--list", "9e9"})),
            "SAVE8.SAV\t" + std::string(kShown) + "\t-\t-\t-\t?\n");
}

// Another user's link is never followed for the list: its file's description
// and amounts stay unread.
TEST_F(SavegameListTest, PassesOverAnotherUsersLink) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user is made with chown";
  test::ScratchDir elsewhere;
  elsewhere.writeFile("secret.sav", savegame({1, 2, 3}, 0, 640, "Geheim von root     "));
  ASSERT_EQ(::symlink((elsewhere / "secret.sav").c_str(), "THEIRS.SAV"), 0);
  ASSERT_EQ(::lchown("THEIRS.SAV", test::kNobody, test::kNogroup), 0);
  dir_.writeFile("SAVE1.SAV", savegame({1500, 250, 70000}, 0));
  const std::string list = scriptList(bothOffsets());
  EXPECT_EQ(list.find("Geheim"), std::string::npos) << list;
  EXPECT_EQ(list, "SAVE1.SAV\t" + std::string(kShown) + kFirstLevels + "\n");
}

// Even a read-only open without blocking asks the holder of a write lease to
// give it up: the file is listed unread instead, the lease left whole.
TEST_F(SavegameListTest, LeavesAFileUnderAWriteLeaseUnopened) {
  dir_.writeFile("SAVE1.SAV", savegame({1500, 250, 70000}, 0));
  const int held = ::open("SAVE1.SAV", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const auto previous = std::signal(SIGIO, SIG_IGN);  // a break would be signalled to this process
  if (::fcntl(held, F_SETLEASE, F_WRLCK) != 0) {
    const int reason = errno;
    ::close(held);
    std::signal(SIGIO, previous);
    GTEST_SKIP() << "needs a write lease on the scratch folder: " << std::strerror(reason);
  }
  EXPECT_EQ(scriptList(bothOffsets()), "SAVE1.SAV\t-\t-\t-\t-\t?\t-\t-\t-\t?\n");
  EXPECT_EQ(::fcntl(held, F_GETLEASE), F_WRLCK);  // a break asked for would show F_RDLCK
  ::fcntl(held, F_SETLEASE, F_UNLCK);
  ::close(held);
  std::signal(SIGIO, previous);
}

TEST(LeasesInProcLocks, WriteLeasesAndBreakingOnesOfTheFileCount) {
  const std::uint64_t device = makedev(0xfe, 0x01);
  struct Case {
    std::string line;
    bool counts;
  };
  for (const Case& c :
       {Case{"1: LEASE  ACTIVE    WRITE 4049 fe:01:1835113 0 EOF", true},
        Case{"1: LEASE  BREAKING  READ  4049 fe:01:1835113 0 EOF", true},
        Case{"1: LEASE  ACTIVE    READ  4049 fe:01:1835113 0 EOF", false},
        Case{"1: POSIX  ADVISORY  WRITE 4049 fe:01:1835113 0 EOF", false},
        Case{"1: LEASE  ACTIVE    WRITE 4049 fe:01:1835114 0 EOF", false},
        Case{"1: LEASE  ACTIVE    WRITE 4049 fe:00:1835113 0 EOF", false},
        Case{"1: -> LEASE  ACTIVE    WRITE 4049 fe:01:1835113 0 EOF", false}, Case{"garbage", false}})
    EXPECT_EQ(writeLeaseShown("2: FLOCK  ADVISORY  WRITE 1 08:02:7 0 EOF\n" + c.line + "\n", device, 1835113),
              c.counts)
        << c.line;
}

TEST(SavegameListOffsets, RefuseMoreThanOneArgumentAndALongerOffset) {
  EXPECT_EQ(bothOffsets().size(), 2u);
  EXPECT_EQ(bothOffsets()[1].value, 20.0f);
  EXPECT_FALSE(listedOffsets({"--list", "0200"}));
  EXPECT_FALSE(listedOffsets({"--list", "000", "020"}));
  EXPECT_EQ(listedOffsets({"--list", ""})->front().value, 0.0f);
}

// The person's form, whole: columns as wide as their widest cell, a row per
// offset, a doubtful offset marked and the mark explained once.
TEST(SavegameListForPerson, ShowsColumnsWithAHeaderAndExplainsTheMark) {
  const std::vector<ListedSavegame> savegames = {
      {"SAVE1.SAV", Bytes(kDescription), {{1500, 250, 70000}, {16777215, 16777215, 16777215}}},
      {"k\x94ln\x1b.sav", Bytes("Kurz"), {{1, 2, std::nullopt}, {9000, 1200, 300}}},
      {"UNREAD.SAV", std::nullopt, {{}, {}}},
  };
  EXPECT_EQ(listForPerson(savegames, bothOffsets()),
            "NAME             DESCRIPTION           OFFSET      GOLD    LUMBER       OIL\n"
            "SAVE1.SAV        " +
                std::string(kShown) +
                "  000         1500       250     70000\n"
                "                                       020     16777215  16777215  16777215  ?\n"
                "k\\x94ln\\x1b.sav  Kurz                  000            1         2         -  ?\n"
                "                                       020         9000      1200       300\n"
                "UNREAD.SAV       -                     000            -         -         -  ?\n"
                "                                       020            -         -         -  ?\n"
                "? marks amounts not all within 0 to 800000 (or not all in the file):\n"
                "  that offset likely does not fit that savegame.\n");
  EXPECT_EQ(listForPerson({}, bothOffsets()), "No savegame here that kvsave would edit.\n");
}

TEST(SavegameListAnswer, UsageErrorsAndAnUnreadableFolderSayOneLineAndEndWithTwo) {
  class Unreadable final : public DirectoryListing {
   public:
    std::vector<std::string> names() const override { return {}; }
    std::optional<FileIdentity> plainFile(const std::string&) const override { return std::nullopt; }
  } unreadable;
  PosixFileRequests files;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--list", "0200"}, {"--list", "000", "x"}, {"--list"}}) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    EXPECT_EQ(answerList(arguments, unreadable, files, writeLeaseHeld, STDOUT_FILENO, err[1], false), 2);
    ::close(err[1]);
    char text[512] = {};
    const ssize_t length = ::read(err[0], text, sizeof text - 1);
    ::close(err[0]);
    const std::string line(text, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    EXPECT_TRUE(line.starts_with("kvsave: ") && line.find('\n') == line.size() - 1) << line;
    EXPECT_NE(line.find(arguments.size() == 1 ? "cannot be read" : "kvsave --list [x]"), std::string::npos)
        << line;
  }
}

}  // namespace
}  // namespace kvsave
