#include "files/directory_search.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave {
namespace {

namespace fs = std::filesystem;

struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(DirectorySearch, ListsTheStoredNamesByteForByte) {
  test::ScratchDir dir;
  // The lone byte 94h is not valid UTF-8, so a listing that decoded or normalised names would fail
  // here.
  for (const char* name : {"save2.sav", "SAVE2.SAV", "k\x94ln.sav", "Spielst\xC3\xA4nde", ".hidden"})
    dir.writeFile(name, "savegame");
  std::vector<std::string> names = directoryNames(dir.path());
  // Directory order is unspecified; sorting makes the comparison depend on the names alone.
  std::sort(names.begin(), names.end());
  const std::vector<std::string> wanted = {
      ".", "..", ".hidden", "SAVE2.SAV", "Spielst\xC3\xA4nde", "k\x94ln.sav", "save2.sav"};
  EXPECT_EQ(names, wanted);
  EXPECT_TRUE(directoryNames(dir / "missing").empty());
}

TEST(DirectorySearch, CountsOnlyRegularFilesAndOwnLinksToThem) {
  test::ScratchDir dir;
  dir.writeFile("save2.sav", "savegame");
  dir.writeFile("ro.sav", "savegame", 0444);
  dir.makeDirectory("dir.sav");
  dir.makeFifo("fifo.sav");
  fs::create_symlink("save2.sav", dir / "link.sav");
  fs::create_symlink("link.sav", dir / "linklink.sav");
  fs::create_symlink("missing", dir / "dangling.sav");
  fs::create_symlink("dir.sav", dir / "dirlink.sav");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "sock.sav").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::optional<FileIdentity> file = plainFileOf(dir.path(), "save2.sav");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->throughLink);
  EXPECT_EQ(file->inode, statOf(dir / "save2.sav").st_ino);
  EXPECT_EQ(file->device, statOf(dir / "save2.sav").st_dev);
  EXPECT_TRUE(plainFileOf(dir.path(), "ro.sav"));
  // A link of one's own is the file it finally leads to.
  for (const char* name : {"link.sav", "linklink.sav"}) {
    const std::optional<FileIdentity> linked = plainFileOf(dir.path(), name);
    ASSERT_TRUE(linked) << name;
    EXPECT_TRUE(linked->throughLink) << name;
    EXPECT_EQ(linked->inode, file->inode) << name;
  }
  for (const char* name :
       {"dir.sav", "fifo.sav", "dangling.sav", "dirlink.sav", "sock.sav", "missing", ".", ".."})
    EXPECT_FALSE(plainFileOf(dir.path(), name)) << name;
  close(sock);
}

// The kernel's answers as a test gives them: the /proc files named in proc
// (nothing: unreadable), and, where set, the kernel's own follow of a name
// refused or leading elsewhere; everything else as the system answers.
class GivenKernel final : public KernelAnswers {
 public:
  std::map<std::string, std::optional<std::string>> proc;
  int nameRefusal = 0;
  std::optional<fs::path> nameLeadsTo;

  std::optional<std::string> procText(const std::string& path) const override {
    const auto given = proc.find(path);
    return given != proc.end() ? given->second : systemKernel().procText(path);
  }
  int statusOfName(const std::string& path, struct stat& info) const override {
    if (nameRefusal != 0) return nameRefusal;
    return systemKernel().statusOfName(nameLeadsTo ? nameLeadsTo->string() : path, info);
  }
};

constexpr const char* kUidMap = "/proc/self/uid_map";
constexpr const char* kOverflowUid = "/proc/sys/kernel/overflowuid";
constexpr const char* kProtectedHardlinks = "/proc/sys/fs/protected_hardlinks";

