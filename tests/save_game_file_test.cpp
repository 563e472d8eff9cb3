#include "savegame/save_game_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "harness/scratch_dir.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

constexpr Place kPlace = Place::WriteGoldField;

// The run-time error code that body raises; 0 when it raises nothing.
int codeOf(const std::function<void()>& body) {
  try {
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
constexpr int kUnexpectedSuccess = 241;
constexpr int kUnexpectedException = 242;

// Runs body in a forked child after setup (which returns false when it cannot
// make the child's conditions) and gives back the child's exit status: the
// code that body raised, or 0.
int inChild(const std::function<bool()>& setup, const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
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
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops root: the child runs as nobody, without supplementary groups.
bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0;
}

// Makes directory a read-only mount in a private mount namespace of the child.
bool mountReadOnly(const std::string& directory) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A file-size limit; the signal it would send is ignored, as the run does.
bool limitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::string savegameOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x41 + i % 23);
  return bytes;
}

class SaveGameFileTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name = "SAVE2.SAV") const { return (dir_ / name).string(); }
  std::string onDisk(std::string_view name = "SAVE2.SAV") const {
    return dir_.readFile(name).value_or("<unreadable>");
  }

  test::ScratchDir dir_;
};

TEST_F(SaveGameFileTest, ReadsAndWritesAtThePositionAndMovesItOn) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(30));
  SaveGameFile file;
  file.open(path(), kPlace);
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
  SaveGameFile file;
  file.open(path(), kPlace);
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
  SaveGameFile file;
  file.open(path(), kPlace);
  file.seek(5, kPlace);
  for (std::int32_t position : {-1, INT32_MIN}) {
    EXPECT_EQ(codeOf([&] { file.seek(position, kPlace); }), 63);
    EXPECT_EQ(file.position(), 5);
  }
}

