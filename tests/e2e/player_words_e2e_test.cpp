// The English line after a refusal, as the player meets it: on standard error,
// once the terminal is given back, with the screen exactly as the old tool
// leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/places.hpp"
#include "app/player_words.hpp"
#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "support/cp437.hpp"

namespace kvsave::test {
namespace {

enum class Refusal {
  ReadOnlyFile,  // mode 0444 (the program run as nobody where the runner is root)
  HeldByOther,   // another program holds an exclusive flock(2) on the savegame
};

struct FailureCase {
  const char* name;
  Refusal refusal;
  int code;
  Stream stderrStream;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureLineTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureLineTest, FollowsTheUnchangedReportOnStandardError) {
  const FailureCase& c = GetParam();
  const bool readOnly = c.refusal == Refusal::ReadOnlyFile;
  EditingRun run(makeSavegame(), "000", readOnly ? 0444 : 0644);
  if (readOnly && runnerIsRoot()) {
    run.options().uid = kNobody;
    run.options().gid = kNogroup;
  }
  run.options().stderrStream = c.stderrStream;
  const int held = ::open((run.dir() / kSavegameName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (!readOnly) {
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
  }
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ASSERT_TRUE(session.type("5\r"));
  const ExitStatus status = session.waitForExit();
  ::close(held);
  EXPECT_TRUE(status.exited && status.code == c.code) << status.describe() << "\n" << session.dump();

  const std::string line =
      failureWords(c.code, place::WriteGoldField, {run.dir().path().string(), std::string(kSavegameName)});
  ScreenModel model = editingScreenOf(kDescription);
  model.put(8, 28, "5");
  model.put(10, 1, reportLine(c.code, placeNumber(place::WriteGoldField)));
  if (c.stderrStream == Stream::Pipe) {
    EXPECT_TRUE(screenIs(session, model));
    EXPECT_EQ(session.stderrText(), line + "\n");
  } else {
    // On the terminal the line stands on the row below the report, written
    // after the terminal was given back (the cursor shown again).
    EXPECT_EQ(session.rowText(11), line.substr(0, 80));
    const std::size_t restored = session.output().rfind("\x1b[?25h");
    ASSERT_NE(restored, std::string::npos);
    EXPECT_NE(session.output().find("kvsave: ", restored), std::string::npos);
  }
  EXPECT_TRUE(sameBytes(run.file(), run.before()));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailureLineTest,
    ::testing::Values(FailureCase{"read_only_file_75", Refusal::ReadOnlyFile, 75, Stream::Pipe},
                      FailureCase{"held_by_another_program_70", Refusal::HeldByOther, 70, Stream::Pipe},
                      FailureCase{"on_the_terminal_75", Refusal::ReadOnlyFile, 75, Stream::Terminal}),
    [](const auto& info) { return std::string(info.param.name); });

struct CauseCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;  // part of the line
};

void PrintTo(const CauseCase& c, std::ostream* out) {
  *out << c.name;
}

class NotASavegameLineTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(NotASavegameLineTest, FollowsTheUnchangedMessageOnStandardError) {
  const CauseCase& c = GetParam();
  ScratchDir dir;
  dir.writeFile("save2.sav", makeSavegame());
  dir.makeDirectory("saves");
  SessionOptions options;
  options.args = c.args;
  options.workingDirectory = dir.path();
  PtySession session(options);
  ASSERT_TRUE(session.start());
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 1) << status.describe();
  EXPECT_EQ(session.rowText(1), "Kelvaris  Savedgame-Editor V1.1 Error:");
  EXPECT_EQ(session.rowText(2), "Dies ist kein KELVARIS - Spielstand.");
  for (int row = 3; row <= session.rows(); ++row) EXPECT_EQ(session.rowText(row), "") << row;
  const std::string& line = session.stderrText();
  EXPECT_TRUE(line.starts_with("kvsave: no savegame \"")) << line;
  EXPECT_NE(line.find(" in " + dir.path().string() + ": "), std::string::npos) << line;
  EXPECT_NE(line.find(c.says), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NotASavegameLineTest,
    ::testing::Values(
        CauseCase{"two_digit_offset", {"20", "save2.sav"}, "not three characters (000 for levels 1 to 7"},
        CauseCase{
            "missing_name", {"000", "save3.sav"}, "no such name here: start kvsave in the savegame folder"},
        CauseCase{"folder", {"000", "SAVES"}, "\"saves\" here is no plain file of your own (it is a folder)"},
        CauseCase{"escape_in_the_name", {"000", "\x1b[2J.sav"}, "\"\\x1b[2J.sav\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvsave::test
