// Symbolic and hard links in the savegame folder, as another user of the
// machine may put them there: root runs the editor in a folder that user owns,
// and in a folder that every user may write to (sticky, as /tmp). A link
// counts as a savegame only when every link on the way is root's, the running
// user's or the final file's owner's; an owner the user namespace cannot map
// is nobody's; a file of two names counts only where the kernel protects hard
// links or no other user can write the folder. No file is ever written
// through another user's link or hard link to a file not theirs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"
#include "harness/test_paths.hpp"

namespace kvsave::test {
namespace {

constexpr uid_t kRoot = 0;
// A user that the test's user namespace does not map, nor anything else.
constexpr uid_t kThirdUser = 4242;

enum class Folder {
  OwnedByNobody,  // mode 0755, the other user's
  Sticky,         // mode 1777, root's, as /tmp
};

enum class Edited {
  Nothing,  // the not-a-savegame message
  Target,   // the file the link leads to
  Beside,   // root's own SAVE2.SAV beside the link
};

void makeFolder(const ScratchDir& folder, Folder kind) {
  const bool sticky = kind == Folder::Sticky;
  ASSERT_EQ(::chmod(folder.path().c_str(), sticky ? 01777 : 0755), 0);
  ASSERT_EQ(::chown(folder.path().c_str(), sticky ? 0 : kNobody, sticky ? 0 : kNogroup), 0);
}

void giveTo(const std::filesystem::path& entry, uid_t owner) {
  ASSERT_EQ(::lchown(entry.c_str(), owner, owner == 0 ? 0 : kNogroup), 0) << entry;
}

// How the editor is started on save2.sav in its folder.
struct Start {
  std::filesystem::path folder;
  std::optional<uid_t> uid;          // runs as this user (nobody); root otherwise
  std::vector<std::string> wrapper;  // unshare(1) and its options, before the editor
};

// Runs the editor on save2.sav with 5000 for gold and two Enters: typed once
// the gold entry waits where the case edits, typed ahead otherwise (so that a
// run that edits what it should not writes it). Checks the end: status 0
// after the editing, status 1 and the not-a-savegame message otherwise.
void runOnSave2(const Start& start, bool edits) {
  SessionOptions options;
  options.args = {"000", "save2.sav"};
  if (!start.wrapper.empty()) {
    options.program = start.wrapper.front();
    options.args.assign(start.wrapper.begin() + 1, start.wrapper.end());
    options.args.insert(options.args.end(), {kvsaveBinary(), "000", "save2.sav"});
  }
  options.workingDirectory = start.folder;
  options.environment = {"ALSA_CONFIG_PATH=/dev/null"};
  options.uid = start.uid;
  options.gid = start.uid;
  if (!edits) options.typedAhead = "5000\r\r\r";
  PtySession session(options);
  ASSERT_TRUE(session.start());
  if (edits) {
    ASSERT_TRUE(waitForEntry(session, kGoldEntry)) << session.dump();
    ASSERT_TRUE(session.type("5000\r\r\r"));
  }
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == (edits ? 0 : 1)) << status.describe() << "\n" << session.dump();
  if (!edits) {
    EXPECT_EQ(session.textAt(2, 1, 36), "Dies ist kein KELVARIS - Spielstand.");
  }
}

// --- one link ----------------------------------------------------------------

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
// a folder of its own.
TEST_P(LinkTest, EditsOnlyWhatTheRuleAllows) {
  const LinkCase& c = GetParam();
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  RecordProperty("protected_symlinks", protectedSymlinks() ? 1 : 0);
  ScratchDir folder;
  ScratchDir elsewhere;
  makeFolder(folder, c.folder);
  const Bytes target = makeSavegame(kSavegameSize, "Ziel des Links", {100, 200, 300});
  elsewhere.writeFile("target.sav", target);
  giveTo(elsewhere / "target.sav", c.targetOwner);
  std::filesystem::create_symlink(elsewhere / "target.sav", folder / "save2.sav");
  giveTo(folder / "save2.sav", c.linkOwner);
  const Bytes beside = makeSavegame();
  if (c.besideIt) folder.writeFile("SAVE2.SAV", beside);

  // Where the kernel refuses to follow the link at all, it is no savegame.
  const bool refusedByKernel = c.folder == Folder::Sticky && c.linkOwner != 0 && protectedSymlinks();
  const Edited edited = c.edited == Edited::Target && refusedByKernel ? Edited::Nothing : c.edited;
  runOnSave2({folder.path(), std::nullopt, {}}, edited != Edited::Nothing);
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

// --- chains of links ---------------------------------------------------------

enum class Hop {
  File,    // save2.sav -> slot3.sav -> the target
  Folder,  // save2.sav -> share/target.sav, share -> the target's folder
};

struct ChainCase {
  const char* name;
  Folder folder;
  uid_t firstOwner;   // save2.sav
  uid_t secondOwner;  // slot3.sav or share, in the folder too
  Hop hop;
  uid_t targetOwner;  // root's target is root's alone (mode 0600)
  bool asNobody;      // the editor runs as nobody
  Edited edited;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.name;
}

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, EditsOnlyWhereEveryLinkOnTheWayIsTrusted) {
  const ChainCase& c = GetParam();
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  ScratchDir folder;
  ScratchDir elsewhere;
  makeFolder(folder, c.folder);
  const Bytes target = makeSavegame(kSavegameSize, "Ziel der Kette", {100, 200, 300});
  elsewhere.writeFile("target.sav", target, c.targetOwner == kRoot ? 0600 : 0644);
  giveTo(elsewhere / "target.sav", c.targetOwner);
  const char* second = c.hop == Hop::File ? "slot3.sav" : "share";
  std::filesystem::create_symlink(c.hop == Hop::File ? "slot3.sav" : "share/target.sav",
                                  folder / "save2.sav");
  if (c.hop == Hop::File) {
    std::filesystem::create_symlink(elsewhere / "target.sav", folder / second);
  } else {
    std::filesystem::create_symlink(elsewhere.path(), folder / second);
  }
  giveTo(folder / "save2.sav", c.firstOwner);
  giveTo(folder / second, c.secondOwner);

  const bool edits = c.edited == Edited::Target;
  runOnSave2({folder.path(), c.asNobody ? std::optional<uid_t>(kNobody) : std::nullopt, {}}, edits);
  EXPECT_TRUE(sameBytes(elsewhere.readFile("target.sav").value_or(""),
                        edits ? withAmount(target, kGoldBase, 5000) : target));
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"save2.sav", second}));
}