// Links of one's own, followed as the kernel resolves a path: relative to
// the folder each stands in, absolute from the root, through links met as
// folders, up to the kernel's 40 links.
TEST(DirectorySearch, FollowsAChainAsTheKernelResolvesIt) {
  test::ScratchDir dir;
  dir.makeDirectory("sub");
  dir.writeFile("sub/game.sav", "savegame");
  dir.writeFile("plain", "not a folder");
  const ino_t game = statOf(dir / "sub/game.sav").st_ino;
  const auto link = [&](const std::string& text, const std::string& name) {
    fs::create_symlink(text, dir / name);
  };
  link("sub/game.sav", "relative");
  link((dir / "sub/game.sav").string(), "absolute");
  link("sub", "folder");
  link("folder//./game.sav", "through_folder_link");
  link("../" + dir.path().filename().string() + "/sub/../sub/game.sav", "up_and_down");
  link("sub/inner", "into_sub");
  fs::create_symlink("game.sav", dir / "sub/inner");  // relative to sub/, where it stands
  link("sub/game.sav/", "trailing_slash");
  link("plain/game.sav", "file_as_folder");
  link("sub/missing/game.sav", "dangling_on_the_way");
  link("sub", "to_a_folder");
  link("/", "to_the_root");
  // hop0 -> hop1 -> ... -> hop39 -> sub/game.sav: 40 links; hop40 -> hop0 is one more.
  for (int i = 0; i < 39; ++i) link("hop" + std::to_string(i + 1), "hop" + std::to_string(i));
  link("sub/game.sav", "hop39");
  link("hop0", "hop40");

  for (const char* name :
       {"relative", "absolute", "through_folder_link", "up_and_down", "into_sub", "hop0"}) {
    const std::optional<FileIdentity> found = plainFileOf(dir.path(), name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->inode, game) << name;
    EXPECT_TRUE(found->throughLink) << name;
  }
  for (const char* name : {"trailing_slash", "file_as_folder", "dangling_on_the_way", "to_a_folder",
                           "to_the_root", "hop40", "sub/game.sav"})
    EXPECT_FALSE(plainFileOf(dir.path(), name)) << name;
}

// Every link on the way counts only when it is the effective user's, root's,
// or the final file's owner's: root's own first link passes nothing on that
// another user put behind it. The folder may be the other user's, or shared
// by all (sticky); the rule is the same.
TEST(DirectorySearch, AChainCountsOnlyWhenEveryLinkOnTheWayIsTrusted) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kNobody = test::kNobody;
  struct Case {
    const char* name;
    uid_t firstOwner;     // save2.sav, in the folder
    uid_t secondOwner;    // slot3.sav, in the folder too
    bool secondIsFolder;  // save2.sav -> share/victim, share -> the file's folder
    uid_t fileOwner;
    bool plain;
  };
  const Case cases[] = {
      {"nobody's link to root's file", kNobody, kNobody, false, kRoot, false},
      {"root's link on to nobody's link to root's file", kRoot, kNobody, false, kRoot, false},
      {"root's link through nobody's folder link to root's file", kRoot, kNobody, true, kRoot, false},
      {"nobody's link on to root's link to root's file", kNobody, kRoot, false, kRoot, false},
      {"root's link on to nobody's link to nobody's file", kRoot, kNobody, false, kNobody, true},
      {"nobody's link through root's folder link to nobody's file", kNobody, kRoot, true, kNobody, true},
      {"root's links to root's file", kRoot, kRoot, false, kRoot, true},
      {"root's links to nobody's file", kRoot, kRoot, true, kNobody, true},
  };
  for (mode_t folderMode : {mode_t{0755}, mode_t{01777}}) {
    for (const Case& c : cases) {
      test::ScratchDir target;
      test::ScratchDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), folderMode), 0);
      ASSERT_EQ(::chown(dir.path().c_str(), folderMode == 0755 ? kNobody : 0, 0), 0);
      target.writeFile("victim", "root's file", 0600);
      ASSERT_EQ(::chown((target / "victim").c_str(), c.fileOwner, 0), 0);
      if (c.secondIsFolder) {
        fs::create_symlink("share/victim", dir / "save2.sav");
        fs::create_symlink(target.path(), dir / "share");
      } else {
        fs::create_symlink("slot3.sav", dir / "save2.sav");
        fs::create_symlink(target / "victim", dir / "slot3.sav");
      }
      ASSERT_EQ(::lchown((dir / "save2.sav").c_str(), c.firstOwner, 0), 0);
      ASSERT_EQ(::lchown((dir / (c.secondIsFolder ? "share" : "slot3.sav")).c_str(), c.secondOwner, 0), 0);
      const std::optional<FileIdentity> found = plainFileOf(dir.path(), "save2.sav");
      // Where fs.protected_symlinks is 1 the kernel refuses root to follow
      // nobody's link in the sticky folder at all.
      const bool kernelRefuses = folderMode == 01777 && test::protectedSymlinks() &&
                                 (c.firstOwner == kNobody || c.secondOwner == kNobody);
      EXPECT_EQ(found.has_value(), c.plain && !kernelRefuses)
          << c.name << ", folder " << std::oct << folderMode;
      if (found) {
        EXPECT_EQ(found->inode, statOf(target / "victim").st_ino) << c.name;
      }
    }
  }
}

