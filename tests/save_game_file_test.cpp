#include "savegame/save_game_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/posix_file.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"
#include "savegame/file_errors.hpp"
#include "savegame/layout.hpp"
#include "savegame/resource_codec.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

constexpr Place kPlace = Place{28};

// The file that path names now, as the start-up check hands it to the open;
// a name that leads nowhere has an identity that no file has.
FileIdentity foundAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), false};
}

// The run-time error code that body raises; 0 when it raises nothing.
int codeOf(const std::function<void()>& body) {
  try {
    // An exception of another type is not caught here; it leaves codeOf and fails the test through
    // the framework.
    body();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.place(), kPlace);
    return error.code();
  }
  return 0;
}

// Exit statuses of a child that could not set itself up, or whose body went
// otherwise than the test expects.
constexpr int kSetupFailed = 240;
// An exit status keeps only eight bits, so these markers must stay below 256. They also lie above
// the error codes expected here, the highest being 76, so a status tells the two apart.
constexpr int kUnexpectedSuccess = 241;
constexpr int kUnexpectedException = 242;

// Runs body in a forked child after setup (which returns false when it cannot
// make the child's conditions) and gives back the child's exit status: the
// code that body raised, or 0.
int inChild(const std::function<bool()>& setup, const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit on every path. A plain return or exit would go on running the
    // test program a second time, or flush output buffers copied from the parent.
    if (!setup()) ::_exit(kSetupFailed);
    int code = 0;
    try {
      body();
    } catch (const RuntimeError& error) {
      code = error.code();
    } catch (...) {
      code = kUnexpectedException;
    }
    ::_exit(code);
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so it is repeated for EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status; -1 matches no expected code, so such a death
  // fails the comparison.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes directory a read-only mount in a private mount namespace of the child.
bool mountReadOnly(const std::string& directory) {
  // The order matters. The namespace comes first so that the parent's mounts are left alone, and
  // making everything private stops later mounts from spreading back. The directory is then bound
  // onto itself, because only a mount point can be remounted, and the last call sets the read-only
  // flag on that bind alone. The first step that fails ends the chain and gives false.
  return test::enterMountNamespaceInChild() &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Hides /proc behind an empty file system in a private mount namespace of
// the child, as in a chroot that has none.
bool hideProc() {
  return test::enterMountNamespaceInChild() &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// A file-size limit; the signal it would send is ignored, as the run does.
bool limitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit are set alike. With the signal ignored, a write that starts at the limit
  // fails with EFBIG, and one that crosses it is cut short.
  rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::string savegameOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  // The letters A to W repeat every 23 bytes, so neighbouring bytes differ and a write or read
  // that is off by one shows up. Offset 504, for example, is 21 steps into the cycle and holds V.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x41 + i % 23);
  return bytes;
}

class SaveGameFileTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name = "SAVE2.SAV") const { return (dir_ / name).string(); }
  std::string onDisk(std::string_view name = "SAVE2.SAV") const {
    // The marker makes a file that cannot be read fail the comparison instead of throwing or
    // passing as an empty one.
    return dir_.readFile(name).value_or("<unreadable>");
  }

  // Opens the savegame and reads its gold field, as the editor does before
  // it writes there.
  void openAndReadTheField(SaveGameFile& file) const {
    file.open(path(), foundAt(path()), kPlace);
    file.seek(504, kPlace);
    file.readBytes(3, kPlace);
  }

  test::ScratchDir dir_;
  PosixFileRequests disk_;
};

TEST_F(SaveGameFileTest, ReadsAndWritesAtThePositionAndMovesItOn) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(30));
  SaveGameFile file(disk_);
  file.open(path(), foundAt(path()), kPlace);
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(file.grantedAccess(), FileAccess::ReadWrite);
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(file.readBytes(4, kPlace), "ABCD");
  EXPECT_EQ(file.readBytes(2, kPlace), "EF");
  file.seek(28, kPlace);
  EXPECT_EQ(file.readBytes(20, kPlace), savegameOfSize(30).substr(28));
  EXPECT_EQ(file.position(), 30);
  file.seek(10, kPlace);
  file.writeBytes("xyz", kPlace);
  EXPECT_EQ(file.position(), 13);
  // The write is in the file before the channel is closed.
  EXPECT_EQ(onDisk().substr(9, 5), "Jxyz" + savegameOfSize(30).substr(13, 1));
  file.closeAll(kPlace);
  EXPECT_FALSE(file.isOpen());
  file.closeAll(kPlace);  // nothing left to close
}

TEST_F(SaveGameFileTest, SeekBeyondTheEndReadsNothingAndWritingThereGrowsTheFile) {
  dir_.writeFile("SAVE2.SAV", "0123456789");
  SaveGameFile file(disk_);
  file.open(path(), foundAt(path()), kPlace);
  file.seek(1000, kPlace);
  EXPECT_EQ(file.readBytes(20, kPlace), "");
  EXPECT_EQ(file.position(), 1000);
  EXPECT_EQ(onDisk().size(), 10u);
  file.seek(12, kPlace);
  file.writeBytes("ab", kPlace);
  EXPECT_EQ(onDisk(), std::string("0123456789\0\0ab", 14));
}

TEST_F(SaveGameFileTest, NegativeSeekRaises63AndKeepsThePosition) {
  dir_.writeFile("SAVE2.SAV", "0123456789");
  SaveGameFile file(disk_);
  file.open(path(), foundAt(path()), kPlace);
  file.seek(5, kPlace);
  for (std::int32_t position : {-1, INT32_MIN}) {
    EXPECT_EQ(codeOf([&] { file.seek(position, kPlace); }), 63);
    EXPECT_EQ(file.position(), 5);
  }
}

TEST_F(SaveGameFileTest, InvalidNamesRaise64WithoutTouchingTheDirectory) {
  for (BytesView name :
       {BytesView(), BytesView("SAVE*.SAV"), BytesView("SAVE?.SAV"), BytesView("SA\0VE", 5)}) {
    SaveGameFile file(disk_);
    EXPECT_EQ(codeOf([&] { file.open(name, foundAt(path()), kPlace); }), 64) << testing::PrintToString(name);
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(SaveGameFileTest, MissingFileIsCreatedEmptyForReadingAndWriting) {
  SaveGameFile file(disk_);
  file.open(path("GONE.SAV"), foundAt(path("GONE.SAV")), kPlace);
  EXPECT_EQ(file.grantedAccess(), FileAccess::ReadWrite);
  EXPECT_EQ(file.readBytes(20, kPlace), "");
  file.closeAll(kPlace);
  EXPECT_EQ(dir_.readFile("GONE.SAV"), "");
}

TEST_F(SaveGameFileTest, PathThroughAFileIsNotFound) {
  dir_.writeFile("SAVE2.SAV", "x");
  SaveGameFile file(disk_);
  EXPECT_EQ(codeOf([&] { file.open(path("SAVE2.SAV/X"), foundAt(path("SAVE2.SAV/X")), kPlace); }), 76);
}

TEST_F(SaveGameFileTest, FileThatMayOnlyBeReadIsShownAndItsFirstWriteRaises75) {
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes, 0444);
  int status = inChild(test::dropRootInChild, [&] {
    SaveGameFile file(disk_);
    file.open(path(), foundAt(path()), kPlace);
    if (file.grantedAccess() != FileAccess::ReadOnly || file.readBytes(20, kPlace) != bytes.substr(0, 20)) {
      ::_exit(kUnexpectedSuccess);
    }
    file.seek(504, kPlace);
    file.writeBytes("\x88\x13\x00", kPlace);
    ::_exit(kUnexpectedSuccess);
  });
  EXPECT_EQ(status, 75);
  EXPECT_EQ(onDisk(), bytes);
}

TEST_F(SaveGameFileTest, FileThatMayOnlyBeWrittenIsOpenedForWritingAndItsReadRaises75) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(600), 0222);
  int status = inChild(test::dropRootInChild, [&] {
    SaveGameFile file(disk_);
    file.open(path(), foundAt(path()), kPlace);
    if (file.grantedAccess() != FileAccess::WriteOnly) ::_exit(kUnexpectedSuccess);
    file.writeBytes("new", kPlace);
    file.readBytes(20, kPlace);
    ::_exit(kUnexpectedSuccess);
  });
  EXPECT_EQ(status, 75);
  // Readable again for the test, which may be the file's owner and no more.
  std::filesystem::permissions(dir_ / "SAVE2.SAV", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(onDisk().substr(0, 4), "newD");
}