// In the sticky folder a nobody's link is followed by root only where
// fs.protected_symlinks is 0: the cases that edit stand in nobody's folder.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainTest,
    ::testing::Values(ChainCase{"roots_link_on_to_others_link_to_roots_file", Folder::OwnedByNobody, kRoot,
                                kNobody, Hop::File, kRoot, false, Edited::Nothing},
                      ChainCase{"roots_link_on_to_others_link_to_roots_file_sticky", Folder::Sticky, kRoot,
                                kNobody, Hop::File, kRoot, false, Edited::Nothing},
                      ChainCase{"roots_link_through_others_folder_link", Folder::OwnedByNobody, kRoot,
                                kNobody, Hop::Folder, kRoot, false, Edited::Nothing},
                      ChainCase{"roots_link_through_others_folder_link_sticky", Folder::Sticky, kRoot,
                                kNobody, Hop::Folder, kRoot, false, Edited::Nothing},
                      ChainCase{"roots_link_on_to_others_link_to_their_file", Folder::OwnedByNobody, kRoot,
                                kNobody, Hop::File, kNobody, false, Edited::Target},
                      ChainCase{"users_link_through_roots_folder_link", Folder::OwnedByNobody, kNobody, kRoot,
                                Hop::Folder, kNobody, true, Edited::Target}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hard links --------------------------------------------------------------

struct HardLinkCase {
  const char* name;
  Folder folder;          // where the second name of root's file stands
  bool throughRootsLink;  // the editor runs in a folder of root's, on root's link to that name
  const char* setting;    // fs.protected_hardlinks as the editor reads it
  Edited edited;
};

void PrintTo(const HardLinkCase& c, std::ostream* out) {
  *out << c.name;
}

class HardLinkTest : public ::testing::TestWithParam<HardLinkCase> {};

// The editor reads fs.protected_hardlinks from a file bound over it in a
// mount namespace of its own: either value on any machine.
TEST_P(HardLinkTest, EditsAFileOfTwoNamesOnlyWhereTheKernelProtectsHardLinks) {
  const HardLinkCase& c = GetParam();
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: a folder of another user cannot be made";
  if (!mountNamespaceAvailable()) GTEST_SKIP() << kNeedsMountNamespace;
  ScratchDir folder;
  ScratchDir elsewhere;
  ScratchDir roots;
  makeFolder(folder, c.folder);
  const Bytes secret = makeSavegame(kSavegameSize, "root's own file", {100, 200, 300});
  elsewhere.writeFile("secret", secret, 0600);
  ASSERT_EQ(::link((elsewhere / "secret").c_str(), (folder / "save2.sav").c_str()), 0);
  if (c.throughRootsLink) std::filesystem::create_symlink(folder / "save2.sav", roots / "save2.sav");
  roots.writeFile("protected_hardlinks", std::string(c.setting) + "\n");

  std::vector<std::string> wrapper = {"/usr/bin/unshare"};
  const std::vector<std::string> own = mountNamespaceOptions();
  wrapper.insert(wrapper.end(), own.begin(), own.end());
  wrapper.insert(wrapper.end(), {"sh", "-c",
                                 "mount --bind '" + (roots / "protected_hardlinks").string() +
                                     "' /proc/sys/fs/protected_hardlinks && exec \"$0\" \"$@\""});
  const bool edits = c.edited == Edited::Target;
  runOnSave2({c.throughRootsLink ? roots.path() : folder.path(), std::nullopt, wrapper}, edits);
  EXPECT_TRUE(sameBytes(elsewhere.readFile("secret").value_or(""),
                        edits ? withAmount(secret, kGoldBase, 5000) : secret));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"save2.sav"});
}

