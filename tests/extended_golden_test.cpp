// The software form of Extended against the golden file of x87 outcomes
// (tests/data/extended_golden.txt, written by make_extended_golden on x86-64).
// On other CPUs this is the check that the software form is the x87 format.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "number/extended.hpp"
#include "tools/extended_cases.hpp"

namespace kvsave {
namespace {

using extended_cases::Case;

struct GoldenLine {
  Case c;
  std::string outcome;
};

std::vector<GoldenLine> readGoldenFile() {
  std::ifstream in(KVSAVE_TEST_DATA_DIR "/extended_golden.txt", std::ios::binary);
  std::vector<GoldenLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t last = line.rfind('\t');
    GoldenLine golden;
    if (last == std::string::npos || !extended_cases::parseCaseLine(line.substr(0, last), golden.c)) {
      ADD_FAILURE() << "not a golden line: " << line;
      continue;
    }
    golden.outcome = line.substr(last + 1);
    lines.push_back(golden);
  }
  return lines;
}

template <class Value>
void expectGoldenOutcomes(const std::vector<GoldenLine>& lines) {
  int differences = 0;
  for (const GoldenLine& golden : lines) {
    const std::string outcome = extended_cases::evaluate<Value>(golden.c);
    if (outcome != golden.outcome && ++differences <= 20)
      ADD_FAILURE() << extended_cases::caseLine(golden.c) << "\n  golden: " << golden.outcome
                    << "\n  here:   " << outcome;
  }
  EXPECT_EQ(differences, 0) << "of " << lines.size();
}

TEST(ExtendedGolden, TheSoftwareFormGivesTheX87Outcomes) {
  const std::vector<GoldenLine> lines = readGoldenFile();
  ASSERT_GT(lines.size(), 5000u) << "golden file missing or short";
  expectGoldenOutcomes<SoftExtended>(lines);
}

#if KVSAVE_HAS_X87_LONG_DOUBLE
// The file holds exactly the cases that the tool makes now, with the outcomes
// of this CPU's x87: regenerate it with make_extended_golden after changing them.
TEST(ExtendedGolden, TheFileIsWhatTheToolWritesOnX87) {
  const std::vector<GoldenLine> lines = readGoldenFile();
  const std::vector<Case> cases = extended_cases::goldenCases();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    ASSERT_EQ(extended_cases::caseLine(lines[i].c), extended_cases::caseLine(cases[i])) << "line " << i + 2;
  expectGoldenOutcomes<long double>(lines);
}
#endif

}  // namespace
}  // namespace kvsave