TEST_F(SaveGameFileTest, UnreadableFileRaisesTheLastRefusal75) {
  dir_.writeFile("SAVE2.SAV", "secret", 0000);
  EXPECT_EQ(
      inChild(test::dropRootInChild, [&] { SaveGameFile(disk_).open(path(), foundAt(path()), kPlace); }), 75);
}

TEST_F(SaveGameFileTest, WriteOnAReadOnlyMountRaises70AndLeavesTheFileAsItWas) {
  if (!test::mountNamespaceAvailable()) GTEST_SKIP() << test::kNeedsMountNamespace;
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  std::string directory = dir_.path().string();
  int status = inChild([&] { return mountReadOnly(directory); },
                       [&] {
                         SaveGameFile file(disk_);
                         file.open(path(), foundAt(path()), kPlace);
                         if (file.grantedAccess() != FileAccess::ReadOnly) ::_exit(kUnexpectedSuccess);
                         file.seek(504, kPlace);
                         file.writeBytes("\x88\x13\x00", kPlace);
                       });
  EXPECT_EQ(status, 70);
  EXPECT_EQ(onDisk(), bytes);
}

TEST_F(SaveGameFileTest, MissingFileOnAReadOnlyMountRaises70) {
  if (!test::mountNamespaceAvailable()) GTEST_SKIP() << test::kNeedsMountNamespace;
  std::string directory = dir_.path().string();
  int status = inChild([&] { return mountReadOnly(directory); },
                       [&] { SaveGameFile(disk_).open(path(), foundAt(path()), kPlace); });
  EXPECT_EQ(status, 70);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(SaveGameFileTest, FileSizeLimitRaises61AndKeepsTheEarlierWrites) {
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  // Three writes: the first two within the limit, the third beyond it.
  int status = inChild([] { return limitFileSize(1000); },
                       [&] {
                         SaveGameFile file(disk_);
                         file.open(path(), foundAt(path()), kPlace);
                         file.seek(504, kPlace);
                         file.writeBytes("\x01\x02\x03", kPlace);
                         file.seek(800, kPlace);
                         file.writeBytes("\x04\x05\x06", kPlace);
                         file.seek(1500, kPlace);
                         file.writeBytes("\x07\x08\x09", kPlace);
                       });
  EXPECT_EQ(status, 61);
  std::string expected = bytes;
  expected.replace(504, 3, "\x01\x02\x03");
  expected += std::string(200, '\0') + "\x04\x05\x06";
  EXPECT_EQ(onDisk(), expected);
}

TEST_F(SaveGameFileTest, WriteCutShortByTheFileSizeLimitRaises61) {
  std::string bytes = savegameOfSize(598);
  dir_.writeFile("SAVE2.SAV", bytes);
  int status = inChild([] { return limitFileSize(600); },
                       [&] {
                         SaveGameFile file(disk_);
                         file.open(path(), foundAt(path()), kPlace);
                         file.seek(598, kPlace);
                         file.writeBytes("xyz", kPlace);
                       });
  EXPECT_EQ(status, 61);
  // The two bytes that fitted are taken back: no field is left half written.
  EXPECT_EQ(onDisk(), bytes);
}

// Requests that go to the real file system unless a refusal is scripted. The
// requests made after the open are logged by name, in order.
class ScriptedRequests final : public FileRequests {
 public:
  std::vector<int> openRefusals;    // errno per open attempt, 0 for the real answer
  std::vector<int> locateRefusals;  // errno per locate, 0 for the real answer
  int createRefusal = 0;
  // Run before the real request: the moments between the check and the open
  // at which another program may change the name.
  std::function<void()> beforeLocate;
  std::function<void()> beforeCreate;
  std::function<void()> beforeReopen;
  std::function<void()> beforeNamedOpen;  // an open by the name itself, where /proc is missing
  std::function<void()> beforeWrite;      // after the checks, with the field locked
  int readRefusal = 0;
  int writeRefusal = 0;
  std::size_t writeLimit = SIZE_MAX;  // at most this many bytes per write
  int syncDataRefusal = 0;
  int syncRefusal = 0;
  int nameStatusRefusal = 0;
  std::function<void(FileStatus&)> editNameStatus;  // changes the real answer for the name
  std::function<void(FileStatus&)> editStatus;      // and for the handle
  bool lockConflict = false;
  int closeRefusal = 0;
  std::vector<FileAccess> attempts;
  int locates = 0;
  int creates = 0;
  int namedOpens = 0;
  int closes = 0;  // of the channel's handle; a located handle's close is not counted
  std::vector<int> located;
  std::vector<std::string> calls;

  bool called(std::string_view call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) override {
    ++locates;
    if (beforeLocate) beforeLocate();
    const std::size_t call = static_cast<std::size_t>(locates - 1);
    if (call < locateRefusals.size() && locateRefusals[call] != 0) return {0, locateRefusals[call]};
    const SystemAnswer answer = real_.locate(name, followLink, status);
    if (!answer.refused()) located.push_back(static_cast<int>(answer.value));
    return answer;
  }
  SystemAnswer reopen(int located, FileAccess access) override {
    if (beforeReopen) beforeReopen();
    std::size_t attempt = attempts.size();
    attempts.push_back(access);
    if (attempt < openRefusals.size() && openRefusals[attempt] != 0) return {0, openRefusals[attempt]};
    return real_.reopen(located, access);
  }
  SystemAnswer openNamed(const std::string& name, FileAccess access) override {
    ++namedOpens;
    if (beforeNamedOpen) beforeNamedOpen();
    return real_.openNamed(name, access);
  }
  SystemAnswer createExclusive(const std::string& name) override {
    ++creates;
    if (beforeCreate) beforeCreate();
    if (createRefusal != 0) return {0, createRefusal};
    return real_.createExclusive(name);
  }
  SystemAnswer status(int handle, FileStatus& status) override {
    calls.emplace_back("status");
    SystemAnswer answer = real_.status(handle, status);
    if (editStatus) editStatus(status);
    return answer;
  }
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override {
    calls.emplace_back("statusOfName");
    if (nameStatusRefusal != 0) return {0, nameStatusRefusal};
    SystemAnswer answer = real_.statusOfName(name, status);
    if (editNameStatus) editNameStatus(status);
    return answer;
  }
  SystemAnswer lockRange(int handle, std::int64_t position, std::size_t count) override {
    calls.emplace_back("lock");
    if (lockConflict) return {1, 0};
    return real_.lockRange(handle, position, count);
  }
  SystemAnswer unlockRange(int handle, std::int64_t position, std::size_t count) override {
    calls.emplace_back("unlock");
    return real_.unlockRange(handle, position, count);
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    calls.emplace_back("read");
    if (readRefusal != 0) return {0, readRefusal};
    return real_.readAt(handle, position, buffer, count);
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    calls.emplace_back("write");
    if (beforeWrite) beforeWrite();
    if (writeRefusal != 0) return {0, writeRefusal};
    return real_.writeAt(handle, position, bytes, std::min(count, writeLimit));
  }
  SystemAnswer syncData(int handle) override {
    calls.emplace_back("syncData");
    if (syncDataRefusal != 0) return {0, syncDataRefusal};
    return real_.syncData(handle);
  }
  SystemAnswer sync(int handle) override {
    calls.emplace_back("sync");
    if (syncRefusal != 0) return {0, syncRefusal};
    return real_.sync(handle);
  }
  SystemAnswer truncate(int handle, std::int64_t size) override {
    calls.emplace_back("truncate");
    return real_.truncate(handle, size);
  }
  SystemAnswer dropCached(int handle, std::int64_t position, std::size_t count) override {
    calls.emplace_back("dropCached");
    return real_.dropCached(handle, position, count);
  }
  SystemAnswer close(int handle) override {
    if (std::find(located.begin(), located.end(), handle) != located.end()) {
      located.erase(std::find(located.begin(), located.end(), handle));
      return real_.close(handle);
    }
    calls.emplace_back("close");
    ++closes;
    SystemAnswer answer = real_.close(handle);
    if (closeRefusal != 0) return {0, closeRefusal};
    return answer;
  }

 private:
  PosixFileRequests real_;
};

// A directory, a FIFO or a device where the check found a savegame is no
// longer the user's file: 70, and it is never opened (a FIFO without a writer
// would hold an open for reading up).
TEST_F(SaveGameFileTest, NoRegularFileIsRefusedWith70WithoutBeingOpened) {
  dir_.makeDirectory("DIR.SAV");
  dir_.makeFifo("FIFO.SAV");
  for (const std::string& name : {path("DIR.SAV"), path("FIFO.SAV"), std::string("/dev/null")}) {
    ScriptedRequests requests;
    SaveGameFile file(requests);
    EXPECT_EQ(codeOf([&] { file.open(name, foundAt(name), kPlace); }), 70) << name;
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(requests.attempts.empty()) << name;
  }
}

TEST_F(SaveGameFileTest, OpenAttemptsReadWriteThenWriteOnlyThenReadOnly) {
  dir_.writeFile("SAVE2.SAV", "data");
  struct Case {
    std::vector<int> refusals;
    std::size_t attempts;
    int code;  // 0: opened
    FileAccess granted;
  };
  const Case cases[] = {
      {{}, 1, 0, FileAccess::ReadWrite},
      {{EACCES}, 2, 0, FileAccess::WriteOnly},
      {{EACCES, EACCES}, 3, 0, FileAccess::ReadOnly},
      {{EROFS, EROFS}, 3, 0, FileAccess::ReadOnly},
      {{ETXTBSY, ETXTBSY, EMFILE}, 3, 67, FileAccess::ReadWrite},  // the last refusal counts
      {{EMFILE, EMFILE, EACCES}, 3, 75, FileAccess::ReadWrite},
      {{EIO, EIO, EIO}, 3, 72, FileAccess::ReadWrite},
  };
  for (const Case& c : cases) {
    ScriptedRequests requests;
    requests.openRefusals = c.refusals;
    SaveGameFile file(requests);
    EXPECT_EQ(codeOf([&] { file.open(path(), foundAt(path()), kPlace); }), c.code) << c.refusals.size();
    EXPECT_EQ(requests.attempts.size(), c.attempts);
    EXPECT_EQ(requests.creates, 0);
    EXPECT_EQ(file.isOpen(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(file.grantedAccess(), c.granted);
    }
  }
}

// 70 when the read-and-write attempt was refused for a reason of 70: a
// read-only file system, another program's lease (EAGAIN at an open that
// does not wait), a running program's text.
TEST_F(SaveGameFileTest, WriteOnReadOnlyChannelSays70OnlyWhenReadAndWriteWasRefusedFor70) {
  dir_.writeFile("SAVE2.SAV", "data");
  struct Case {
    std::vector<int> refusals;
    int code;
  };
  const Case cases[] = {{{EROFS, EROFS}, 70},
                        {{EAGAIN, EAGAIN}, 70},
                        {{ETXTBSY, ETXTBSY}, 70},
                        {{EACCES, EACCES}, 75},
                        {{EPERM, EROFS}, 75}};
  for (const Case& c : cases) {
    ScriptedRequests requests;
    requests.openRefusals = c.refusals;
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("X", kPlace); }), c.code);
  }
  EXPECT_EQ(onDisk(), "data");
}