TEST_F(SaveGameFileTest, InvalidNamesRaise64WithoutTouchingTheDirectory) {
  for (BytesView name :
       {BytesView(), BytesView("SAVE*.SAV"), BytesView("SAVE?.SAV"), BytesView("SA\0VE", 5)}) {
    SaveGameFile file;
    EXPECT_EQ(codeOf([&] { file.open(name, kPlace); }), 64) << testing::PrintToString(name);
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(SaveGameFileTest, MissingFileIsCreatedEmptyForReadingAndWriting) {
  SaveGameFile file;
  file.open(path("GONE.SAV"), kPlace);
  EXPECT_EQ(file.grantedAccess(), FileAccess::ReadWrite);
  EXPECT_EQ(file.readBytes(20, kPlace), "");
  file.closeAll(kPlace);
  EXPECT_EQ(dir_.readFile("GONE.SAV"), "");
}

TEST_F(SaveGameFileTest, NoRegularFileIsRefusedWith75AndNothingBlocks) {
  dir_.makeDirectory("DIR.SAV");
  dir_.makeFifo("FIFO.SAV");
  for (std::string_view name : {"DIR.SAV", "FIFO.SAV"}) {
    SaveGameFile file;
    EXPECT_EQ(codeOf([&] { file.open(path(name), kPlace); }), 75) << name;
    EXPECT_FALSE(file.isOpen());
  }
  SaveGameFile device;
  EXPECT_EQ(codeOf([&] { device.open("/dev/null", kPlace); }), 75);
}

TEST_F(SaveGameFileTest, PathThroughAFileIsNotFound) {
  dir_.writeFile("SAVE2.SAV", "x");
  SaveGameFile file;
  EXPECT_EQ(codeOf([&] { file.open(path("SAVE2.SAV/X"), kPlace); }), 76);
}

TEST_F(SaveGameFileTest, FileThatMayOnlyBeReadIsShownAndItsFirstWriteRaises75) {
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes, 0444);
  int status = inChild(becomeNobody, [&] {
    SaveGameFile file;
    file.open(path(), kPlace);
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
  int status = inChild(becomeNobody, [&] {
    SaveGameFile file;
    file.open(path(), kPlace);
    if (file.grantedAccess() != FileAccess::WriteOnly) ::_exit(kUnexpectedSuccess);
    file.writeBytes("new", kPlace);
    file.readBytes(20, kPlace);
    ::_exit(kUnexpectedSuccess);
  });
  EXPECT_EQ(status, 75);
  EXPECT_EQ(onDisk().substr(0, 4), "newD");
}

TEST_F(SaveGameFileTest, UnreadableFileRaisesTheLastRefusal75) {
  dir_.writeFile("SAVE2.SAV", "secret", 0000);
  EXPECT_EQ(inChild(becomeNobody, [&] { SaveGameFile().open(path(), kPlace); }), 75);
}

TEST_F(SaveGameFileTest, WriteOnAReadOnlyMountRaises70AndLeavesTheFileAsItWas) {
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  std::string directory = dir_.path().string();
  int status = inChild([&] { return mountReadOnly(directory); },
                       [&] {
                         SaveGameFile file;
                         file.open(path(), kPlace);
                         if (file.grantedAccess() != FileAccess::ReadOnly) ::_exit(kUnexpectedSuccess);
                         file.seek(504, kPlace);
                         file.writeBytes("\x88\x13\x00", kPlace);
                       });
  EXPECT_EQ(status, 70);
  EXPECT_EQ(onDisk(), bytes);
}

TEST_F(SaveGameFileTest, MissingFileOnAReadOnlyMountRaises70) {
  std::string directory = dir_.path().string();
  EXPECT_EQ(inChild([&] { return mountReadOnly(directory); }, [&] { SaveGameFile().open(path(), kPlace); }),
            70);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(SaveGameFileTest, FileSizeLimitRaises61AndKeepsTheEarlierWrites) {
  std::string bytes = savegameOfSize(600);
  dir_.writeFile("SAVE2.SAV", bytes);
  // Three writes: the first two within the limit, the third beyond it.
  int status = inChild([] { return limitFileSize(1000); },
                       [&] {
                         SaveGameFile file;
                         file.open(path(), kPlace);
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
                         SaveGameFile file;
                         file.open(path(), kPlace);
                         file.seek(598, kPlace);
                         file.writeBytes("xyz", kPlace);
                       });
  EXPECT_EQ(status, 61);
  // The two bytes that fitted are taken back: no field is left half written.
  EXPECT_EQ(onDisk(), bytes);
}

// Requests that go to the real file system unless a refusal is scripted.
class ScriptedRequests final : public FileRequests {
 public:
  std::vector<int> openRefusals;  // errno per open attempt, 0 for the real answer
  int createRefusal = 0;
  int readRefusal = 0;
  int writeRefusal = 0;
  std::size_t writeLimit = SIZE_MAX;  // at most this many bytes per write
  int closeRefusal = 0;
  std::vector<FileAccess> attempts;
  int creates = 0;
  int closes = 0;

  SystemAnswer openExisting(const std::string& name, FileAccess access) override {
    std::size_t attempt = attempts.size();
    attempts.push_back(access);
    if (attempt < openRefusals.size() && openRefusals[attempt] != 0) return {0, openRefusals[attempt]};
    return real_.openExisting(name, access);
  }
  SystemAnswer create(const std::string& name) override {
    ++creates;
    if (createRefusal != 0) return {0, createRefusal};
    return real_.create(name);
  }
  SystemAnswer isRegularFile(int handle) override { return real_.isRegularFile(handle); }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    if (readRefusal != 0) return {0, readRefusal};
    return real_.readAt(handle, position, buffer, count);
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    if (writeRefusal != 0) return {0, writeRefusal};
    return real_.writeAt(handle, position, bytes, std::min(count, writeLimit));
  }
  SystemAnswer truncate(int handle, std::int64_t size) override { return real_.truncate(handle, size); }
  SystemAnswer close(int handle) override {
    ++closes;
    SystemAnswer answer = real_.close(handle);
    if (closeRefusal != 0) return {0, closeRefusal};
    return answer;
  }

 private:
  FileRequests& real_ = systemFileRequests();
};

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
    EXPECT_EQ(codeOf([&] { file.open(path(), kPlace); }), c.code) << c.refusals.size();
    EXPECT_EQ(requests.attempts.size(), c.attempts);
    EXPECT_EQ(requests.creates, 0);
    EXPECT_EQ(file.isOpen(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(file.grantedAccess(), c.granted);
    }
  }
}

TEST_F(SaveGameFileTest, WriteOnReadOnlyChannelSays70OnlyWhenTheFileSystemWasReadOnly) {
  dir_.writeFile("SAVE2.SAV", "data");
  struct Case {
    std::vector<int> refusals;
    int code;
  };
  const Case cases[] = {{{EROFS, EROFS}, 70}, {{EACCES, EACCES}, 75}, {{EPERM, EROFS}, 75}};
  for (const Case& c : cases) {
    ScriptedRequests requests;
    requests.openRefusals = c.refusals;
    SaveGameFile file(requests);
    file.open(path(), kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("X", kPlace); }), c.code);
  }
  EXPECT_EQ(onDisk(), "data");
}

