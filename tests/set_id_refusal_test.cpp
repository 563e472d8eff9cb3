// The set-ID refusal's decision: every id of a kind the same, and no secure
// start, or the run is refused with one English line.
#include "app/set_id_refusal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kvsave {
namespace {

struct IdsCase {
  const char* name;
  ProcessIds ids;
  bool refused;
};

void PrintTo(const IdsCase& c, std::ostream* out) {
  *out << c.name;
}

class SetIdRefusalTest : public ::testing::TestWithParam<IdsCase> {};

TEST_P(SetIdRefusalTest, RefusesEveryIdApartWithOneLine) {
  const IdsCase& c = GetParam();
  const auto refusal = setIdRefusal(c.ids);
  if (!c.refused) {
    EXPECT_FALSE(refusal) << *refusal;
    return;
  }
  ASSERT_TRUE(refusal);
  const std::string line(*refusal);
  EXPECT_TRUE(line.starts_with("kvsave: refusing to run ")) << line;
  EXPECT_TRUE(line.ends_with("\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// Fields: real, effective, saved user; real, effective, saved group; secure.
INSTANTIATE_TEST_SUITE_P(
    Ids, SetIdRefusalTest,
    ::testing::Values(IdsCase{"root", {0, 0, 0, 0, 0, 0, false}, false},
                      IdsCase{"a_user", {1000, 1000, 1000, 100, 100, 100, false}, false},
                      IdsCase{"setuid_root", {1002, 0, 0, 1002, 1002, 1002, true}, true},
                      IdsCase{"saved_user_apart", {1002, 1002, 0, 1002, 1002, 1002, false}, true},
                      IdsCase{"setgid_games", {1002, 1002, 1002, 1002, 60, 60, true}, true},
                      IdsCase{"saved_group_apart", {0, 0, 0, 0, 0, 60, false}, true},
                      IdsCase{"file_capabilities", {1002, 1002, 1002, 1002, 1002, 1002, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The test runner itself is no set-ID program.
TEST(CurrentProcessIds, AreTheRunnersOwn) {
  EXPECT_FALSE(setIdRefusal(currentProcessIds()));
}

}  // namespace
}  // namespace kvsave