// The file was missing at the first look and back by the creation (renamed
// away and back): the exclusive creation leaves it alone, and the second look
// opens it with its bytes.
TEST_F(SaveGameFileTest, FileFoundMissingIsCreatedWithoutEmptyingOneThatReappeared) {
  dir_.writeFile("SAVE2.SAV", "still here");
  ScriptedRequests requests;
  requests.locateRefusals = {ENOENT};
  SaveGameFile file(requests);
  file.open(path(), foundAt(path()), kPlace);
  EXPECT_EQ(requests.locates, 2);
  EXPECT_EQ(requests.creates, 1);
  EXPECT_EQ(file.grantedAccess(), FileAccess::ReadWrite);
  EXPECT_EQ(file.readBytes(20, kPlace), "still here");
}

TEST_F(SaveGameFileTest, RefusedCreationRaisesItsReason) {
  ScriptedRequests requests;
  requests.createRefusal = ENOSPC;
  SaveGameFile file(requests);
  EXPECT_EQ(codeOf([&] { file.open(path(), foundAt(path()), kPlace); }), 61);
  EXPECT_EQ(requests.locates, 1);
  EXPECT_FALSE(file.isOpen());
}

// One request of the scripted ones refused with error, and the code it raises.
struct RefusalCase {
  // A pointer to a member lets a table row name which refusal field to set; it must point to an
  // int field of ScriptedRequests.
  int ScriptedRequests::*refusal;
  int error;
  int code;
};

TEST_F(SaveGameFileTest, FailedRequestsRaiseTheCodeOfTheirReason) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(600));
  const RefusalCase cases[] = {
      {&ScriptedRequests::readRefusal, EIO, 72},     {&ScriptedRequests::readRefusal, EISDIR, 75},
      {&ScriptedRequests::writeRefusal, ENOSPC, 61}, {&ScriptedRequests::writeRefusal, EDQUOT, 61},
      {&ScriptedRequests::writeRefusal, EFBIG, 61},  {&ScriptedRequests::writeRefusal, EAGAIN, 70},
      {&ScriptedRequests::writeRefusal, EIO, 72},
  };
  for (const RefusalCase& c : cases) {
    ScriptedRequests requests;
    requests.*c.refusal = c.error;
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    int code = codeOf([&] {
      file.readBytes(3, kPlace);
      file.writeBytes("abc", kPlace);
    });
    EXPECT_EQ(code, c.code) << c.error;
  }
  EXPECT_EQ(onDisk(), savegameOfSize(600));
}

// A write cut short raises 61. Where the bytes it replaced are known, they are
// put back and the file has its old length again; where they are not (the
// channel may only write), what was written stays. The undo never makes the
// file shorter than it was, nor touches another byte.
TEST_F(SaveGameFileTest, ShortWriteRaises61AndUndoesOnlyWhatItKnows) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int32_t position;
    std::size_t limit;  // the medium takes this many bytes, then is full
    bool writeOnly;
    bool undone;
  };
  const Case cases[] = {
      {"one byte taken", 2048, 504, 1, false, true},     {"two bytes taken", 2048, 504, 2, false, true},
      {"passing the end", 2048, 2046, 2, false, true},   {"beyond the end", 2048, 3000, 1, false, true},
      {"write-only channel", 2048, 504, 2, true, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(c.size);
    dir_.writeFile("SAVE2.SAV", bytes);
    ScriptedRequests requests;
    if (c.writeOnly) requests.openRefusals = {EACCES};
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    requests.writeLimit = c.limit;
    file.seek(c.position, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 61) << c.name;
    file.closeAll(kPlace);
    std::string expected = bytes;
    if (!c.undone) {
      expected.resize(std::max(expected.size(), c.position + c.limit), '\0');
      expected.replace(static_cast<std::size_t>(c.position), c.limit, std::string("abc", c.limit));
    }
    EXPECT_EQ(onDisk(), expected) << c.name;
  }
}

// Every write is on the medium before writeBytes returns (fdatasync), and the
// close of a channel that wrote syncs the rest (fsync) before the handle goes.
TEST_F(SaveGameFileTest, WritesAreSyncedAndTheCloseSyncsTheFile) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(600));
  ScriptedRequests requests;
  SaveGameFile file(requests);
  file.open(path(), foundAt(path()), kPlace);
  file.readBytes(20, kPlace);
  file.closeAll(kPlace);
  EXPECT_FALSE(requests.called("sync")) << "nothing written, nothing to sync";

  file.open(path(), foundAt(path()), kPlace);
  requests.calls.clear();
  file.seek(504, kPlace);
  file.writeBytes("abc", kPlace);
  // The field is locked from the checks through the sync and the read back
  // from the medium, and given back then.
  EXPECT_EQ(requests.calls, (std::vector<std::string>{"lock", "status", "statusOfName", "read", "write",
                                                      "syncData", "dropCached", "read", "unlock"}));
  requests.calls.clear();
  file.closeAll(kPlace);
  EXPECT_EQ(requests.calls, (std::vector<std::string>{"sync", "close"}));
}