// The kernel may refuse to follow a link that the walk accepts (with
// fs.protected_symlinks, a link in a sticky folder, for anybody but its owner
// and the folder's), or the name may lead elsewhere by now: either way the
// name is no savegame.
TEST(DirectorySearch, ANameTheKernelDoesNotFollowToTheWalksFileIsNoSavegame) {
  test::ScratchDir dir;
  dir.writeFile("save2.sav", "savegame");
  dir.writeFile("other.sav", "savegame");
  fs::create_symlink("save2.sav", dir / "link.sav");
  GivenKernel kernel;
  EXPECT_TRUE(plainFileOf(dir.path(), "link.sav", kernel));
  kernel.nameRefusal = EACCES;
  EXPECT_FALSE(plainFileOf(dir.path(), "link.sav", kernel));
  // A plain file is opened as what it is: the kernel follows no link there.
  EXPECT_TRUE(plainFileOf(dir.path(), "save2.sav", kernel));
  kernel.nameRefusal = 0;
  kernel.nameLeadsTo = dir / "other.sav";
  EXPECT_FALSE(plainFileOf(dir.path(), "link.sav", kernel));
}

// The overflow id stands for every id the user namespace does not map when
// it lies outside every range of uid_map; without either file the map counts
// as partial and the overflow id as 65534.
TEST(DirectorySearch, TheOverflowIdIsNobodysWhereTheMapLeavesItOut) {
  struct Case {
    const char* name;
    std::optional<std::string> map;
    std::optional<std::string> overflow;
    std::optional<uid_t> unmapped;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"the initial namespace", "         0          0 4294967295\n", "65534\n", std::nullopt},
      {"unshare -r", "         0       1000          1\n", "65534\n", 65534},
      {"root's ids alone", "0 0 1\n", "65534\n", 65534},
      {"a range that holds it", "0 1000 1\n1 100000 65536\n", "65534\n", std::nullopt},
      {"a range that ends just before it", "0 100000 65534\n", "65534\n", 65534},
      {"a range that starts at it", "65534 100000 1\n", "65534\n", std::nullopt},
      {"another overflow id", "0 0 65536\n", "70000\n", 70000},
      {"a map not written yet", "", "65534\n", 65534},
      {"a malformed map", "0 0\n", "65534\n", 65534},
      {"no map", none, "65534\n", 65534},
      {"no overflow id, full map", "0 0 4294967295\n", none, std::nullopt},
      {"no overflow id, partial map", "0 1000 1\n", none, 65534},
      {"no /proc", none, none, 65534},
  };
  for (const Case& c : cases) EXPECT_EQ(unmappedOwner(c.map, c.overflow), c.unmapped) << c.name;
}

// In a user namespace that does not map them, nobody's link and a third
// user's file both show as the overflow id: the link then matches neither
// the user nor the file's owner. Root's own link still counts.
TEST(DirectorySearch, AnOwnerTheNamespaceCannotMapMatchesNobody) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  test::ScratchDir target;
  test::ScratchDir dir;
  target.writeFile("theirs", "a file shown as the overflow id's");
  ASSERT_EQ(::chown((target / "theirs").c_str(), test::kNobody, test::kNogroup), 0);
  fs::create_symlink(target / "theirs", dir / "save2.sav");
  fs::create_symlink(target / "theirs", dir / "roots.sav");
  ASSERT_EQ(::lchown((dir / "save2.sav").c_str(), test::kNobody, test::kNogroup), 0);
  GivenKernel kernel;
  kernel.proc[kOverflowUid] = "65534\n";
  kernel.proc[kUidMap] = "0 0 4294967295\n";
  EXPECT_TRUE(plainFileOf(dir.path(), "save2.sav", kernel));
  for (const std::optional<std::string>& map :
       {std::optional<std::string>("0 0 1\n"), std::optional<std::string>()}) {
    kernel.proc[kUidMap] = map;
    EXPECT_FALSE(plainFileOf(dir.path(), "save2.sav", kernel)) << map.value_or("no map");
    EXPECT_TRUE(plainFileOf(dir.path(), "roots.sav", kernel)) << map.value_or("no map");
  }
  kernel.proc[kUidMap] = "0 0 4294967295\n";
  kernel.proc[kOverflowUid] = std::nullopt;
  EXPECT_TRUE(plainFileOf(dir.path(), "save2.sav", kernel));
}

