// The software form of Extended on worked examples: the x87's results under
// round to nearest with ties to even, written as 80-bit patterns.
#include "number/extended_soft.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kvsave {
namespace {

using Limits = std::numeric_limits<SoftExtended>;

// Takes the raw fields: the sign on top of 15 exponent bits, and a significand whose leading 1 is
// stored, so subnormals and signalling NaNs can be written directly.
SoftExtended soft(std::uint16_t signExponent, std::uint64_t significand) {
  return SoftExtended::fromBits({signExponent, significand});
}

// Comparing patterns tells -0 from +0 and one NaN payload from another, which == cannot do.
std::string pattern(SoftExtended value) {
  return patternText(value.bits());
}

struct Example {
  const char* label;
  SoftExtended result;
  const char* expected;
};

void expectPatterns(const std::vector<Example>& examples) {
  for (const Example& e : examples) EXPECT_EQ(pattern(e.result), e.expected) << e.label;
}

// 3FFF is the exponent of 1, and each further power of two adds one: 2^63 has 3FFF + 3F = 403E,
// and the sign bit makes it C03E. The least subnormal single, 2^-149, is a normal number here with
// exponent 3F6A.
TEST(SoftExtended, NumbersEnterExactly) {
  expectPatterns({
      {"1", SoftExtended(1), "3FFF:8000000000000000"},
      {"-3", SoftExtended(-3), "C000:C000000000000000"},
      {"0", SoftExtended(0), "0000:0000000000000000"},
      {"-0.0f", SoftExtended(-0.0f), "8000:0000000000000000"},
      {"INT64_MIN", SoftExtended(std::numeric_limits<std::int64_t>::min()), "C03E:8000000000000000"},
      {"UINT64_MAX", SoftExtended(~std::uint64_t{0}), "403E:FFFFFFFFFFFFFFFF"},
      {"least subnormal single", SoftExtended(std::bit_cast<float>(0x00000001u)), "3F6A:8000000000000000"},
      {"largest single", SoftExtended(std::bit_cast<float>(0x7F7FFFFFu)), "407E:FFFFFF0000000000"},
      {"0.1 as a double", SoftExtended(0.1), "3FFB:CCCCCCCCCCCCD000"},
      {"single NaN, made quiet", SoftExtended(std::bit_cast<float>(0x7F800001u)), "7FFF:C000010000000000"},
      {"2^-16445 from its parts", SoftExtended::fromParts(1, -16445), "0000:0000000000000001"},
  });
}

TEST(SoftExtended, EachOperationRoundsOnceToNearestWithTiesToEven) {
  const SoftExtended one = 1;
  const SoftExtended three = 3;
  // Its square is 2^64 + 2^33 + 1, which needs 65 bits. The last 1 is half a unit of the 64-bit
  // significand and drops out because the significand above it is even.
  const SoftExtended twoTo32AndOne = SoftExtended(std::uint64_t{1} << 32) + 1;
  // The unit in the last place is 2^-63 from 1 upwards but 2^-64 just below it. So adding 2^-64 to
  // 1 is a tie, and so is taking 2^-65 away, while 3 * 2^-66 is three quarters of a unit and moves
  // the result.
  expectPatterns({
      {"1/3 rounds up", one / three, "3FFD:AAAAAAAAAAAAAAAB"},
      {"2/3 rounds up", SoftExtended(2) / three, "3FFE:AAAAAAAAAAAAAAAB"},
      {"(2^32+1)^2 is a tie, kept even", twoTo32AndOne * twoTo32AndOne, "403F:8000000100000000"},
      {"1 + 2^-64 is a tie, kept even", one + SoftExtended::fromParts(1, -64), "3FFF:8000000000000000"},
      {"1 + 3 * 2^-65 rounds up", one + SoftExtended::fromParts(3, -65), "3FFF:8000000000000001"},
      {"(1 + 2^-63) + 2^-64 is a tie, to even",
       (one + SoftExtended::fromParts(1, -63)) + SoftExtended::fromParts(1, -64), "3FFF:8000000000000002"},
      {"1 - 2^-65 rounds to 1", one - SoftExtended::fromParts(1, -65), "3FFF:8000000000000000"},
      {"1 - 3 * 2^-66 rounds down", one - SoftExtended::fromParts(3, -66), "3FFE:FFFFFFFFFFFFFFFF"},
      {"x - x is +0", three - three, "0000:0000000000000000"},
      {"-0 + -0 is -0", -SoftExtended(0) + -SoftExtended(0), "8000:0000000000000000"},
      {"-6 / 4", SoftExtended(-6) / 4, "BFFF:C000000000000000"},
  });
}

TEST(SoftExtended, UnderflowIsGradualAndOverflowGivesInfinity) {
  // This is 2^-16445, the unit of the subnormal range. Three units halved are 1.5 and go to the
  // even 2; one unit halved is 0.5 and goes to 0.
  const SoftExtended least = Limits::denorm_min();
  // At the largest value the unit is 2^16320, so 2^16319 is half of it; the significand is odd, so
  // the tie rounds up and overflows.
  expectPatterns({
      {"least normal / 2", Limits::min() / 2, "0000:4000000000000000"},
      {"least subnormal / 2 is a tie, to 0", least / 2, "0000:0000000000000000"},
      {"3 least subnormals / 2 is a tie, to 2", least * 3 / 2, "0000:0000000000000002"},
      {"subnormal sum reaching the normal range", soft(0, 0x7FFFFFFFFFFFFFFF) + least,
       "0001:8000000000000000"},
      {"product in the subnormal range",
       SoftExtended::fromParts(3, -8220) * SoftExtended::fromParts(1, -8225), "0000:0000000000000003"},
      {"largest * 2", Limits::max() * 2, "7FFF:8000000000000000"},
      {"largest + half an ulp is a tie, to infinity", Limits::max() + SoftExtended::fromParts(1, 16319),
       "7FFF:8000000000000000"},
      {"-largest / 0.5", -Limits::max() / SoftExtended::fromParts(1, -1), "FFFF:8000000000000000"},
  });
}

TEST(SoftExtended, InvalidOperationsGiveTheDefaultNaNAndNaNsPassOn) {
  const SoftExtended zero = 0;
  const SoftExtended infinity = Limits::infinity();
  // A quiet NaN with low bits of its own, which must come through an operation; an invalid
  // operation gives the fixed pattern FFFF:C000000000000000 instead.
  const SoftExtended payload = soft(0x7FFF, 0xC000000000001234);
  expectPatterns({
      {"0 / 0", zero / zero, "FFFF:C000000000000000"},
      {"inf - inf", infinity - infinity, "FFFF:C000000000000000"},
      {"0 * inf", zero * infinity, "FFFF:C000000000000000"},
      {"1 / 0", SoftExtended(1) / zero, "7FFF:8000000000000000"},
      {"NaN + 1 keeps its payload", payload + 1, "7FFF:C000000000001234"},
      {"a signalling NaN is made quiet", soft(0xFFFF, 0x8000000000000001) * 2, "FFFF:C000000000000001"},
  });
  const SoftExtended nan = Limits::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  // Ordered comparisons with a NaN are false, so !(a < b) cannot stand in for a >= b.
  EXPECT_FALSE(nan < 1 || nan > 1 || nan <= 1 || nan >= 1);
  EXPECT_TRUE(nan != nan);
  EXPECT_TRUE(-SoftExtended(0) == SoftExtended(0));
  EXPECT_TRUE(SoftExtended(-1) < -SoftExtended(0));
  EXPECT_TRUE(Limits::lowest() > -infinity);
  EXPECT_TRUE(Limits::denorm_min() > 0);
}

TEST(SoftExtended, RoundsToWholeNumbersAndStoresTiesToEven) {
  // Multiples of one half are exact, so the ties below are real ones: 0.5 goes to 0, 1.5 and 2.5
  // both to 2.
  const SoftExtended half = SoftExtended::fromParts(1, -1);
  expectPatterns({
      {"0.5", nearestWhole(half), "0000:0000000000000000"},
      {"1.5", nearestWhole(half * 3), "4000:8000000000000000"},
      {"2.5", nearestWhole(half * 5), "4000:8000000000000000"},
      {"-2.5", nearestWhole(half * -5), "C000:8000000000000000"},
      {"-0.3 keeps its sign", nearestWhole(SoftExtended(-3) / 10), "8000:0000000000000000"},
      {"2^63 + 1 is whole", nearestWhole(SoftExtended(~std::uint64_t{0})), "403E:FFFFFFFFFFFFFFFF"},
  });
  struct Single {
    const char* label;
    SoftExtended value;
    std::uint32_t bits;
  };
  // Singles have steps of 2^-23 just above 1 and 2^-149 at the bottom. (2^25 - 1) * 2^103 lies
  // midway between the largest single and 2^128 and goes to infinity; one extended unit less,
  // 2^64, gives the largest single.
  for (const Single& s : {
           Single{"1 + 2^-24 is a tie, to even", SoftExtended(1) + SoftExtended::fromParts(1, -24),
                  0x3F800000},
           Single{"1 + 3 * 2^-24 is a tie, to even", SoftExtended(1) + SoftExtended::fromParts(3, -24),
                  0x3F800002},
           Single{"2^-150 is a tie, to 0", SoftExtended::fromParts(1, -150), 0x00000000},
           Single{"1.5 * 2^-149 is a tie, to 2^-148", SoftExtended::fromParts(3, -150), 0x00000002},
           Single{"the overflow midpoint", SoftExtended::fromParts(0x1FFFFFF, 103), 0x7F800000},
           Single{"below it", SoftExtended::fromParts(0x1FFFFFF, 103) - SoftExtended::fromParts(1, 64),
                  0x7F7FFFFF},
           Single{"-0", -SoftExtended(0), 0x80000000},
       })
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(s.value)), s.bits) << s.label;
  // The cast cuts off toward zero, -3.5 to -3, where nearestWhole would give -4.
  EXPECT_EQ(static_cast<std::int64_t>(SoftExtended(-7) / 2), -3);
  // 2^31 is one too large for the type; like the NaN below, it gives the least integer.
  EXPECT_EQ(static_cast<std::int32_t>(SoftExtended::fromParts(1, 31)),
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(static_cast<std::int64_t>(Limits::quiet_NaN()), std::numeric_limits<std::int64_t>::min());
}