// A medium that fails at write-back fails the write (or the close) with the
// code of the reason; the bytes stay as the system holds them.
TEST_F(SaveGameFileTest, FailedSyncRaisesTheCodeOfItsReason) {
  const RefusalCase cases[] = {
      {&ScriptedRequests::syncDataRefusal, EIO, 72},    {&ScriptedRequests::syncDataRefusal, ENOSPC, 61},
      {&ScriptedRequests::syncDataRefusal, EDQUOT, 61}, {&ScriptedRequests::syncRefusal, EIO, 72},
      {&ScriptedRequests::syncRefusal, ENOSPC, 61},
  };
  for (const RefusalCase& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    ScriptedRequests requests;
    requests.*c.refusal = c.error;
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    file.seek(504, kPlace);
    const bool atClose = c.refusal == &ScriptedRequests::syncRefusal;
    if (atClose) {
      file.writeBytes("abc", kPlace);
      EXPECT_EQ(codeOf([&] { file.closeAll(kPlace); }), c.code) << c.error;
      EXPECT_EQ(requests.closes, 1);
    } else {
      EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), c.code) << c.error;
      file.closeAllIgnoringFailures();
    }
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(onDisk(), std::string(bytes).replace(504, 3, "abc")) << c.error;
  }
}

// Keeps a handle of its own on a file, to see its bytes whatever happens to the name.
class KeptHandle {
 public:
  // The handle refers to the file and not to its name, so it must be opened before the name is
  // removed or replaced.
  explicit KeptHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~KeptHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  KeptHandle(const KeptHandle&) = delete;
  KeptHandle& operator=(const KeptHandle&) = delete;
  int fd() const { return fd_; }
  std::string bytes() const {
    // Reads at most 4096 bytes, enough for the 600-byte files it is used on; a longer file would
    // be cut. A failed read gives an empty string. pread does not use the handle's own offset, so
    // repeated calls start at 0.
    std::string bytes(4096, '\0');
    ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  int fd_;
};

// The name found at start-up must still lead to the open file when a write
// comes: removed or renamed away, 53; another file put there, 70. Nothing is
// written then, to either file. The changes are made to the real files, or
// to the answers of the requests that ask for them (which file the name and
// the handle are, how many links the open file has, a name that cannot be
// looked at).
TEST_F(SaveGameFileTest, WriteRefusedWhenTheNameNoLongerLeadsToTheOpenFile) {
  using Dir = const test::ScratchDir&;
  struct Case {
    const char* name;
    std::function<void(Dir, ScriptedRequests&)> change;
    int code;
  };
  const std::string other = savegameOfSize(700);
  const Case cases[] = {
      {"removed", [](Dir dir, ScriptedRequests&) { std::filesystem::remove(dir / "SAVE2.SAV"); }, 53},
      {"renamed away",
       [](Dir dir, ScriptedRequests&) { std::filesystem::rename(dir / "SAVE2.SAV", dir / "SAVE2.OLD"); }, 53},
      {"replaced by rename",
       [&](Dir dir, ScriptedRequests&) {
         dir.writeFile("SAVE2.NEW", other);
         std::filesystem::rename(dir / "SAVE2.NEW", dir / "SAVE2.SAV");
       },
       70},
      {"another name added",
       [](Dir dir, ScriptedRequests&) {
         std::filesystem::create_hard_link(dir / "SAVE2.SAV", dir / "COPY.SAV");
       },
       0},
      {"another inode", [](Dir, ScriptedRequests& r) { r.editNameStatus = [](FileStatus& s) { ++s.inode; }; },
       70},
      {"another device",
       [](Dir, ScriptedRequests& r) { r.editNameStatus = [](FileStatus& s) { ++s.device; }; }, 70},
      {"no link left", [](Dir, ScriptedRequests& r) { r.editStatus = [](FileStatus& s) { s.links = 0; }; },
       53},
      {"name not searchable", [](Dir, ScriptedRequests& r) { r.nameStatusRefusal = EACCES; }, 75},
      {"name on a failing medium", [](Dir, ScriptedRequests& r) { r.nameStatusRefusal = EIO; }, 72},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    ScriptedRequests requests;
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    KeptHandle kept(path());
    c.change(dir_, requests);
    requests.calls.clear();
    file.seek(504, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), c.code) << c.name;
    EXPECT_EQ(requests.called("write"), c.code == 0) << c.name;
    file.closeAll(kPlace);
    EXPECT_EQ(kept.bytes(), c.code == 0 ? std::string(bytes).replace(504, 3, "abc") : bytes) << c.name;
    if (std::string_view(c.name) == "replaced by rename") {
      EXPECT_EQ(onDisk(), other);
    }
    std::filesystem::remove(dir_ / "SAVE2.OLD");
    std::filesystem::remove(dir_ / "COPY.SAV");
  }
}

// A lock of another holder on a separate open file: a record lock of the open
// file description (OFD) or an flock.
class LockHolder {
 public:
  // The holder opens the file for itself, because these locks belong to an open file description.
  // That is why they conflict with the channel although both are in one process. Closing the
  // handle releases them.
  explicit LockHolder(const std::string& path) : handle_(path) {}
  bool record(short type, off_t start, off_t length) {
    // The word struct is needed because flock also names a function and a member of this class.
    // The braces zero the fields, and F_OFD_SETLK requires l_pid to be 0.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    // A length of 0 reaches to the end of the file, however far it grows.
    range.l_len = length;
    // The request does not wait: a conflicting lock makes it fail at once, and the result is
    // false.
    return ::fcntl(handle_.fd(), F_OFD_SETLK, &range) == 0;
  }
  bool flock(int operation) { return ::flock(handle_.fd(), operation | LOCK_NB) == 0; }
  // Whether any lock of another holder is on the file now (this one's own
  // locks released first).
  bool otherLockOnTheFile() {
    record(F_UNLCK, 0, 0);
    ::flock(handle_.fd(), LOCK_UN);
    // An exclusive lock on the whole range conflicts with a record lock of either kind, and
    // LOCK_EX with a flock of either kind. If both are granted, no other holder has one.
    bool locked = !record(F_WRLCK, 0, 0) || !flock(LOCK_EX);
    record(F_UNLCK, 0, 0);
    ::flock(handle_.fd(), LOCK_UN);
    return locked;
  }

 private:
  KeptHandle handle_;
};

// A write into bytes that another holder has locked, by record or by an
// exclusive flock, is a lock violation, 70, and writes nothing. The channel
// takes no lock of its own that outlives the write.
TEST_F(SaveGameFileTest, WriteIntoALockedRegionRaises70) {
  struct Case {
    const char* name;
    std::function<bool(LockHolder&)> lock;
    int code;
  };
  const Case cases[] = {
      {"write lock on the field", [](LockHolder& h) { return h.record(F_WRLCK, 504, 3); }, 70},
      {"read lock on the field", [](LockHolder& h) { return h.record(F_RDLCK, 504, 3); }, 70},
      {"lock on its last byte", [](LockHolder& h) { return h.record(F_WRLCK, 506, 1); }, 70},
      {"lock from before it to the end", [](LockHolder& h) { return h.record(F_WRLCK, 100, 0); }, 70},
      {"lock before the field", [](LockHolder& h) { return h.record(F_WRLCK, 501, 3); }, 0},
      {"lock after the field", [](LockHolder& h) { return h.record(F_WRLCK, 507, 10); }, 0},
      {"exclusive flock", [](LockHolder& h) { return h.flock(LOCK_EX); }, 70},
      {"shared flock", [](LockHolder& h) { return h.flock(LOCK_SH); }, 0},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    SaveGameFile file(disk_);
    file.open(path(), foundAt(path()), kPlace);
    LockHolder holder(path());
    ASSERT_TRUE(c.lock(holder)) << c.name << ": " << std::strerror(errno);
    file.seek(504, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), c.code) << c.name;
    EXPECT_EQ(onDisk(), c.code == 0 ? std::string(bytes).replace(504, 3, "abc") : bytes) << c.name;
    EXPECT_FALSE(holder.otherLockOnTheFile()) << c.name;
    file.closeAll(kPlace);
  }
}