INSTANTIATE_TEST_SUITE_P(
    HardLinks, HardLinkTest,
    ::testing::Values(
        HardLinkCase{"in_others_folder_unprotected", Folder::OwnedByNobody, false, "0", Edited::Nothing},
        HardLinkCase{"in_sticky_folder_unprotected", Folder::Sticky, false, "0", Edited::Nothing},
        HardLinkCase{"roots_link_into_others_folder_unprotected", Folder::OwnedByNobody, true, "0",
                     Edited::Nothing},
        HardLinkCase{"in_others_folder_protected", Folder::OwnedByNobody, false, "1", Edited::Target},
        HardLinkCase{"in_sticky_folder_protected", Folder::Sticky, false, "1", Edited::Target}),
    [](const auto& info) { return std::string(info.param.name); });

// --- owners the user namespace cannot map ------------------------------------

// In a user namespace that maps root alone (unshare --map-root-user), nobody's
// link and a third user's file both show as the overflow id: the link counts
// as nobody's, and the third user's file (which every user may write) stays
// as it is. Root's own link to it still counts there.
TEST(UnmappedOwnerTest, AnotherUsersLinkInAUserNamespaceCountsAsNobodys) {
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  if (!userNamespaceAvailable()) GTEST_SKIP() << kNeedsUserNamespace;
  for (const uid_t linkOwner : {kNobody, kRoot}) {
    ScratchDir folder;
    ScratchDir elsewhere;
    const Bytes target = makeSavegame(kSavegameSize, "Datei eines Dritten", {100, 200, 300});
    elsewhere.writeFile("target.sav", target, 0666);
    ASSERT_EQ(::chown((elsewhere / "target.sav").c_str(), kThirdUser, kThirdUser), 0);
    std::filesystem::create_symlink(elsewhere / "target.sav", folder / "save2.sav");
    giveTo(folder / "save2.sav", linkOwner);
    const bool edits = linkOwner == kRoot;
    runOnSave2({folder.path(), std::nullopt, {"/usr/bin/unshare", "--user", "--map-root-user"}}, edits);
    EXPECT_TRUE(sameBytes(elsewhere.readFile("target.sav").value_or(""),
                          edits ? withAmount(target, kGoldBase, 5000) : target))
        << "link of " << linkOwner;
  }
}

}  // namespace
}  // namespace kvsave::test