// The long double values are made from whole numbers by scaling by powers of
// two, exact in every format of long double; a literal would already be
// rounded to the format of the platform.
TEST(SoftExtended, ALongDoubleEntersAsTheNearestExtendedValue) {
  const long double one = 1;
  EXPECT_EQ(pattern(SoftExtended(std::ldexp(-5 * one, -1))), "C000:A000000000000000");
  EXPECT_EQ(pattern(SoftExtended(-one * 0)), "8000:0000000000000000");
  if constexpr (LDBL_MANT_DIG > 64) {
    // Wider than the x87 format (binary128, double-double): rounded once.
    EXPECT_EQ(pattern(SoftExtended(one + std::ldexp(one, -64))), "3FFF:8000000000000000") << "a tie, to even";
    EXPECT_EQ(pattern(SoftExtended(one + std::ldexp(one, -64) + std::ldexp(one, -100))),
              "3FFF:8000000000000001")
        << "above the tie";
    EXPECT_EQ(pattern(SoftExtended(one + std::ldexp(3 * one, -64))), "3FFF:8000000000000002")
        << "a tie from odd, up";
  }
  if constexpr (LDBL_MIN_EXP <= -16381) {  // the x87's range (x87, binary128): a subnormal
    EXPECT_EQ(pattern(SoftExtended(std::ldexp(3 * one, -16441))), "0000:0000000000000030");
  }
}