// A classic fcntl lock belongs to a process: held by another one, it refuses
// the write as well.
TEST_F(SaveGameFileTest, RecordLockOfAnotherProcessRaises70) {
  const std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  int locked[2];
  int release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string name = path();
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(locked[0]);
    ::close(release[1]);
    int fd = ::open(name.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 505;
    range.l_len = 1;
    char ready = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 'y' : 'n';
    if (::write(locked[1], &ready, 1) != 1) ::_exit(1);
    char any;
    while (::read(release[0], &any, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(locked[1]);
  ::close(release[0]);
  char ready = 'n';
  EXPECT_EQ(::read(locked[0], &ready, 1), 1);
  EXPECT_EQ(ready, 'y');
  SaveGameFile file(disk_);
  file.open(path(), foundAt(path()), kPlace);
  file.seek(504, kPlace);
  EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 70);
  ::close(release[1]);
  ::close(locked[0]);
  int status = 0;
  while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(onDisk(), bytes);
  // With the lock gone the same write goes through.
  file.writeBytes("abc", kPlace);
  EXPECT_EQ(onDisk(), std::string(bytes).replace(504, 3, "abc"));
}

TEST_F(SaveGameFileTest, FailedCloseRaisesItsReasonAndTheChannelCountsAsClosed) {
  dir_.writeFile("SAVE2.SAV", "data");
  ScriptedRequests requests;
  requests.closeRefusal = EIO;
  SaveGameFile file(requests);
  file.open(path(), foundAt(path()), kPlace);
  EXPECT_EQ(codeOf([&] { file.closeAll(kPlace); }), 72);
  EXPECT_FALSE(file.isOpen());
  file.closeAllIgnoringFailures();
  EXPECT_EQ(requests.closes, 1);
}

TEST_F(SaveGameFileTest, EndDutyClosesAnOpenChannelIgnoringAFailure) {
  dir_.writeFile("SAVE2.SAV", "data");
  ScriptedRequests requests;
  requests.closeRefusal = ENOSPC;
  {
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    file.closeAllIgnoringFailures();
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(requests.closes, 1);
}

TEST_F(SaveGameFileTest, ClosedChannelRefusesEveryRequestAsAnInvalidHandle) {
  SaveGameFile file(disk_);
  EXPECT_EQ(codeOf([&] { file.seek(0, kPlace); }), 51);
  EXPECT_EQ(codeOf([&] { file.readBytes(3, kPlace); }), 51);
  EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 51);
}

// --- the open takes the file the check found, and creates through no link ---

// A link of another user where the runner can make one (root); a link of the
// runner's own elsewhere. The channel follows neither unless the check took
// the name for a link, and then only to the check's file.
void makeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  if (test::runnerIsRoot()) {
    EXPECT_EQ(::lchown(link.c_str(), test::kNobody, test::kNogroup), 0);
  }
}

// The name is changed at one of the moments between the check and the open
// (before the first look, before the creation). Whatever stands there then,
// the channel opens the check's file or nothing, writes into nothing else,
// and creates nothing through a link.
TEST_F(SaveGameFileTest, OpenTakesTheFileTheCheckFoundAndCreatesThroughNoLink) {
  using Dir = const test::ScratchDir&;
  struct Case {
    const char* name;
    bool checkedLink;                                     // the check found an own link to SAVE2.REAL
    std::function<void(Dir)> beforeLocate, beforeCreate;  // the changes
    int code;
    bool created;  // the savegame is a new empty file afterwards
  };
  const std::string other = savegameOfSize(700);
  const auto replaced = [&](Dir dir) {
    dir.writeFile("SAVE2.NEW", other);
    std::filesystem::rename(dir / "SAVE2.NEW", dir / "SAVE2.SAV");
  };
  const auto linkedToVictim = [](Dir dir) {
    std::filesystem::remove(dir / "SAVE2.SAV");
    makeLink(dir / "VICTIM", dir / "SAVE2.SAV");
  };
  const auto danglingToTarget = [](Dir dir) {
    std::filesystem::remove(dir / "SAVE2.SAV");
    makeLink(dir / "TARGET", dir / "SAVE2.SAV");
  };
  const auto removed = [](Dir dir) { std::filesystem::remove(dir / "SAVE2.SAV"); };
  const auto realRemoved = [](Dir dir) { std::filesystem::remove(dir / "SAVE2.REAL"); };
  const Case cases[] = {
      {"another file renamed over it", false, replaced, nullptr, 70, false},
      {"a link to another file put there", false, linkedToVictim, nullptr, 70, false},
      {"the check's link turned to another file", true, linkedToVictim, nullptr, 70, false},
      {"removed: created empty", false, removed, nullptr, 0, true},
      {"removed, then a dangling link before the creation", false, removed, danglingToTarget, 70, false},
      {"the check's link left dangling", true, realRemoved, nullptr, 53, false},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    const std::string bytes = savegameOfSize(600);
    dir.writeFile("VICTIM", "another user's file");
    dir.writeFile(c.checkedLink ? "SAVE2.REAL" : "SAVE2.SAV", bytes);
    if (c.checkedLink) std::filesystem::create_symlink(dir / "SAVE2.REAL", dir / "SAVE2.SAV");
    FileIdentity found = foundAt((dir / (c.checkedLink ? "SAVE2.REAL" : "SAVE2.SAV")).string());
    found.throughLink = c.checkedLink;
    ScriptedRequests requests;
    if (c.beforeCreate) requests.beforeCreate = [&] { c.beforeCreate(dir); };
    // The first look only: the second one sees what the creation met.
    if (c.beforeLocate)
      requests.beforeLocate = [&] {
        if (requests.locates == 1) c.beforeLocate(dir);
      };
    SaveGameFile file(requests);
    const int code = codeOf([&] {
      file.open((dir / "SAVE2.SAV").string(), found, kPlace);
      file.seek(504, kPlace);
      file.writeBytes("abc", kPlace);
    });
    file.closeAllIgnoringFailures();
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(dir.readFile("VICTIM"), "another user's file") << c.name;
    EXPECT_FALSE(dir.exists("TARGET")) << c.name;
    if (c.created) {
      EXPECT_EQ(dir.readFile("SAVE2.SAV"), std::string(504, '\0') + "abc") << c.name;
    }
    if (c.code != 0) {
      EXPECT_TRUE(requests.attempts.empty()) << c.name << ": nothing opened to be read or written";
    }
    if (c.name == std::string_view("another file renamed over it")) {
      EXPECT_EQ(dir.readFile("SAVE2.SAV"), other);
    }
  }
}

// Without /proc the located file cannot be opened through its handle. A name
// with no link on the way is then opened itself, its last part never
// followed, and kept only when it is the located file: whatever was swapped
// in between the look and the open (a FIFO, a link, another file) is closed
// at once, 70, and nothing is written. A file reached through a link is not
// opened by its name at all: 70.
TEST_F(SaveGameFileTest, WithoutProcAPlainNameIsOpenedItselfAndKeptOnlyAsTheFoundFile) {
  if (!test::mountNamespaceAvailable()) GTEST_SKIP() << test::kNeedsMountNamespace;
  const std::string bytes = savegameOfSize(600);
  const std::string other = savegameOfSize(601).substr(1);
  struct Case {
    const char* name;
    bool throughLink;
    std::function<void(const test::ScratchDir&)> swap;  // before the open by name
    int code;
  };
  const Case cases[] = {
      {"plain_file", false, nullptr, 0},
      {"fifo_swapped_in", false,
       [](const test::ScratchDir& dir) {
         std::filesystem::remove(dir / "SAVE2.SAV");
         dir.makeFifo("SAVE2.SAV");
       },
       70},
      {"link_swapped_in", false,
       [](const test::ScratchDir& dir) {
         std::filesystem::remove(dir / "SAVE2.SAV");
         std::filesystem::create_symlink("OTHER.SAV", dir / "SAVE2.SAV");
       },
       70},
      {"file_swapped_in", false,
       [](const test::ScratchDir& dir) {
         std::filesystem::copy_file(dir / "OTHER.SAV", dir / "NEW.SAV");
         std::filesystem::rename(dir / "NEW.SAV", dir / "SAVE2.SAV");
       },
       70},
      {"through_a_link", true, nullptr, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir_.entries()) std::filesystem::remove(dir_ / name);
    dir_.writeFile("OTHER.SAV", other);
    dir_.writeFile(c.throughLink ? "REAL.SAV" : "SAVE2.SAV", bytes);
    if (c.throughLink) std::filesystem::create_symlink("REAL.SAV", dir_ / "SAVE2.SAV");
    FileIdentity found = foundAt(path(c.throughLink ? "REAL.SAV" : "SAVE2.SAV"));
    found.throughLink = c.throughLink;
    const int code = inChild(hideProc, [&] {
      if (::access("/proc/self/fd", F_OK) == 0) ::_exit(kSetupFailed);
      ScriptedRequests requests;
      requests.beforeNamedOpen = [&] {
        if (c.swap && requests.namedOpens == 1) c.swap(dir_);
      };
      SaveGameFile file(requests);
      const int raised = codeOf([&] {
        file.open(path(), found, kPlace);
        file.seek(504, kPlace);
        file.readBytes(3, kPlace);
        file.seek(504, kPlace);
        file.writeBytes(std::string("\x07\0\0", 3), kPlace);
        file.closeAll(kPlace);
      });
      // Nothing is kept open of what was swapped in; a link is not opened by name.
      if (file.isOpen()) ::_exit(kUnexpectedSuccess);
      if (c.throughLink && requests.namedOpens != 0) ::_exit(kUnexpectedSuccess);
      ::_exit(raised);
    });
    EXPECT_EQ(code, c.code);
    // Only the plain file is written; every other file keeps its bytes.
    for (const std::string& name : dir_.entries()) {
      if (!std::filesystem::is_regular_file(dir_ / name)) continue;
      const std::optional<std::string> now = dir_.readFile(name);
      if (!now) continue;
      const bool written = c.code == 0 && name == "SAVE2.SAV";
      EXPECT_TRUE(*now ==
                      (written ? std::string(bytes).replace(504, 3, std::string("\x07\0\0", 3)) : bytes) ||
                  (!written && *now == other))
          << name;
    }
  }
}

// --- another program's change is never overwritten --------------------------

// Another program changes the file after the channel read the field, before
// it writes there: the size must be the one the channel knows and the field's
// bytes those it read; otherwise 70 and the other program's bytes stay. Bytes
// elsewhere are the other program's business.
TEST_F(SaveGameFileTest, WriteRefusedWhenAnotherProgramChangedTheFieldOrTheSize) {
  struct Case {
    const char* name;
    std::function<void(int fd)> change;
    int code;
  };
  const auto at = [](off_t position, const char* bytes) {
    return [=](int fd) { EXPECT_EQ(::pwrite(fd, bytes, std::strlen(bytes), position), std::strlen(bytes)); };
  };
  const auto cutTo = [](off_t size) { return [=](int fd) { EXPECT_EQ(::ftruncate(fd, size), 0); }; };
  const std::string ownField = savegameOfSize(600).substr(504, 3);
  const Case cases[] = {
      {"the field rewritten in place", at(505, "Q"), 70},
      {"the field rewritten with its own bytes", at(504, ownField.c_str()), 0},
      {"another field rewritten", at(440, "QQQ"), 0},
      {"cut to nothing", cutTo(0), 70},
      {"cut within the field", cutTo(505), 70},
      {"cut before the field", cutTo(300), 70},
      {"grown", at(600, "Q"), 70},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    SaveGameFile file(disk_);
    openAndReadTheField(file);
    KeptHandle other(path());
    c.change(other.fd());
    const std::string changed = other.bytes();
    file.seek(504, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), c.code) << c.name;
    file.closeAll(kPlace);
    EXPECT_EQ(onDisk(), c.code == 0 ? std::string(changed).replace(504, 3, "abc") : changed) << c.name;
  }
}

