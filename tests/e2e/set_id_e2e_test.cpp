// kvsave started with set-ID rights (the real ids nobody's, the effective
// ones root's, as a set-user-ID or set-group-ID install of root gives them)
// refuses at once: one English line on standard error, exit status 1, the
// terminal untouched, no option answered, no savegame read or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "harness/scratch_dir.hpp"

namespace kvsave::test {
namespace {

struct SetIdCase {
  const char* name;
  const char* kind;  // the ids set apart: user or group
  std::vector<std::string> args;
};

void PrintTo(const SetIdCase& c, std::ostream* out) {
  *out << c.name;
}

class SetIdRunTest : public ::testing::TestWithParam<SetIdCase> {};

// The savegame is root's alone; the amounts are typed ahead, so a run that
// went on would write 7 as gold and end.
TEST_P(SetIdRunTest, RefusesBeforeAnythingIsAnsweredOrOpened) {
  const SetIdCase& c = GetParam();
  if (!runnerIsRoot())
    GTEST_SKIP() << "needs root: only root can set its real ids apart from its effective ones";
  EditingRun run(makeSavegame(), "000", 0600);
  run.options().args = c.args;
  run.options().typedAhead = "7\r\r\r";
  run.options().stdoutStream = Stream::Pipe;
  run.options().stderrStream = Stream::Pipe;
  run.wrapWith(IDS_APART_BINARY, {c.kind});
  ASSERT_TRUE(run.start());
  PtySession& session = run.session();
  const ExitStatus status = session.waitForExit();
  ASSERT_FALSE(status.exited && status.code == 125)
      << "ids_apart cannot set the ids apart: " << session.stderrText();
  EXPECT_TRUE(status.exited && status.code == 1) << status.describe() << "\n" << session.stderrText();
  const std::string& message = session.stderrText();
  EXPECT_TRUE(message.starts_with("kvsave: refusing to run set-")) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  EXPECT_EQ(session.stdoutText(), "");
  // Nothing drawn: the pty shows only its own echo of the keys typed ahead.
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.dump();
  ASSERT_TRUE(session.termiosAtEnd());
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), *session.termiosAtEnd()), "");
  EXPECT_TRUE(sameBytes(run.file(), run.before()));
  EXPECT_TRUE(run.modificationTimeUnchanged());
}

INSTANTIATE_TEST_SUITE_P(Ids, SetIdRunTest,
                         ::testing::Values(SetIdCase{"help_set_user_id", "user", {"--help"}},
                                           SetIdCase{"version_set_group_id", "group", {"--version"}},
                                           SetIdCase{"editing_set_user_id", "user", {"000", "save2.sav"}},
                                           SetIdCase{"editing_set_group_id", "group", {"000", "save2.sav"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvsave::test
