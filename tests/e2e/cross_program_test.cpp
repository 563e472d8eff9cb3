// The program of a cross build, run through its emulator, against the
// program of this build: the same keys on the same savegame must give the same
// bytes on the terminal and in the file. scripts/cross-test.sh runs it with
//   KVSAVE_CROSS_PROGRAM  the cross-built kvsave
//   KVSAVE_CROSS_RUNNER   the emulator command, words split at blanks
//                         (e.g. "qemu-riscv64 -L /usr/riscv64-linux-gnu")
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness/editing_fixture.hpp"

namespace kvsave::test {
namespace {

using namespace std::string_view_literals;

// The lines typed, in turn, each one at its waiting entry and ended by Enter.
// The tone of a rejected entry plays while the program goes on: the next line
// waits for its bell, so that the bell stands at the same place of the output.
struct Entry {
  Field field;
  std::string line;
  int bellsAfter = 0;
};

struct Outcome {
  std::string terminal;  // every byte the program wrote to the pty but the bells
  int bells = 0;         // the tones: each rings the bell from the tone thread,
                         // at a place in the output that timing decides
  Bytes file;            // the savegame afterwards
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> split;
  for (std::string word; in >> word;) split.push_back(word);
  return split;
}

// A program named without a slash, found on PATH as exec would find it.
std::string onPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');)
    if (std::filesystem::exists(std::filesystem::path(directory) / name))
      return (std::filesystem::path(directory) / name).string();
  return name;
}

// One run on the made savegame: the host's program, or the cross-built one
// through its emulator. The tones ring the terminal bell (as over ssh), so
// they are bytes of the output on every machine.
Outcome runWith(const std::string& program, const std::vector<std::string>& runner,
                const std::vector<Entry>& entries) {
  EditingRun run(makeSavegame());
  run.options().environment.push_back("SSH_TTY=/dev/pts/7");
  if (!program.empty()) {
    run.options().program = program;
    run.wrapWith(onPath(runner.at(0)), {runner.begin() + 1, runner.end()});
  }
  EXPECT_TRUE(run.start());
  PtySession& session = run.session();
  for (const Entry& entry : entries) {
    EXPECT_TRUE(waitForEntry(session, entry.field)) << entry.line << "\n" << session.dump();
    EXPECT_TRUE(session.type(entry.line + "\r"));
    EXPECT_TRUE(session.waitFor([&] { return session.bells() >= entry.bellsAfter; }, "the tone's bell"));
  }
  const ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  std::string terminal = session.output();
  std::erase(terminal, '\a');
  return {terminal, session.bells(), run.file()};
}

class CrossProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("KVSAVE_CROSS_PROGRAM");
    const char* runner = std::getenv("KVSAVE_CROSS_RUNNER");
    if (program == nullptr || *program == '\0' || runner == nullptr || words(runner).empty())
      GTEST_SKIP() << "no cross build named: set KVSAVE_CROSS_PROGRAM and KVSAVE_CROSS_RUNNER";
    program_ = program;
    runner_ = words(runner);
  }

  // The run on both programs; the outcomes must be the same byte for byte.
  Outcome compared(const std::vector<Entry>& entries) {
    const Outcome host = runWith("", {}, entries);
    Outcome cross = runWith(program_, runner_, entries);
    EXPECT_EQ(cross.terminal, host.terminal) << "the terminal output differs";
    EXPECT_EQ(cross.bells, host.bells);
    EXPECT_TRUE(sameBytes(cross.file, host.file));
    return cross;
  }

  std::string program_;
  std::vector<std::string> runner_;
};

// 800000.04 rounds to the single 800000.0625, above the limit: rejected with
// a tone, then 123; 456 and 789 for lumber and oil.
TEST_F(CrossProgram, WritesTheThreeAmountsLeastSignificantByteFirst) {
  const Outcome outcome = compared({{kGoldEntry, "800000.04", 1},
                                    {kGoldEntry, "123", 1},
                                    {kLumberEntry, "456", 1},
                                    {kOilEntry, "789", 1}});
  Bytes wanted = withBytes(makeSavegame(), kGoldBase, "\x7b\x00\x00"sv);
  wanted = withBytes(wanted, kLumberBase, "\xc8\x01\x00"sv);
  wanted = withBytes(wanted, kOilBase, "\x15\x03\x00"sv);
  EXPECT_TRUE(sameBytes(outcome.file, wanted));
  EXPECT_EQ(outcome.bells, 1);
}

TEST_F(CrossProgram, TakesAnAmountInExponentForm) {
  const Outcome outcome = compared({{kGoldEntry, "1e4"}, {kLumberEntry, ""}, {kOilEntry, ""}});
  EXPECT_TRUE(sameBytes(outcome.file, withBytes(makeSavegame(), kGoldBase, "\x10\x27\x00"sv)));
}

}  // namespace
}  // namespace kvsave::test