// What the channel wrote itself is what it expects there next: writing a
// field twice, and growing the file, need no read in between.
TEST_F(SaveGameFileTest, OwnWritesAreWhatTheNextWriteExpects) {
  const std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  SaveGameFile file(disk_);
  openAndReadTheField(file);
  for (const char* field : {"abc", "def"}) {
    file.seek(504, kPlace);
    file.writeBytes(field, kPlace);
  }
  file.seek(599, kPlace);
  file.writeBytes("xyz", kPlace);  // passes the end: the file is 602 bytes now
  file.seek(601, kPlace);
  file.writeBytes("12", kPlace);
  EXPECT_EQ(onDisk(), std::string(bytes).replace(504, 3, "def").replace(599, 1, "xy") + "12");
  // A change of the other program after that is still seen.
  KeptHandle other(path());
  ASSERT_EQ(::pwrite(other.fd(), "Q", 1, 505), 1);
  file.seek(504, kPlace);
  EXPECT_EQ(codeOf([&] { file.writeBytes("ghi", kPlace); }), 70);
}

// The comparison needs the bytes: a read refused then fails the write with
// its reason, a read cut short (the file shrank under the status) with 70.
TEST_F(SaveGameFileTest, ComparisonThatCannotReadTheFieldWritesNothing) {
  const std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  ScriptedRequests requests;
  SaveGameFile file(requests);
  file.open(path(), foundAt(path()), kPlace);
  requests.readRefusal = EIO;
  file.seek(504, kPlace);
  EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 72);
  requests.readRefusal = 0;
  requests.editStatus = [](FileStatus& s) { s.size = 700; };  // more than there is to read
  file.closeAll(kPlace);
  file.open(path(), foundAt(path()), kPlace);  // expects 700 bytes
  file.seek(599, kPlace);
  EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 70);
  EXPECT_FALSE(requests.called("write"));
  EXPECT_EQ(onDisk(), bytes);
}

// Two channels on one file, as two copies of the editor: the write lock of
// the one writing keeps the other out until its sync is done, and the other's
// later write finds the first one's bytes in the field.
TEST_F(SaveGameFileTest, SecondChannelMeetsTheFirstOnesLockAndThenItsBytes) {
  const std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  ScriptedRequests requests;
  SaveGameFile first(requests);
  SaveGameFile second(disk_);
  for (SaveGameFile* file : {&first, &second}) openAndReadTheField(*file);
  int whileLocked = -1;
  requests.beforeWrite = [&] {
    second.seek(505, kPlace);
    whileLocked = codeOf([&] { second.writeBytes("Z", kPlace); });
  };
  first.seek(504, kPlace);
  first.writeBytes("abc", kPlace);
  EXPECT_EQ(whileLocked, 70);
  second.seek(504, kPlace);
  EXPECT_EQ(codeOf([&] { second.writeBytes("xyz", kPlace); }), 70);
  EXPECT_EQ(onDisk(), std::string(bytes).replace(504, 3, "abc"));
}

TEST(FileErrorCode, ReasonsOfTheSystemMapByMeaning) {
  struct Case {
    int error;
    int code;
  };
  const Case cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {ELOOP, 76},  {ENAMETOOLONG, 76}, {EACCES, 75},    {EPERM, 75},
      {EROFS, 70},  {ENOSPC, 61},  {EDQUOT, 61}, {EFBIG, 61},        {EAGAIN, 70},    {EDEADLK, 70},
      {ENOLCK, 70}, {ETXTBSY, 70}, {EMFILE, 67}, {ENFILE, 67},       {ENOMEM, 7},     {EIO, 72},
      {ENXIO, 68},  {ENODEV, 68},  {EXDEV, 74},  {EBADF, 51},        {EOVERFLOW, 75}, {0, 75},
      {EINVAL, 75}, {ESTALE, 75},  {EINTR, 72},
  };
  for (const Case& c : cases) EXPECT_EQ(fileErrorCode(c.error), c.code) << c.error;
}

