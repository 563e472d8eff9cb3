// Both forms of Extended on the same inputs: the x87 long double and the
// software form must give the same outcome, bit for bit and fault for fault.
// KVSAVE_DIFFERENTIAL_CASES and KVSAVE_DIFFERENTIAL_SEED set the number of
// random cases (100000 by default) and their seed (scripts/differential.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "number/extended.hpp"
#include "number/extended_decimal.hpp"
#include "tools/extended_cases.hpp"

namespace kvsave {
namespace {

#if KVSAVE_HAS_X87_LONG_DOUBLE

using extended_cases::Case;

long settingOr(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Compares one case; reports the first few differences in full.
void compareForms(const Case& c, int& differences) {
  const std::string x87 = extended_cases::evaluate<long double>(c);
  const std::string soft = extended_cases::evaluate<SoftExtended>(c);
  if (x87 == soft) return;
  if (++differences <= 20)
    ADD_FAILURE() << extended_cases::caseLine(c) << "\n  x87:  " << x87 << "\n  soft: " << soft;
}

TEST(ExtendedForms, EdgeCasesHaveTheSameOutcome) {
  int differences = 0;
  const std::vector<Case> cases = extended_cases::edgeCases();
  for (const Case& c : cases) compareForms(c, differences);
  EXPECT_EQ(differences, 0) << "of " << cases.size();
}

TEST(ExtendedForms, RandomCasesHaveTheSameOutcome) {
  const long count = settingOr("KVSAVE_DIFFERENTIAL_CASES", 100000);
  extended_cases::CaseRandom random(static_cast<std::uint64_t>(settingOr("KVSAVE_DIFFERENTIAL_SEED", 1)));
  int differences = 0;
  for (long i = 0; i < count; ++i) compareForms(extended_cases::randomCase(random), differences);
  EXPECT_EQ(differences, 0) << "of " << count;
  RecordProperty("cases", std::to_string(count));
}

// The decimal text made from the pattern against the platform's own
// formatting of the x87 value (printf's "%.15Lg").
TEST(ExtendedForms, DecimalTextIsThePlatformsFormattingOfTheX87Value) {
  std::mt19937_64 random(7);
  const long count = settingOr("KVSAVE_DIFFERENTIAL_CASES", 100000) / 10;
  int differences = 0;
  for (long i = 0; i < count; ++i) {
    ExtendedBits bits{static_cast<std::uint16_t>(random() & 0x7FFF), random() | (std::uint64_t{1} << 63)};
    if (i % 8 != 0)
      bits.signExponent = static_cast<std::uint16_t>(16383 - 70 + random() % 140);  // modest sizes
    if (i % 5 == 0)
      bits.significand &= ~std::uint64_t{0} << (random() % 64);    // short significands, exact ties
    if (i % 97 == 0) bits = {0, random() >> (1 + random() % 63)};  // subnormal
    const int field = bits.signExponent & 0x7FFF;
    if (field == 0x7FFF || (field == 0 && (bits.significand >> 63) != 0))
      continue;  // no finite value the code makes
    const long double value = longDoubleFromBits(bits);
    // printf's own: std::to_chars of a long double is a double's in libc++.
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.15Lg", value);
    const std::string expected = formatted;
    const std::string text = decimalText(bits, 15);
    if (text != expected && ++differences <= 20)
      ADD_FAILURE() << patternText(bits) << ": " << text << " against " << expected;
  }
  EXPECT_EQ(differences, 0) << "of " << count;
}

#else

TEST(ExtendedForms, NeedTheX87Form) {
  GTEST_SKIP()
      << "needs the x87 long double (x86-64): this CPU checks its software form against the golden file";
}

#endif

}  // namespace
}  // namespace kvsave
