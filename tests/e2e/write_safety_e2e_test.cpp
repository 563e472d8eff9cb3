// Writes into a savegame that another program changes or locks while the
// editor waits for an amount: the file removed or replaced under its name, its
// bytes rewritten or cut, a second copy of the editor that wrote first, a
// record lock on the field, an exclusive flock on the file. Each such write is
// refused with its code (the exit status too), and no file is changed by it.
// And a medium that fails at write-back, or answers EINTR to every write or
// sync: the write is reported, not lost, and the run does not hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/places.hpp"
#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave::test {
namespace {

void expectExit(PtySession& session, int code) {
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == code)
      << "wanted exit status " << code << ", got " << status.describe() << "\n"
      << session.dump();
}

// The failure end: the editing screen with the report on its row.
void expectFailureEnd(PtySession& session, ScreenModel model, int code, Place place, int row) {
  expectExit(session, code);
  model.put(row, 1, reportLine(code, placeNumber(place)));
  EXPECT_TRUE(screenIs(session, model));
  expectTermiosRestored(session);
}

// Every byte of the file behind an open handle.
Bytes bytesBehind(int fd) {
  Bytes bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// A handle of the test on a file, closed at the end of the test.
class Handle {
 public:
  Handle(const std::filesystem::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
  }
  ~Handle() {
    if (fd_ >= 0) ::close(fd_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// --- the file changed under its name ---------------------------------------

enum class Change {
  Removed,      // unlinked: the open file has no name left
  RenamedAway,  // moved to another name: the name leads nowhere
  Replaced,     // another savegame renamed over the name, as a game saves
};

struct ChangeCase {
  const char* name;
  Change change;
  bool afterGold;  // the change comes after the gold amount was written
  int code;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedFileTest : public ::testing::TestWithParam<ChangeCase> {};

void change(const ScratchDir& dir, Change how, const Bytes& replacement) {
  const std::filesystem::path name = dir / kSavegameName;
  switch (how) {
    case Change::Removed:
      std::filesystem::remove(name);
      break;
    case Change::RenamedAway:
      std::filesystem::rename(name, dir / "save2.old");
      break;
    case Change::Replaced:
      dir.writeFile("save2.new", replacement);
      std::filesystem::rename(dir / "save2.new", name);
      break;
  }
}

// The test keeps the savegame open itself, changes the name while an entry
// waits, and then sees through its handle what the editor did to the file.
TEST_P(ChangedFileTest, RefusesTheWriteAndChangesNoFile) {
  const ChangeCase& c = GetParam();
  EditingRun run(makeSavegame());
  Handle original(run.dir() / kSavegameName, O_RDONLY);
  const Bytes replacement = makeSavegame(kSavegameSize, "Neuer Spielstand", {7, 8, 9});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  Bytes kept = run.before();
  if (c.afterGold) {
    model.put(kGoldEntry.row, kGoldEntry.column, "5000");
    ASSERT_TRUE(session.type("5000\r"));
    ASSERT_TRUE(waitForEntry(session, kLumberEntry));
    kept = withAmount(kept, kGoldBase, 5000);
  }
  change(run.dir(), c.change, replacement);
  const Field entry = c.afterGold ? kLumberEntry : kGoldEntry;
  model.put(entry.row, entry.column, "7");
  // The Enters after the amount end the run at once should the write go through.
  ASSERT_TRUE(session.type("7\r\r\r"));
  expectFailureEnd(session, model, c.code, c.afterGold ? place::WriteLumberField : place::WriteGoldField,
                   c.afterGold ? 11 : 10);

  EXPECT_TRUE(sameBytes(bytesBehind(original.fd()), kept));
  switch (c.change) {
    case Change::Removed:
      EXPECT_FALSE(run.dir().exists(kSavegameName));  // nothing made anew under the name
      break;
    case Change::RenamedAway:
      EXPECT_FALSE(run.dir().exists(kSavegameName));
      EXPECT_TRUE(sameBytes(run.dir().readFile("save2.old").value_or(""), kept));
      break;
    case Change::Replaced:
      EXPECT_TRUE(sameBytes(run.file(), replacement));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ChangedFileTest,
                         ::testing::Values(ChangeCase{"removed", Change::Removed, false, 53},
                                           ChangeCase{"renamed_away", Change::RenamedAway, false, 53},
                                           ChangeCase{"replaced", Change::Replaced, false, 70},
                                           ChangeCase{"replaced_after_gold", Change::Replaced, true, 70}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the file's bytes changed by another program --------------------------

enum class Rewrite {
  InPlace,       // a game saves new amounts into the same file
  CutToNothing,  // truncated, not yet written again
  CutAndHalf,    // truncated and rewritten slowly: half of it there so far
};

struct RewriteCase {
  const char* name;
  Rewrite rewrite;
};

void PrintTo(const RewriteCase& c, std::ostream* out) {
  *out << c.name;
}

class RewrittenFileTest : public ::testing::TestWithParam<RewriteCase> {};

// Another program rewrites the savegame through its own handle while the gold
// entry waits: the amount typed was meant for the bytes on the screen, not
// for the other program's, and is refused with 70. The other program's bytes
// stay as it left them, also once it has finished its save.
TEST_P(RewrittenFileTest, RefusesTheWriteAndKeepsTheOtherProgramsBytes) {
  const RewriteCase& c = GetParam();
  EditingRun run(makeSavegame());
  const Bytes game = makeSavegame(kSavegameSize, "Neuer Spielstand", {7, 8, 9});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  Handle other(run.dir() / kSavegameName, O_RDWR);
  switch (c.rewrite) {
    case Rewrite::InPlace:
      ASSERT_EQ(::pwrite(other.fd(), game.data(), game.size(), 0), static_cast<ssize_t>(game.size()));
      break;
    case Rewrite::CutToNothing:
      ASSERT_EQ(::ftruncate(other.fd(), 0), 0);
      break;
    case Rewrite::CutAndHalf:
      ASSERT_EQ(::ftruncate(other.fd(), 0), 0);
      ASSERT_EQ(::pwrite(other.fd(), game.data(), game.size() / 2, 0), static_cast<ssize_t>(game.size() / 2));
      break;
  }
  const Bytes left = bytesBehind(other.fd());
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "5000");
  ASSERT_TRUE(session.type("5000\r\r\r"));
  expectFailureEnd(session, model, 70, place::WriteGoldField, 10);
  EXPECT_TRUE(sameBytes(run.file(), left));
  if (c.rewrite == Rewrite::CutAndHalf) {
    const std::size_t half = game.size() / 2;
    ASSERT_EQ(::pwrite(other.fd(), game.data() + half, game.size() - half, static_cast<off_t>(half)),
              static_cast<ssize_t>(game.size() - half));
    EXPECT_TRUE(sameBytes(run.file(), game));
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewrittenFileTest,
                         ::testing::Values(RewriteCase{"rewritten_in_place", Rewrite::InPlace},
                                           RewriteCase{"cut_to_nothing", Rewrite::CutToNothing},
                                           RewriteCase{"cut_and_half_rewritten", Rewrite::CutAndHalf}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two copies of the editor on one savegame, each at its gold entry: the one
// whose Enter comes first writes; the other one's write then finds bytes it
// never showed in the field and is refused with 70. The first copy's amount
// stays, and it goes on to its normal end.
TEST(TwoEditors, TheSecondWriteIsRefusedAndTheFirstOnesAmountStays) {
  EditingRun first(makeSavegame());
  ASSERT_TRUE(first.startToTheGoldEntry());
  PtySession second(first.options());
  ASSERT_TRUE(second.start());
  ASSERT_TRUE(waitForEntry(second, kGoldEntry));

  ASSERT_TRUE(first.session().type("5000\r"));
  ASSERT_TRUE(waitForEntry(first.session(), kLumberEntry));
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "7");
  ASSERT_TRUE(second.type("7\r\r\r"));
  expectFailureEnd(second, model, 70, place::WriteGoldField, 10);

  ASSERT_TRUE(first.session().type("\r\r"));
  expectExit(first.session(), 0);
  EXPECT_TRUE(sameBytes(first.file(), withAmount(first.before(), kGoldBase, 5000)));
}

// --- locks held by another program -------------------------------------------

enum class Lock {
  RecordWrite,      // fcntl F_WRLCK on the gold field
  RecordRead,       // fcntl F_RDLCK on the gold field: readers there, no writer
  OpenFileToEnd,    // an OFD write lock from byte 500 to the end and beyond
  FlockExclusive,   // flock LOCK_EX on the file
  FlockShared,      // flock LOCK_SH: others read, a write does not conflict
  RecordOtherField  // fcntl F_WRLCK on the lumber field only
};

struct LockCase {
  const char* name;
  Lock lock;
  int code;  // 0: the write goes through and the run ends normally
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class LockedFileTest : public ::testing::TestWithParam<LockCase> {};

// A record lock of length bytes from start (0: to the end and beyond), not waiting.
bool recordLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, command, &range) == 0;
}

// Takes the lock on fd; false when the system refuses it.
bool takeLock(int fd, Lock lock) {
  switch (lock) {
    case Lock::RecordWrite:
      return recordLock(fd, F_SETLK, F_WRLCK, kGoldBase, 3);
    case Lock::RecordRead:
      return recordLock(fd, F_SETLK, F_RDLCK, kGoldBase, 3);
    case Lock::OpenFileToEnd:
      return recordLock(fd, F_OFD_SETLK, F_WRLCK, 500, 0);
    case Lock::FlockExclusive:
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case Lock::FlockShared:
      return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    case Lock::RecordOtherField:
      return recordLock(fd, F_SETLK, F_WRLCK, kLumberBase, 3);
  }
  return false;
}

TEST_P(LockedFileTest, ConflictingLockRefusesTheWriteWith70) {
  const LockCase& c = GetParam();
  EditingRun run(makeSavegame());
  Handle holder(run.dir() / kSavegameName, O_RDWR);
  ASSERT_TRUE(takeLock(holder.fd(), c.lock)) << std::strerror(errno);
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "5000");
  // A refused write ends the run; should it go through, the Enters end it at once.
  ASSERT_TRUE(session.type(c.code == 0 ? "5000\r" : "5000\r\r\r"));
  if (c.code == 0) {
    ASSERT_TRUE(waitForEntry(session, kLumberEntry));
    // The write is done and the editor holds no lock of its own: the test
    // can lock the whole file, by record and by flock, while it still runs.
    EXPECT_TRUE(recordLock(holder.fd(), F_SETLK, F_WRLCK, 0, 0)) << std::strerror(errno);
    EXPECT_EQ(::flock(holder.fd(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ASSERT_TRUE(session.type("\r\r"));
    expectExit(session, 0);
    EXPECT_TRUE(sameBytes(bytesBehind(holder.fd()), withAmount(run.before(), kGoldBase, 5000)));
  } else {
    expectFailureEnd(session, model, c.code, place::WriteGoldField, 10);
    EXPECT_TRUE(sameBytes(bytesBehind(holder.fd()), run.before()));
    EXPECT_TRUE(run.modificationTimeUnchanged());
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, LockedFileTest,
                         ::testing::Values(LockCase{"record_write_lock", Lock::RecordWrite, 70},
                                           LockCase{"record_read_lock", Lock::RecordRead, 70},
                                           LockCase{"open_file_lock_to_the_end", Lock::OpenFileToEnd, 70},
                                           LockCase{"flock_exclusive", Lock::FlockExclusive, 70},
                                           LockCase{"flock_shared", Lock::FlockShared, 0},
                                           LockCase{"record_lock_elsewhere", Lock::RecordOtherField, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the medium fails at write-back ----------------------------------------

struct WriteBackCase {
  const char* name;
  const char* call;  // made to fail with error for the whole run
  int error;
  std::vector<std::string> lines;  // one per resource in turn, until the end
  std::size_t writtenAt;           // the field that holds 7 afterwards; 0: none
  int code;                        // 0: the normal end
  Place place;
  int reportRow;
};

void PrintTo(const WriteBackCase& c, std::ostream* out) {
  *out << c.name;
}

class WriteBackTest : public ::testing::TestWithParam<WriteBackCase> {};

// The run goes through fail_syscall, whose seccomp filter answers every
// fdatasync (or fsync) of kvsave with the error, as a failing disk would.
TEST_P(WriteBackTest, FailureIsReportedWithItsCode) {
  const WriteBackCase& c = GetParam();
  const std::string error = std::to_string(c.error);
  if (runToCompletion(FAIL_SYSCALL_BINARY, {c.call, error, "/bin/true"}) != 0)
    GTEST_SKIP() << "needs seccomp filters: fail_syscall cannot make " << c.call << " fail here";
  EditingRun run(makeSavegame());
  run.wrapWith(FAIL_SYSCALL_BINARY, {c.call, error});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  const Field fields[] = {kGoldEntry, kLumberEntry, kOilEntry};
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    ASSERT_TRUE(waitForEntry(session, fields[i]));
    model.put(fields[i].row, fields[i].column, c.lines[i]);
    ASSERT_TRUE(session.type(c.lines[i] + "\r"));
  }
  if (c.code == 0) {
    expectExit(session, 0);
  } else {
    expectFailureEnd(session, model, c.code, c.place, c.reportRow);
  }
  // What was written stays as the system holds it; nothing else changed.
  EXPECT_TRUE(
      sameBytes(run.file(), c.writtenAt == 0 ? run.before() : withAmount(run.before(), c.writtenAt, 7)));
}

INSTANTIATE_TEST_SUITE_P(
    Media, WriteBackTest,
    ::testing::Values(
        WriteBackCase{"gold_data_error", "fdatasync", EIO, {"7"}, kGoldBase, 72, place::WriteGoldField, 10},
        WriteBackCase{
            "lumber_disk_full", "fdatasync", ENOSPC, {"", "7"}, kLumberBase, 61, place::WriteLumberField, 11},
        WriteBackCase{
            "oil_quota", "fdatasync", EDQUOT, {"", "", "7"}, kOilBase, 61, place::WriteOilField, 12},
        WriteBackCase{
            "close_data_error", "fsync", EIO, {"7", "", ""}, kGoldBase, 72, place::CloseSavegame, 12},
        WriteBackCase{"close_without_writes", "fsync", EIO, {"", "", ""}, 0, 0, Place::None, 0},
        // A medium that answers every request "interrupted" with no signal
        // meanwhile: four tries, then an I/O error, as a hang would not say.
        WriteBackCase{
            "gold_sync_interrupted", "fdatasync", EINTR, {"7"}, kGoldBase, 72, place::WriteGoldField, 10},
        WriteBackCase{"gold_write_interrupted", "pwrite64", EINTR, {"7"}, 0, 72, place::WriteGoldField, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a run without /proc ---------------------------------------------------

// unshare(1) with /proc unmounted in a mount namespace of its own, as in a
// bare chroot; then the program and its arguments.
const std::vector<std::string> kWithoutProc = {
    "--mount", "--propagation", "private", "sh", "-c", "umount -l /proc || exit 125; exec \"$0\" \"$@\""};

// The AddressSanitizer runtime reads /proc/self/maps as the program starts,
// and ends it without /proc: the program of a sanitizer build cannot run so.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kProgramNeedsProc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kProgramNeedsProc = true;
#else
constexpr bool kProgramNeedsProc = false;
#endif
#else
constexpr bool kProgramNeedsProc = false;
#endif

bool procCanBeUnmounted() {
  std::vector<std::string> check = kWithoutProc;
  check.back() = "umount -l /proc && ! test -e /proc/self";
  return runToCompletion("/usr/bin/unshare", check) == 0;
}

// A plain file of the folder is edited without /proc; a savegame reached
// through a link cannot be opened as the file the check found, and the open
// ends with 70, nothing read or written.
TEST(WithoutProc, APlainFileIsEditedAndOneThroughALinkEndsWith70) {
  if (!runnerIsRoot()) GTEST_SKIP() << "needs root: only root unmounts /proc in a mount namespace";
  if (kProgramNeedsProc) GTEST_SKIP() << "needs a build without AddressSanitizer: its runtime reads /proc";
  if (!procCanBeUnmounted())
    GTEST_SKIP() << "needs a mount namespace to unmount /proc in: this system gives none to root either";
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through a link" : "plain file");
    EditingRun run(makeSavegame());
    if (throughLink) {
      std::filesystem::rename(run.dir() / kSavegameName, run.dir() / "real.sav");
      std::filesystem::create_symlink("real.sav", run.dir() / kSavegameName);
    }
    run.wrapWith("/usr/bin/unshare", kWithoutProc);
    run.options().typedAhead = "7\r\r\r";
    ASSERT_TRUE(run.start());
    PtySession& session = run.session();
    if (throughLink) {
      expectExit(session, 70);
      EXPECT_NE(session.dump().find("Error 70 at pgm-ctr: 1"), std::string::npos) << session.dump();
      EXPECT_TRUE(sameBytes(run.file(), run.before()));
    } else {
      expectExit(session, 0);
      EXPECT_TRUE(sameBytes(run.file(), withAmount(run.before(), kGoldBase, 7)));
    }
  }
}

}  // namespace
}  // namespace kvsave::test