TEST_F(SaveGameFileTest, FileFoundMissingIsCreatedWithoutEmptyingOneThatReappeared) {
  dir_.writeFile("SAVE2.SAV", "still here");
  ScriptedRequests requests;
  requests.openRefusals = {EACCES, ENOENT};  // the file vanished and came back
  SaveGameFile file(requests);
  file.open(path(), kPlace);
  EXPECT_EQ(requests.attempts.size(), 2u);
  EXPECT_EQ(requests.creates, 1);
  EXPECT_EQ(file.grantedAccess(), FileAccess::ReadWrite);
  EXPECT_EQ(file.readBytes(20, kPlace), "still here");
}

TEST_F(SaveGameFileTest, RefusedCreationRaisesItsReason) {
  ScriptedRequests requests;
  requests.createRefusal = ENOSPC;
  SaveGameFile file(requests);
  EXPECT_EQ(codeOf([&] { file.open(path(), kPlace); }), 61);
  EXPECT_EQ(requests.attempts.size(), 1u);
  EXPECT_FALSE(file.isOpen());
}

TEST_F(SaveGameFileTest, FailedRequestsRaiseTheCodeOfTheirReason) {
  dir_.writeFile("SAVE2.SAV", savegameOfSize(600));
  struct Case {
    int ScriptedRequests::*refusal;
    int error;
    int code;
  };
  const Case cases[] = {
      {&ScriptedRequests::readRefusal, EIO, 72},     {&ScriptedRequests::readRefusal, EISDIR, 75},
      {&ScriptedRequests::writeRefusal, ENOSPC, 61}, {&ScriptedRequests::writeRefusal, EDQUOT, 61},
      {&ScriptedRequests::writeRefusal, EFBIG, 61},  {&ScriptedRequests::writeRefusal, EAGAIN, 70},
      {&ScriptedRequests::writeRefusal, EIO, 72},
  };
  for (const Case& c : cases) {
    ScriptedRequests requests;
    requests.*c.refusal = c.error;
    SaveGameFile file(requests);
    file.open(path(), kPlace);
    int code = codeOf([&] {
      file.readBytes(3, kPlace);
      file.writeBytes("abc", kPlace);
    });
    EXPECT_EQ(code, c.code) << c.error;
  }
  EXPECT_EQ(onDisk(), savegameOfSize(600));
}

TEST_F(SaveGameFileTest, ShortWriteRaises61AndPutsTheReplacedBytesBack) {
  for (std::size_t limit : {1, 2}) {  // a medium that takes one or two bytes, then is full
    dir_.writeFile("SAVE2.SAV", "0123456789");
    ScriptedRequests requests;
    requests.writeLimit = limit;
    SaveGameFile file(requests);
    file.open(path(), kPlace);
    file.seek(4, kPlace);
    EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 61);
    file.closeAll(kPlace);
    EXPECT_EQ(onDisk(), "0123456789") << limit;  // no field is left half written
  }
}

TEST_F(SaveGameFileTest, FailedCloseRaisesItsReasonAndTheChannelCountsAsClosed) {
  dir_.writeFile("SAVE2.SAV", "data");
  ScriptedRequests requests;
  requests.closeRefusal = EIO;
  SaveGameFile file(requests);
  file.open(path(), kPlace);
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
    file.open(path(), kPlace);
    file.closeAllIgnoringFailures();
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(requests.closes, 1);
}

TEST_F(SaveGameFileTest, ClosedChannelRefusesEveryRequestAsAnInvalidHandle) {
  SaveGameFile file;
  EXPECT_EQ(codeOf([&] { file.seek(0, kPlace); }), 51);
  EXPECT_EQ(codeOf([&] { file.readBytes(3, kPlace); }), 51);
  EXPECT_EQ(codeOf([&] { file.writeBytes("abc", kPlace); }), 51);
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
      {ENXIO, 68},  {ENODEV, 68},  {EXDEV, 74},  {EBADF, 75},        {EOVERFLOW, 75}, {0, 75},
      {EINVAL, 75}, {ESTALE, 75},
  };
  for (const Case& c : cases) EXPECT_EQ(fileErrorCode(c.error), c.code) << c.error;
}

}  // namespace
}  // namespace kvsave