// --- a request cut short by a signal -----------------------------------------

// Requests of the real file system on a medium that fails. One kind of
// request answers EINTR by a script: 's' an answer cut short by a signal that
// the run counts, 'u' one with no such signal; after the script the real
// answer, or with forever 'u' for good, as a medium that answers nothing
// else. The requests of that kind are counted.
class FaultyMedium final : public FileRequests {
 public:
  FaultyMedium(std::string kind = {}, std::string script = {}, bool forever = false)
      : kind_(std::move(kind)), script_(std::move(script)), forever_(forever) {}
  int made = 0;
  std::uint64_t signals = 0;
  // Writes acknowledged whole and lost, as a stick's driver may; then
  // afterLostWrite, as another program at that moment.
  bool losesWrites = false;
  std::function<void()> afterLostWrite;
  std::vector<std::string> dropped;  // "position+count" of each cached copy forgotten
  bool mayOnlyWrite = false;         // the open for reading and writing is refused

  SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) override {
    return answer("locate", [&] { return real_.locate(name, followLink, status); });
  }
  SystemAnswer reopen(int located, FileAccess access) override {
    if (mayOnlyWrite && access == FileAccess::ReadWrite) return {0, EACCES};
    return answer("reopen", [&] { return real_.reopen(located, access); });
  }
  SystemAnswer createExclusive(const std::string& name) override {
    return answer("create", [&] { return real_.createExclusive(name); });
  }
  SystemAnswer status(int handle, FileStatus& status) override {
    return answer("status", [&] { return real_.status(handle, status); });
  }
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override {
    return answer("statusOfName", [&] { return real_.statusOfName(name, status); });
  }
  SystemAnswer lockRange(int handle, std::int64_t position, std::size_t count) override {
    return answer("lock", [&] { return real_.lockRange(handle, position, count); });
  }
  SystemAnswer unlockRange(int handle, std::int64_t position, std::size_t count) override {
    return answer("unlock", [&] { return real_.unlockRange(handle, position, count); });
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    return answer("read", [&] { return real_.readAt(handle, position, buffer, count); });
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    return answer("write", [&] {
      if (!losesWrites) return real_.writeAt(handle, position, bytes, count);
      if (afterLostWrite) afterLostWrite();
      return SystemAnswer{static_cast<std::int64_t>(count), 0};
    });
  }
  SystemAnswer syncData(int handle) override {
    return answer("syncData", [&] { return real_.syncData(handle); });
  }
  SystemAnswer sync(int handle) override {
    return answer("sync", [&] { return real_.sync(handle); });
  }
  SystemAnswer truncate(int handle, std::int64_t size) override {
    return answer("truncate", [&] { return real_.truncate(handle, size); });
  }
  SystemAnswer dropCached(int handle, std::int64_t position, std::size_t count) override {
    dropped.push_back(std::to_string(position) + "+" + std::to_string(count));
    return answer("dropCached", [&] { return real_.dropCached(handle, position, count); });
  }
  // Linux releases the handle of an interrupted close all the same.
  SystemAnswer close(int handle) override {
    const SystemAnswer closed = real_.close(handle);
    return answer("close", [&] { return closed; });
  }

 private:
  SystemAnswer answer(std::string_view kind, const std::function<SystemAnswer()>& real) {
    if (kind != kind_) return real();
    const auto at = static_cast<std::size_t>(made++);
    if (at >= script_.size() && !forever_) return real();
    if (at < script_.size() && script_[at] == 's') ++signals;
    return {0, EINTR};
  }

  std::string kind_;
  std::string script_;
  bool forever_;
  PosixFileRequests real_;
};

// The editor's course on a channel: open, read the gold field, write 7 there,
// close. The code raised, 0 when none.
int editGold(SaveGameFile& file, const std::string& name) {
  return codeOf([&] {
    file.open(name, foundAt(name), kPlace);
    file.seek(504, kPlace);
    file.readBytes(3, kPlace);
    file.seek(504, kPlace);
    file.writeBytes(std::string("\x07\0\0", 3), kPlace);
    file.closeAll(kPlace);
  });
}

// A medium that answers EINTR to every request of a kind, with no signal of
// the run's meanwhile: the request is made once and three more times, then
// it fails as an I/O error; nothing is written where the write never went.
TEST_F(SaveGameFileTest, RequestInterruptedForEverWithoutASignalFailsAfterFourWith72) {
  struct Case {
    const char* kind;
    bool written;  // the gold field holds 7 afterwards
  };
  const Case cases[] = {
      {"locate", false},       {"reopen", false}, {"status", false},  {"read", false}, {"lock", false},
      {"statusOfName", false}, {"write", false},  {"syncData", true}, {"sync", true},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    FaultyMedium requests(c.kind, "", true);
    SaveGameFile file(requests, [&requests] { return requests.signals; });
    EXPECT_EQ(editGold(file, path()), 72) << c.kind;
    EXPECT_EQ(requests.made, 1 + RetriedRequests::kUnexplainedRetries) << c.kind;
    EXPECT_EQ(onDisk(), c.written ? std::string(bytes).replace(504, 3, std::string("\x07\0\0", 3)) : bytes)
        << c.kind;
  }
}

// Each answer cut short by a counted signal (a resize, a stop and resume) is
// made again whatever their number, and starts the row of unexplained ones
// afresh; a close is never made again (the located handle's and the
// channel's are one close each).
TEST_F(SaveGameFileTest, InterruptedRequestIsMadeAgainWhileTheRunsSignalsExplainIt) {
  struct Case {
    const char* kind;
    const char* script;
    bool forever;
    int made;
    int code;
  };
  const Case cases[] = {
      {"write", "uuu", false, 4, 0},         {"syncData", "u", false, 2, 0},
      {"write", "ssssssssss", true, 14, 72}, {"write", "uuusuuus", false, 9, 0},
      {"read", "uuuu", false, 4, 72},        {"unlock", "uuu", false, 4, 0},
      {"close", "u", false, 2, 0},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    FaultyMedium requests(c.kind, c.script, c.forever);
    SaveGameFile file(requests, [&requests] { return requests.signals; });
    EXPECT_EQ(editGold(file, path()), c.code) << c.kind << " " << c.script;
    EXPECT_EQ(requests.made, c.made) << c.kind << " " << c.script;
  }
}

// Each request is marked in flight while the medium has it, a retried one
// each time, the close too; between the requests nothing is marked.
TEST_F(SaveGameFileTest, EachRequestIsMarkedInFlightWhileTheMediumHasIt) {
  class Watched final : public PosixFileRequests {
   public:
    explicit Watched(const bool& inFlight) : inFlight_(inFlight) {}
    std::string seen;  // per request: '+' marked, '-' not
    SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) override {
      note();
      return PosixFileRequests::locate(name, followLink, status);
    }
    SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
      note();
      return PosixFileRequests::readAt(handle, position, buffer, count);
    }
    SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
      note();
      if (interruptFirstWrite_) {
        interruptFirstWrite_ = false;
        return {0, EINTR};
      }
      return PosixFileRequests::writeAt(handle, position, bytes, count);
    }
    SystemAnswer sync(int handle) override {
      note();
      return PosixFileRequests::sync(handle);
    }
    SystemAnswer close(int handle) override {
      note();
      return PosixFileRequests::close(handle);
    }

   private:
    void note() { seen += inFlight_ ? '+' : '-'; }
    const bool& inFlight_;
    bool interruptFirstWrite_ = true;
  };
  dir_.writeFile("SAVE2.SAV", savegameOfSize(600));
  bool inFlight = false;
  int marks = 0;
  Watched requests(inFlight);
  SaveGameFile file(requests, {}, [&](bool now) {
    EXPECT_NE(now, inFlight) << "marked twice";
    inFlight = now;
    marks += now ? 1 : 0;
  });
  EXPECT_EQ(editGold(file, path()), 0);
  EXPECT_FALSE(inFlight);
  EXPECT_EQ(requests.seen.find('-'), std::string::npos) << requests.seen;
  EXPECT_GE(marks, static_cast<int>(requests.seen.size()));
}

// --- a write that the medium lost --------------------------------------------

