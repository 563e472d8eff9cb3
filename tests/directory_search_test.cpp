#include "files/directory_search.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "harness/scratch_dir.hpp"

namespace kvsave {
namespace {

namespace fs = std::filesystem;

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

TEST(DirectorySearch, CountsOnlyRegularFilesAndWhatLinksPointTo) {
  test::ScratchDir dir;
  dir.writeFile("save2.sav", "savegame");
  dir.writeFile("ro.sav", "savegame", 0444);
  dir.makeDirectory("dir.sav");
  dir.makeFifo("fifo.sav");
  fs::create_symlink("save2.sav", dir / "link.sav");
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

  for (const char* name : {"save2.sav", "ro.sav", "link.sav"})
    EXPECT_TRUE(isRegularFile(dir.path(), name)) << name;
  for (const char* name :
       {"dir.sav", "fifo.sav", "dangling.sav", "dirlink.sav", "sock.sav", "missing", ".", ".."})
    EXPECT_FALSE(isRegularFile(dir.path(), name)) << name;
  close(sock);
}

}  // namespace
}  // namespace kvsave