enum class FolderKind {
  Own,          // 0755, the effective user's
  GroupWrites,  // 0775, the effective user's
  OthersWrite,  // 0757, the effective user's
  Sticky,       // 1777, the effective user's, as /tmp
  Nobodys,      // 0755, nobody's (root only)
};

// A regular file of two names, in a folder as the case says: where the
// kernel does not protect hard links, another user may have linked it there.
TEST(DirectorySearch, AFileOfTwoNamesCountsWhereNoOtherUserCanHaveLinkedIt) {
  struct Case {
    FolderKind folder;
    const char* kind;
    bool othersMayWrite;
  };
  const Case cases[] = {
      {FolderKind::Own, "own", false},
      {FolderKind::GroupWrites, "group-writable", true},
      {FolderKind::OthersWrite, "world-writable", true},
      {FolderKind::Sticky, "sticky", true},
      {FolderKind::Nobodys, "nobody's", true},
  };
  struct Setting {
    std::optional<std::string> text;
    bool protects;
  };
  const Setting settings[] = {{"1\n", true}, {"0\n", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    if (c.folder == FolderKind::Nobodys && !test::runnerIsRoot()) continue;  // a folder of another user
    for (const Setting& setting : settings) {
      test::ScratchDir elsewhere;
      test::ScratchDir dir;
      const mode_t modes[] = {0755, 0775, 0757, 01777, 0755};
      ASSERT_EQ(::chmod(dir.path().c_str(), modes[static_cast<int>(c.folder)]), 0);
      if (c.folder == FolderKind::Nobodys) {
        ASSERT_EQ(::chown(dir.path().c_str(), test::kNobody, test::kNogroup), 0);
      }
      elsewhere.writeFile("secret", "another file", 0600);
      ASSERT_EQ(::link((elsewhere / "secret").c_str(), (dir / "save2.sav").c_str()), 0);
      dir.writeFile("single.sav", "savegame");
      // A link of one's own from a folder of one's own leads into the folder.
      test::ScratchDir own;
      fs::create_symlink(dir / "save2.sav", own / "link.sav");
      GivenKernel kernel;
      kernel.proc[kProtectedHardlinks] = setting.text;
      const std::string what = std::string(c.kind) + ", setting " + setting.text.value_or("unreadable");
      const bool counts = setting.protects || !c.othersMayWrite;
      EXPECT_EQ(plainFileOf(dir.path(), "save2.sav", kernel).has_value(), counts) << what;
      EXPECT_EQ(plainFileOf(own.path(), "link.sav", kernel).has_value(), counts)
          << what << ", through a link";
      EXPECT_TRUE(plainFileOf(dir.path(), "single.sav", kernel)) << what;
    }
  }
}

// In a folder of another user, that user swaps the name of a link of root's
// own with a link of theirs to a file of root's, again and again, while the
// check looks: the link whose owner the check asked is the link it follows,
// so the check finds root's savegame or nothing, never the other file. The
// swapped link is the name itself, or the second hop behind root's link.
TEST(DirectorySearch, ALinkSwappedDuringTheCheckIsNeverFollowedForItsNewOwner) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  for (const char* swapped : {"save2.sav", "slot3.sav"}) {
    test::ScratchDir target;
    test::ScratchDir dir;
    target.writeFile("savegame", "root's savegame");
    target.writeFile("victim", "root's file");
    ASSERT_EQ(::chown(dir.path().c_str(), test::kNobody, 0), 0);
    if (std::string(swapped) == "slot3.sav") fs::create_symlink("slot3.sav", dir / "save2.sav");
    fs::create_symlink(target / "savegame", dir / swapped);
    fs::create_symlink(target / "victim", dir / "swap");
    ASSERT_EQ(::lchown((dir / "swap").c_str(), test::kNobody, 0), 0);
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      if (!test::dropRootInChild()) _exit(1);
      const std::string a = (dir / swapped).string();
      const std::string b = (dir / "swap").string();
      for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    const ino_t savegame = statOf(target / "savegame").st_ino;
    const ino_t victim = statOf(target / "victim").st_ino;
    int savegameFound = 0;
    int victimFound = 0;
    for (int i = 0; i < 20000; ++i) {
      const std::optional<FileIdentity> found = plainFileOf(dir.path(), "save2.sav");
      if (found && found->inode == savegame) ++savegameFound;
      if (found && found->inode == victim) ++victimFound;
    }
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_EQ(victimFound, 0) << swapped;
    EXPECT_GT(savegameFound, 0) << swapped;
  }
}

}  // namespace
}  // namespace kvsave