// The write and its sync acknowledged, the bytes never on the medium: read
// back, with the field's cached copy forgotten first, they are the old ones,
// an I/O error. Where the file's size or what its name leads to changed
// meanwhile, another program wrote: 70. A channel that may only write cannot
// look, and the write counts as done.
TEST_F(SaveGameFileTest, WriteThatTheMediumLostIsFoundByTheReadBack) {
  struct Case {
    const char* name;
    bool mayOnlyWrite;
    std::function<void(const test::ScratchDir&)> meanwhile;
    int code;
  };
  const Case cases[] = {
      {"lost", false, nullptr, 72},
      {"lost_and_grown", false,
       [](const test::ScratchDir& dir) { ::truncate((dir / "SAVE2.SAV").c_str(), 700); }, 70},
      {"lost_and_replaced", false,
       [](const test::ScratchDir& dir) {
         dir.writeFile("OTHER.SAV", savegameOfSize(600));
         std::filesystem::rename(dir / "OTHER.SAV", dir / "SAVE2.SAV");
       },
       70},
      {"lost_on_a_write_only_channel", true, nullptr, 0},
  };
  for (const Case& c : cases) {
    dir_.writeFile("SAVE2.SAV", savegameOfSize(600));
    FaultyMedium requests;
    requests.losesWrites = true;
    requests.mayOnlyWrite = c.mayOnlyWrite;
    if (c.meanwhile) requests.afterLostWrite = [&] { c.meanwhile(dir_); };
    SaveGameFile file(requests);
    file.open(path(), foundAt(path()), kPlace);
    file.seek(504, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes(std::string("\x07\0\0", 3), kPlace); }), c.code) << c.name;
    EXPECT_EQ(requests.dropped,
              (c.mayOnlyWrite ? std::vector<std::string>{} : std::vector<std::string>{"504+3"}))
        << c.name;
  }
}

// Faults of the medium and of other programs that the channel meets on the
// real file requests: a file system without record locks, another process's
// lease, a change of a single byte of a field.

// Makes the record-lock requests of fcntl(2) (F_SETLK, F_OFD_SETLK), and with
// flockToo every flock(2), fail with error in this process, by a seccomp
// filter. Meant for a forked child, which makes only its own architecture's
// system calls, so the filter needs no architecture check.
bool failLockRequests(int error, bool flockToo) {
#ifdef SYS_fcntl64
  constexpr auto kFcntl64 = static_cast<unsigned>(SYS_fcntl64);
#else
  constexpr auto kFcntl64 = static_cast<unsigned>(SYS_fcntl);
#endif
  const unsigned flockCall = flockToo ? static_cast<unsigned>(SYS_flock) : ~0U;
  // The command, args[1], is compared by its low 32 bits.
  constexpr std::size_t kCommandLow =
      offsetof(seccomp_data, args) + sizeof(std::uint64_t) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_fcntl), 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFcntl64, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flockCall, 4, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommandLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(F_SETLK), 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(F_OFD_SETLK), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A file system that gives no record locks (NFS without its lock service
// answers ENOLCK) lets the write through unlocked, as where locks exist and
// none is in the way; only EAGAIN and EACCES mean another holder's lock, 70.
TEST_F(SaveGameFileTest, OnlyAnotherHoldersLockRefusesTheWriteNotAMissingLockService) {
  struct Case {
    const char* name;
    int error;
    bool flockToo;
    int code;
  };
  const Case cases[] = {
      {"no locks at all (NFS without its lock service)", ENOLCK, true, 0},
      {"no record locks", ENOLCK, false, 0},
      {"another holder's record lock, EAGAIN", EAGAIN, false, 70},
      {"another holder's record lock, EACCES", EACCES, false, 70},
  };
  for (const Case& c : cases) {
    const std::string bytes = savegameOfSize(600);
    dir_.writeFile("SAVE2.SAV", bytes);
    const int code = inChild([&] { return failLockRequests(c.error, c.flockToo); },
                             [&] {
                               SaveGameFile file(disk_);
                               openAndReadTheField(file);
                               file.seek(504, kPlace);
                               file.writeBytes("abc", kPlace);
                               file.closeAll(kPlace);
                             });
    if (code == kSetupFailed) GTEST_SKIP() << "no seccomp filter here: prctl(PR_SET_SECCOMP) refused";
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(onDisk(), c.code == 0 ? std::string(bytes).replace(504, 3, "abc") : bytes) << c.name;
  }
}

// A process that holds a read lease on the savegame until told to let go;
// the break of the lease that an open for writing starts is ignored, so the
// lease stays for the kernel's whole lease-break time.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      ::signal(SIGIO, SIG_IGN);  // the default lease-break signal would end the holder
      const int fd = ::open(path.c_str(), O_RDONLY);
      const int error = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
      if (::write(ready[1], &error, sizeof error) != sizeof error) ::_exit(1);
      char any;
      while (::read(release_[0], &any, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    if (pid_ < 0 || ::read(ready[0], &error_, sizeof error_) != sizeof error_) error_ = EAGAIN;
    ::close(ready[0]);
  }
  ~LeaseHolder() {
    ::close(release_[1]);
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;
  // 0 when the lease is held, else why it could not be taken.
  int error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  int error_ = EAGAIN;
};

// The savegame is opened without waiting: another process's read lease
// refuses the opens for writing at once (the channel is left with reading
// only), and the write is a lock violation, 70, instead of an open that hangs
// until the kernel breaks the lease (45 s by default). The limit is far below
// that and far above what an open takes.
TEST_F(SaveGameFileTest, ReadLeaseOfAnotherProcessRaises70AtOnce) {
  const std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  const LeaseHolder holder(path());
  if (holder.error() != 0)
    GTEST_SKIP() << "no lease on this file system or for this user: F_SETLEASE: "
                 << std::strerror(holder.error());
  // A child that still waits after the limit ends by SIGALRM: -1.
  constexpr unsigned kLimitSeconds = 20;
  const int code = inChild(
      [] {
        ::alarm(kLimitSeconds);
        return true;
      },
      [&] {
        SaveGameFile file(disk_);
        openAndReadTheField(file);
        if (file.grantedAccess() != FileAccess::ReadOnly) ::_exit(kUnexpectedSuccess);
        file.seek(504, kPlace);
        file.writeBytes("abc", kPlace);
      });
  EXPECT_NE(code, -1) << "the open waited for the lease to be broken";
  EXPECT_EQ(code, 70);
  EXPECT_EQ(onDisk(), bytes);
}

// Another program that changed a single byte of the field, the lowest one
// included (the game saved gold 101 over 100), is found before the write.
TEST_F(SaveGameFileTest, AnotherProgramsChangeOfOneByteOfTheFieldIsFound) {
  const auto field = [](float amount) {
    const auto encoded = encodeResourceValue(amount);
    return std::string(encoded.begin(), encoded.end());
  };
  const struct {
    float was;
    float saved;
    std::size_t byte;  // the one byte that differs
  } cases[] = {{100, 101, 0}, {100, 356, 1}, {100, 65636, 2}};
  for (const auto& c : cases) {
    const std::string before = field(c.was);
    const std::string after = field(c.saved);
    for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i] == after[i], i != c.byte) << c.saved;
    const std::int32_t gold = fieldBase(ResourceKind::Gold);
    const std::string bytes = savegameOfSize(600).replace(static_cast<std::size_t>(gold), 3, before);
    dir_.writeFile("SAVE2.SAV", bytes);
    SaveGameFile file(disk_);
    file.open(path(), foundAt(path()), kPlace);
    EXPECT_EQ(readField(file, ResourceKind::Gold, 0, kPlace), before);
    KeptHandle other(path());
    ASSERT_EQ(::pwrite(other.fd(), after.data(), after.size(), gold), 3);
    EXPECT_EQ(codeOf([&] { writeField(file, ResourceKind::Gold, 0, encodeResourceValue(500), kPlace); }), 70)
        << c.saved;
    file.closeAll(kPlace);
    EXPECT_EQ(onDisk(), std::string(bytes).replace(static_cast<std::size_t>(gold), 3, after)) << c.saved;
  }
}

}  // namespace
}  // namespace kvsave
