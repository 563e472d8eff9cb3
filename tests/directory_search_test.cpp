#include "files/directory_search.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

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
  for (const char* name : {"save2.sav", "SAVE2.SAV", "k\x94ln.sav", "Spielst\xC3\xA4nde", ".hidden"})
    dir.writeFile(name, "savegame");
  std::vector<std::string> names = directoryNames(dir.path());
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

// Another user's link is followed only to a file of that same user: then it
// can lead nowhere the user running the editor did not put it. The folder may
// be the other user's, or shared by all (sticky); the check is the same.
TEST(DirectorySearch, AnotherUsersLinkCountsOnlyWhenItLeadsToAFileOfTheirs) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  struct Case {
    const char* name;
    uid_t linkOwner;
    uid_t fileOwner;
    bool plain;
  };
  const Case cases[] = {
      {"nobody's link to root's file", test::kNobody, 0, false},
      {"nobody's link to nobody's file", test::kNobody, test::kNobody, true},
      {"root's link to nobody's file", 0, test::kNobody, true},
      {"root's link to root's file", 0, 0, true},
  };
  for (mode_t folderMode : {mode_t{0755}, mode_t{01777}}) {
    for (const Case& c : cases) {
      test::ScratchDir target;
      test::ScratchDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), folderMode), 0);
      ASSERT_EQ(::chown(dir.path().c_str(), folderMode == 0755 ? test::kNobody : 0, 0), 0);
      target.writeFile("victim", "root's file");
      ASSERT_EQ(::chown((target / "victim").c_str(), c.fileOwner, 0), 0);
      fs::create_symlink(target / "victim", dir / "save2.sav");
      ASSERT_EQ(::lchown((dir / "save2.sav").c_str(), c.linkOwner, 0), 0);
      const std::optional<FileIdentity> found = plainFileOf(dir.path(), "save2.sav");
      // Where fs.protected_symlinks is 1 the kernel refuses root to follow
      // nobody's link in the sticky folder at all.
      const bool kernelRefuses = folderMode == 01777 && c.linkOwner != 0 && test::protectedSymlinks();
      EXPECT_EQ(found.has_value(), c.plain && !kernelRefuses)
          << c.name << ", folder " << std::oct << folderMode;
      if (found) {
        EXPECT_EQ(found->inode, statOf(target / "victim").st_ino) << c.name;
      }
    }
  }
}

// In a folder of another user, that user swaps the name of root's own link
// with a link of theirs to a file of root's, again and again, while the check
// looks: the link whose owner the check asked is the link it follows, so the
// check finds root's savegame or nothing, never the other file.
TEST(DirectorySearch, ALinkSwappedDuringTheCheckIsNeverFollowedForItsNewOwner) {
  if (!test::runnerIsRoot()) GTEST_SKIP() << "needs root: a link of another user cannot be made";
  test::ScratchDir target;
  test::ScratchDir dir;
  target.writeFile("savegame", "root's savegame");
  target.writeFile("victim", "root's file");
  ASSERT_EQ(::chown(dir.path().c_str(), test::kNobody, 0), 0);
  fs::create_symlink(target / "savegame", dir / "save2.sav");
  fs::create_symlink(target / "victim", dir / "swap");
  ASSERT_EQ(::lchown((dir / "swap").c_str(), test::kNobody, 0), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (!test::dropRootInChild()) _exit(1);
    const std::string a = (dir / "save2.sav").string();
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
  EXPECT_EQ(victimFound, 0);
  EXPECT_GT(savegameFound, 0);
}

}  // namespace
}  // namespace kvsave
