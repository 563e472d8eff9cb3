// Symbolic links in the savegame folder, as another user of the machine may
// put them there: root runs the editor in a folder that user owns, and in a
// folder that every user may write to (sticky, as /tmp). Another user's link
// counts as a savegame only when it leads to a file of that same user; a link
// of root's own leads where root made it lead. No file is ever written
// through another user's link to a file not theirs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave::test {
namespace {

enum class Folder {
  OwnedByNobody,  // mode 0755, the other user's
  Sticky,         // mode 1777, root's, as /tmp
};

enum class Edited {
  Nothing,  // the not-a-savegame message
  Target,   // the file the link leads to
  Beside,   // root's own SAVE2.SAV beside the link
};

struct LinkCase {
  const char* name;
  uid_t linkOwner;
  uid_t targetOwner;
  bool besideIt;  // root's SAVE2.SAV in the folder too
  Edited edited;
  Folder folder;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

// save2.sav in the folder is a link (owned as the case says) to a savegame in
// a folder of its own; the editor is given 5000 for gold and two Enters.
TEST_P(LinkTest, EditsOnlyWhatTheRuleAllows) {
  const LinkCase& c = GetParam();
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  RecordProperty("protected_symlinks", protectedSymlinks() ? 1 : 0);
  ScratchDir folder;
  ScratchDir elsewhere;
  const bool sticky = c.folder == Folder::Sticky;
  ASSERT_EQ(::chmod(folder.path().c_str(), sticky ? 01777 : 0755), 0);
  ASSERT_EQ(::chown(folder.path().c_str(), sticky ? 0 : kNobody, sticky ? 0 : kNogroup), 0);
  const Bytes target = makeSavegame(kSavegameSize, "Ziel des Links", {100, 200, 300});
  elsewhere.writeFile("target.sav", target);
  ASSERT_EQ(::chown((elsewhere / "target.sav").c_str(), c.targetOwner, c.targetOwner == 0 ? 0 : kNogroup), 0);
  std::filesystem::create_symlink(elsewhere / "target.sav", folder / "save2.sav");
  ASSERT_EQ(::lchown((folder / "save2.sav").c_str(), c.linkOwner, c.linkOwner == 0 ? 0 : kNogroup), 0);
  const Bytes beside = makeSavegame();
  if (c.besideIt) folder.writeFile("SAVE2.SAV", beside);

  SessionOptions options;
  options.args = {"000", "save2.sav"};
  options.workingDirectory = folder.path();
  options.environment = {"ALSA_CONFIG_PATH=/dev/null"};
  PtySession session(options);
  ASSERT_TRUE(session.start());
  // Where the kernel refuses to follow the link at all, it is no savegame.
  const bool refusedByKernel = sticky && c.linkOwner != 0 && protectedSymlinks();
  const Edited edited = c.edited == Edited::Target && refusedByKernel ? Edited::Nothing : c.edited;
  if (edited != Edited::Nothing) {
    ASSERT_TRUE(waitForEntry(session, kGoldEntry)) << session.dump();
    ASSERT_TRUE(session.type("5000\r\r\r"));
  }
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == (edited == Edited::Nothing ? 1 : 0))
      << status.describe() << "\n"
      << session.dump();
  if (edited == Edited::Nothing) {
    EXPECT_EQ(session.textAt(2, 1, 36), "Dies ist kein KELVARIS - Spielstand.");
  }
  EXPECT_TRUE(sameBytes(elsewhere.readFile("target.sav").value_or(""),
                        edited == Edited::Target ? withAmount(target, kGoldBase, 5000) : target));
  if (c.besideIt) {
    EXPECT_TRUE(sameBytes(folder.readFile("SAVE2.SAV").value_or(""),
                          edited == Edited::Beside ? withAmount(beside, kGoldBase, 5000) : beside));
  }
  // Nothing made anew in the folder.
  const std::vector<std::string> entries =
      c.besideIt ? std::vector<std::string>{"SAVE2.SAV", "save2.sav"} : std::vector<std::string>{"save2.sav"};
  EXPECT_EQ(folder.entries(), entries);
}

constexpr uid_t kRoot = 0;

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    ::testing::Values(
        LinkCase{"others_link_to_roots_file", kNobody, kRoot, false, Edited::Nothing, Folder::OwnedByNobody},
        LinkCase{"others_link_to_roots_file_sticky", kNobody, kRoot, false, Edited::Nothing, Folder::Sticky},
        LinkCase{"others_link_beside_roots_savegame", kNobody, kRoot, true, Edited::Beside,
                 Folder::OwnedByNobody},
        LinkCase{"others_link_beside_roots_savegame_sticky", kNobody, kRoot, true, Edited::Beside,
                 Folder::Sticky},
        LinkCase{"others_link_to_their_own_file", kNobody, kNobody, false, Edited::Target,
                 Folder::OwnedByNobody},
        LinkCase{"others_link_to_their_own_file_sticky", kNobody, kNobody, false, Edited::Target,
                 Folder::Sticky},
        LinkCase{"own_link_to_anothers_file", kRoot, kNobody, false, Edited::Target, Folder::OwnedByNobody},
        LinkCase{"own_link_to_own_file_sticky", kRoot, kRoot, true, Edited::Target, Folder::Sticky}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvsave::test