// Patterns that no operation makes: the x87 refuses an unnormal, pseudo-NaN or
// pseudo-infinity as an operand whatever the other one is (the default NaN),
// classifies it as a NaN, and takes a pseudo-denormal as the normal number it
// stands for.
TEST(SoftExtended, InvalidPatternsGiveTheDefaultNaN) {
  const SoftExtended one = 1;
  const SoftExtended quiet = soft(0x7FFF, 0xC000000000001234);
  for (const SoftExtended invalid :
       {soft(0x3FFF, 0), soft(0xC001, 1), soft(0x7FFF, 0), soft(0xFFFF, 0x4000000000000000)}) {
    const std::string label = pattern(invalid);
    expectPatterns({
        {"plus 1", invalid + one, "FFFF:C000000000000000"},
        {"minus a quiet NaN", invalid - quiet, "FFFF:C000000000000000"},
        {"a quiet NaN minus it", quiet - invalid, "FFFF:C000000000000000"},
        {"times 0", invalid * 0, "FFFF:C000000000000000"},
        {"1 divided by it", one / invalid, "FFFF:C000000000000000"},
        {"divided by itself", invalid / invalid, "FFFF:C000000000000000"},
        {"rounded to a whole number", nearestWhole(invalid), "FFFF:C000000000000000"},
        {"negated: only the sign changes", -(-invalid), label.c_str()},
    });
    EXPECT_TRUE(isNaN(invalid)) << label;
    EXPECT_FALSE(isInfinite(invalid) || isFinite(invalid)) << label;
    EXPECT_FALSE(invalid == invalid || invalid < one || invalid >= one) << label;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(invalid)), 0xFFC00000u) << label;
    EXPECT_EQ(static_cast<std::int64_t>(invalid), std::numeric_limits<std::int64_t>::min()) << label;
  }
  const SoftExtended pseudoDenormal = soft(0x0000, 0x8000000000000000);
  EXPECT_EQ(pattern(pseudoDenormal + 0), "0001:8000000000000000");
  EXPECT_TRUE(pseudoDenormal == Limits::min());
  EXPECT_FALSE(isSubnormal(pseudoDenormal));
}

}  // namespace
}  // namespace kvsave
