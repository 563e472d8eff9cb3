#include "number/number_text.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "number/numeric_fault.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

// 2^127 is what a scan yields for an exponent that is too large, in place of a fault. It lies
// below the largest single, just under 2^128, so toSingle can still store it.
constexpr Extended kTwoTo127 = extendedFromParts<Extended>(1, 127);
constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();

// A recorded fault is not replaced by a later one, so one left over from an earlier test would
// hide the fault the next test expects.
class NumberText : public ::testing::Test {
 protected:
  void SetUp() override {
    PendingNumericFault::clear();
    setNumericMode();
  }
  // Several tests end with a fault still recorded, so the reset is repeated here for whatever runs
  // next in this process.
  void TearDown() override {
    PendingNumericFault::clear();
    setNumericMode();
  }
};

// The value of an 80-bit pattern "SSSS:MMMMMMMMMMMMMMMM". Expected values that
// need more bits than a double are stated this way: a long double literal
// holds them only where long double is the x87 format.
Extended ext(const std::string& pattern) {
  const auto signExponent = static_cast<std::uint16_t>(std::stoul(pattern.substr(0, 4), nullptr, 16));
  return extendedFromBits<Extended>({signExponent, std::stoull(pattern.substr(5), nullptr, 16)});
}

// Equal and of the same sign, so -0 and +0 are told apart.
::testing::AssertionResult sameValue(Extended actual, Extended expected) {
  // A plain == takes -0 and +0 as equal, hence the sign check. NaN equals nothing, so this check
  // fails for NaN even when NaN is expected.
  if (actual == expected && signBit(actual) == signBit(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << patternText(bitsOf(actual)) << ", expected " << patternText(bitsOf(expected));
}

// ---- Exact reference for the powers of ten: a little-endian big integer.

struct BigUnsigned {
  // Starts as 10^0. The highest limb must stay nonzero, because bitLength counts its leading zeros
  // and __builtin_clz is undefined for 0.
  std::vector<std::uint32_t> limbs{1};

  // Schoolbook multiplication from the lowest limb up. The product is at most (2^32 - 1) * 10 + 9,
  // so it fits 64 bits and the carry stays at 9 or less. For example, a limb of 1000000000 becomes
  // 1410065408 with carry 2.
  void timesTen() {
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
      const std::uint64_t product = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    // Appending just a nonzero carry keeps the highest limb nonzero.
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  // For 10^10 there are two limbs and the upper one is 2, with 30 leading zeros: 64 - 30 = 34
  // bits.
  int bitLength() const { return static_cast<int>(limbs.size() * 32) - __builtin_clz(limbs.back()); }
  // There is no range check: the index must lie from 0 up to 32 times the number of limbs, less
  // one. nearestExtended filters out negative indices before calling.
  bool bit(int index) const { return (limbs[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1; }
  bool anyBitBelow(int index) const {
    for (int i = 0; i < index; ++i)
      if (bit(i)) return true;
    return false;
  }
};

// With the top bit of the significand set, a value has exactly one such pair, so two values can be
// compared field by field.
struct Rounded {
  std::uint64_t significand;  // 64 bits, top bit set
  int exponent;               // value = significand * 2^exponent
};

// The nearest 64-bit significand, ties to even.
Rounded nearestExtended(const BigUnsigned& n) {
  // The number of low bits that do not fit into 64. It is negative for short numbers: 10 has 4
  // bits, so the shift is -60 and the result is 10 * 2^60 with exponent -60.
  const int shift = n.bitLength() - 64;
  std::uint64_t significand = 0;
  // Collects the 64 highest bits from the top down. Positions below bit 0 of a short number are
  // filled with zeros, which sets the top bit of the significand without a separate normalising
  // step.
  for (int i = 63; i >= 0; --i)
    significand = (significand << 1) | (i + shift >= 0 && n.bit(i + shift) ? 1u : 0u);
  // Nothing was cut off, so the result is exact. This holds up to 10^19, which has 64 bits.
  if (shift <= 0) return {significand, shift};
  // The highest dropped bit is worth half a unit of the last place; the bits below it decide
  // whether the remainder is exactly half or more.
  const bool half = n.bit(shift - 1);
  const bool sticky = n.anyBitBelow(shift - 1);
  // More than half goes up. Exactly half goes up from an odd significand and stays at an even one.
  if (half && (sticky || (significand & 1))) {
    // Rounding up a significand of all ones wraps it to 0. The true value is then 2^64 units,
    // written as 2^63 with the exponent one higher to keep the top bit set.
    if (++significand == 0) return {std::uint64_t{1} << 63, shift + 1};
  }
  return {significand, shift};
}

// A normal value's significand and exponent, from its 80-bit pattern.
Rounded decompose(Extended value) {
  // The mask removes the sign, 16383 is the exponent bias, and 63 accounts for reading the
  // significand as an integer. So 1.0, with exponent field 0x3FFF and significand 2^63, gives
  // exponent -63.
  const ExtendedBits bits = bitsOf(value);
  return {bits.significand, (bits.signExponent & 0x7FFF) - 16383 - 63};
}

// Entry i of the table must be 10^(8 * 2^i), that is 10^8, 10^16, 10^32 and so on, correct to the
// last bit.
TEST_F(NumberText, EachConstantIsTheNearestExtendedValueOfItsPower) {
  BigUnsigned power;
  int n = 0;
  for (std::size_t i = 0; i < kBinaryPowersOfTen.size(); ++i) {
    // n and power carry over from one entry to the next, so the step from 10^8 to 10^16 takes just
    // eight more multiplications. Resetting one without the other would compare different powers.
    for (const int target = 8 << i; n < target; ++n) power.timesTen();
    const Rounded expected = nearestExtended(power);
    const Rounded actual = decompose(kBinaryPowersOfTen[i]);
    EXPECT_EQ(actual.significand, expected.significand) << "10^" << n;
    EXPECT_EQ(actual.exponent, expected.exponent) << "10^" << n;
  }
}

TEST_F(NumberText, PowersOfTenAreExactUpTo27AndTheConstantsStandAtTheirBits) {
  Extended exact = 1;
  for (int k = 1; k <= 27; ++k) {
    exact *= 10;  // 10^27 = 2^27 * 5^27 and 5^27 < 2^64: every step exact
    EXPECT_TRUE(sameValue(powerOfTen(k).value(), exact)) << "10^" << k;
  }
  for (std::size_t i = 0; i < kBinaryPowersOfTen.size(); ++i)
    EXPECT_TRUE(sameValue(powerOfTen(8 << i).value(), kBinaryPowersOfTen[i])) << "10^" << (8 << i);
}

// Every power up to the top of the range lies within a few units in the last
// place of the nearest value; a wrong constant or bit would be far off.
TEST_F(NumberText, PowersOfTenStayCloseToTheExactPowerOverTheWholeRange) {
  // The exact power grows along with k, so the whole range costs one multiplication by ten for
  // each step.
  BigUnsigned power;
  for (int k = 1; k <= 4932; ++k) {
    power.timesTen();
    const Rounded nearest = nearestExtended(power);
    const Extended expected = extendedFromParts<Extended>(nearest.significand, nearest.exponent);
    // The significand is an integer, so 1 * 2^exponent is one unit in its last place. Dividing the
    // error by it gives the distance in units, which may be at most 8.
    const Extended ulp = extendedFromParts<Extended>(1, nearest.exponent);
    const std::optional<Extended> actual = powerOfTen(k);
    ASSERT_TRUE(actual.has_value()) << "10^" << k;
    ASSERT_LE(magnitude(*actual - expected) / ulp, 8) << "10^" << k;
  }
}

TEST_F(NumberText, PowersOfTenFrom4933OnAreBeyondTheRange) {
  // The largest finite extended value is about 1.19 * 10^4932. powerOfTen reports a larger power
  // by an empty result alone; recording a fault is left to the scan.
  for (const std::int64_t k : {4933, 4940, 4950, 8192, 20000}) EXPECT_FALSE(powerOfTen(k).has_value()) << k;
  EXPECT_FALSE(PendingNumericFault::peek().has_value());
}

// ---- Scanning.

struct ScanCase {
  const char* label;
  std::string text;
  Extended value;
  // The position just after the last character consumed, counting skipped blanks and a sign or
  // exponent letter that had no digits after it.
  std::size_t end;
};

// Scans each text from position 0. The fault is not cleared between cases, so a case that records
// one makes the later ones fail too. The ASSERT protects the dereference below it, but leaves just
// this helper, not the calling test.
void expectScans(const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    const ScanResult result = scanNumber(c.text, 0);
    ASSERT_TRUE(result.value.has_value()) << c.label;
    EXPECT_TRUE(sameValue(*result.value, c.value)) << c.label;
    EXPECT_EQ(result.end, c.end) << c.label;
    EXPECT_FALSE(PendingNumericFault::peek().has_value()) << c.label;
  }
}

TEST_F(NumberText, ScansTheDecimalForm) {
  expectScans({
      {"two blanks", "  12", 12, 4},
      {"tab", "\t12", 12, 3},
      {"line feed", "\n12", 12, 3},
      {"carriage return is no blank", "\r12", 0, 0},
      {"1e2", "1e2", 100, 3},
      {"1E+2", "1E+2", 100, 4},
      {"1d2", "1d2", 100, 3},
      {"1D2", "1D2", 100, 3},
      {"1e-2", "1e-2", ext("3FF8:A3D70A3D70A3D70A"), 4},
      {"-5", "-5", -5, 2},
      {"+7", "+7", 7, 2},
      {"abc", "abc", 0, 0},
      {"12abc", "12abc", 12, 2},
      {"12%", "12%", 12, 2},
      {"1,5", "1,5", 1, 1},
      {"1 2", "1 2", 1, 1},
      {"1 e2", "1 e2", 1, 1},
      {"1.5", "1.5", 1.5, 3},
      {".5", ".5", 0.5, 2},
      {"5.", "5.", 5, 2},
      {"-.5e1", "-.5e1", -5, 5},
      {"120.50", "120.50", 120.5, 6},
      {"1.2.3", "1.2.3", ext("3FFF:999999999999999A"), 3},
      {"0.005", "0.005", ext("3FF7:A3D70A3D70A3D70A"), 5},
      {"00012.5000", "00012.5000", 12.5, 10},
      {"--5", "--5", -0.0, 1},
      {"+-5", "+-5", 0, 1},
      {"- 5", "- 5", -0.0, 1},
      {"lone point", ".", 0, 1},
      {"lone minus", "-", -0.0, 1},
      {"e5", "e5", 0, 0},
      {".e5", ".e5", 0, 1},
      {"empty", "", 0, 0},
      {"1e", "1e", 1, 2},
      {"1e+", "1e+", 1, 3},
      {"1e-", "1e-", 1, 3},
      {"1ex", "1ex", 1, 2},
      {"0.000", "0.000", 0, 5},
      {"0e5 consumes its exponent", "0e5", 0, 3},
      {"-0", "-0", -0.0, 2},
      {"leading exponent zeros", "1e0000000000000002", 100, 18},
  });
}

TEST_F(NumberText, DropsSignificantDigitsAfterTheEighteenth) {
  expectScans({
      // 18 digits stand exactly in the significand.
      {"18 digits", "999999999999999999", ext("403A:DE0B6B3A763FFFF0"), 18},
      // The 19th digit is dropped, not rounded up to 10^19.
      {"19 nines", "9999999999999999999", ext("403E:8AC7230489E7FFF6"), 19},
      {"21 digits", "123456789012345678901", ext("4041:D629D3F025E6CD16"), 21},
      {"point after the 18th", "1234567890123456789.5", ext("403B:891087A3EF4C0860"), 21},
      {"leading zeros do not count", "0000.000123456789012345678901", ext("3FF2:81742DF0C05BA1FA"), 29},
  });
}

TEST_F(NumberText, HoldsExponentsAt9999AndCutsOffAtTheBoundsOf4933) {
  expectScans({
      {"1e99999", "1e99999", kTwoTo127, 7},
      {"1e65541", "1e65541", kTwoTo127, 7},
      {"1e4932", "1e4932", kTwoTo127, 6},
      {"1e9999", "1e9999", kTwoTo127, 6},
      {"0.1e4933", "0.1e4933", kTwoTo127, 8},
      {"10e4931", "10e4931", kTwoTo127, 7},
      {".001e4935", ".001e4935", kTwoTo127, 9},
      {"-1e5000", "-1e5000", -kTwoTo127, 7},
      {"1e-5000", "1e-5000", 0, 7},
      {"1e-65541", "1e-65541", 0, 8},
      {"1e-4934", "1e-4934", 0, 7},
      {"-1e-4934", "-1e-4934", -0.0, 8},
      {"1e-99999999", "1e-99999999", 0, 11},
      {"10e-4935", "10e-4935", 0, 8},
  });
}

TEST_F(NumberText, ScalesByOneRoundedMultiplicationOrDivision) {
  // 10^4931 is the start value 10^4096 times 10^835; the scan is that power.
  const ScanResult big = scanNumber("1e4931", 0);
  ASSERT_TRUE(big.value.has_value());
  EXPECT_TRUE(sameValue(*big.value, powerOfTen(4931).value()));
  // M / 10^k with the exact power 10^20: one division, correctly rounded.
  const ScanResult small = scanNumber("3e-20", 0);
  ASSERT_TRUE(small.value.has_value());
  EXPECT_TRUE(sameValue(*small.value, Extended(3) / Extended(1e20)));
  EXPECT_TRUE(sameValue(*small.value, ext("3FBE:8DABC64B6D8CD430")));
  // Just inside the lower bound: a subnormal quotient, without a fault.
  const ScanResult tiny = scanNumber("1e-4932", 0);
  ASSERT_TRUE(tiny.value.has_value());
  EXPECT_TRUE(isSubnormal(*tiny.value));
  EXPECT_TRUE(sameValue(*tiny.value, Extended(1) / powerOfTen(4932).value()));
  EXPECT_FALSE(PendingNumericFault::peek().has_value());
}

// The digits form a 16-bit pattern read as signed: &H8000 is 32768 - 65536 = -32768 and &HFFFF is
// -1. A digit that would need a 17th bit makes the value 0 and ends the scan right after it, so
// &H100000 ends at 7 although one more digit follows. Without a radix letter the digits are octal.
TEST_F(NumberText, ScansTheRadixForm) {
  expectScans({
      {"&H1F", "&H1F", 31, 4},
      {"&h1f", "&h1f", 31, 4},
      {"&hff", "&hff", 255, 4},
      {"&17", "&17", 15, 3},
      {"&O17", "&O17", 15, 4},
      {"&o17", "&o17", 15, 4},
      {"&Q17", "&Q17", 15, 4},
      {"&q17", "&q17", 15, 4},
      {"&B101", "&B101", 5, 5},
      {"&b102", "&b102", 2, 4},
      {"blank before &H10", " &H10", 16, 5},
      {"&18", "&18", 1, 2},
      {"&H1G", "&H1G", 1, 3},
      {"&HG", "&HG", 0, 2},
      {"&H", "&H", 0, 2},
      {"lone &", "&", 0, 1},
      {"&Z is radix 8 and no digit", "&Z", 0, 1},
      {"no blank after &", "& H1", 0, 1},
      {"no sign in the radix form", "&H-1", 0, 2},
      {"+&H1", "+&H1", 0, 1},
      {"&H7FFF", "&H7FFF", 32767, 6},
      {"&H8000", "&H8000", -32768, 6},
      {"&HFFFF", "&HFFFF", -1, 6},
      {"&H10000", "&H10000", 0, 7},
      {"ends after the digit that overflows", "&H100000", 0, 7},
      {"&177777", "&177777", -1, 7},
      {"&777777", "&777777", 0, 7},
      {"16 binary ones", "&B1111111111111111", -1, 18},
      {"17 binary ones", "&B11111111111111111", 0, 19},
  });
}

TEST_F(NumberText, ScansFromAGivenPositionAndNeverEndsBeyondTheText) {
  const ScanResult middle = scanNumber("ab 12x", 2);
  EXPECT_TRUE(sameValue(middle.value.value(), 12));
  EXPECT_EQ(middle.end, 5u);
  const ScanResult beyond = scanNumber("12", 7);
  EXPECT_TRUE(sameValue(beyond.value.value(), 0));
  EXPECT_EQ(beyond.end, 2u);
  // A view that stops inside a longer buffer: the scan stops with it.
  const std::string buffer = "1234";
  const ScanResult cut = scanNumber(BytesView(buffer).substr(0, 2), 0);
  EXPECT_TRUE(sameValue(cut.value.value(), 12));
  EXPECT_EQ(cut.end, 2u);
  EXPECT_TRUE(sameValue(valueOfText(BytesView("9e9x").substr(0, 3)).value(), 9e9));
}

// These lie between the smallest accepted scale and the cut-off to zero. What counts is the power
// to divide by, not the size of the result: the 21-digit number keeps 18 digits, the three dropped
// ones turn e-4950 into e-4947, and 10^4947 is out of range although the number itself is about
// 1.2 * 10^-4930.
TEST_F(NumberText, APowerOfTenBeyondTheRangeFaultsWithSixAndDeliversNoValue) {
  struct Case {
    std::string text;
    std::size_t end;
  };
  for (const Case& c : {Case{"1e-4933", 7}, Case{"-1e-4933", 8}, Case{"10e-4934", 8}, Case{".01e-4931", 9},
                        Case{"123456789012345678901e-4950", 27}}) {
    // Without this, the fault of the case before would satisfy the check for 6 even if this case
    // recorded nothing.
    PendingNumericFault::clear();
    std::fesetround(FE_UPWARD);  // the fault sets the numeric mode afresh
    const ScanResult result = scanNumber(c.text, 0);
    EXPECT_FALSE(result.value.has_value()) << c.text;
    EXPECT_EQ(result.end, c.end) << c.text;
    EXPECT_EQ(PendingNumericFault::peek(), 6) << c.text;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST) << c.text;
  }
}

TEST_F(NumberText, TheFirstFaultWins) {
  PendingNumericFault::record(11);
  EXPECT_FALSE(valueOfText("1e-4933").has_value());
  float single = 3;
  EXPECT_FALSE(toSingle(ext("4080:BC143FA4E250EB31"), single));
  EXPECT_EQ(PendingNumericFault::peek(), 11);
}

// ---- Reading an entered line.

TEST_F(NumberText, ReadsTheNumericItemsOfAnEnteredLine) {
  struct Read {
    Extended value;
    std::size_t position;
  };
  struct Case {
    std::string line;
    std::vector<Read> reads;
  };
  const std::vector<Case> cases = {
      {"12,34", {{12, 3}, {34, 5}, {0, 5}}},
      {"  12 ,  34 ", {{12, 8}, {34, 11}}},
      {"12 34", {{12, 3}, {34, 5}}},
      {"12 , , 3", {{12, 5}, {0, 7}, {3, 8}}},
      {"", {{0, 0}}},
      {"    ", {{0, 4}}},
      {"800000", {{800000, 6}}},
      {"1e39", {{ext("4080:BC143FA4E250EB31"), 4}}},
      {"5000x", {{5000, 4}, {0, 4}}},
  };
  for (const Case& c : cases) {
    std::size_t position = 0;
    for (const Read& read : c.reads) {
      const std::optional<Extended> value = readEntryNumber(c.line, position);
      ASSERT_TRUE(value.has_value()) << c.line;
      EXPECT_TRUE(sameValue(*value, read.value)) << c.line;
      EXPECT_EQ(position, read.position) << c.line;
    }
  }
}

// The position moves past the number, the blanks and the comma to 10, so the next item can be read
// while the fault is still pending.
TEST_F(NumberText, AFaultingEntryStillMovesTheReadPosition) {
  std::size_t position = 0;
  EXPECT_FALSE(readEntryNumber("1e-4933 , 7", position).has_value());
  EXPECT_EQ(position, 10u);
  EXPECT_TRUE(sameValue(readEntryNumber("1e-4933 , 7", position).value(), 7));
  EXPECT_EQ(PendingNumericFault::peek(), 6);
}

// ---- Storing and converting.

TEST_F(NumberText, ToSingleRoundsToNearestWithTiesToEven) {
  struct Case {
    const char* label;
    Extended value;
    float single;
  };
  const std::vector<Case> cases = {
      {"799999.9", valueOfText("799999.9").value(), 799999.875f},
      {"800000.03", valueOfText("800000.03").value(), 800000.0f},
      {"800000.04", valueOfText("800000.04").value(), 800000.0625f},
      {"9e9 is a tie", valueOfText("9e9").value(), 8999999488.0f},
      {"1e-46", valueOfText("1e-46").value(), 0.0f},
      {"-0", valueOfText("-0").value(), -0.0f},
      {"2^127", kTwoTo127, 0x1p127f},
      {"largest single", FLT_MAX, FLT_MAX},
      {"just below the overflow midpoint", ext("407E:FFFFFF7FFFFFFFFF"), FLT_MAX},
      {"half the least subnormal is a tie", 0x1p-150, 0.0f},
      {"1.5 least subnormals is a tie", 0x1.8p-149, 0x1p-148f},
  };
  for (const Case& c : cases) {
    float single = 42;
    EXPECT_TRUE(toSingle(c.value, single)) << c.label;
    EXPECT_EQ(single, c.single) << c.label;
    EXPECT_EQ(std::signbit(single), std::signbit(c.single)) << c.label;
  }
  EXPECT_FALSE(PendingNumericFault::peek().has_value());

  float single = 42;
  ASSERT_TRUE(toSingle(valueOfText("1e-40").value(), single));
  EXPECT_EQ(std::fpclassify(single), FP_SUBNORMAL);
  EXPECT_EQ(single, 1e-40f);
  ASSERT_TRUE(toSingle(kTwoTo127, single));
  std::uint32_t bits = 0;
  std::memcpy(&bits, &single, sizeof bits);
  EXPECT_EQ(bits, 0x7F000000u);
}

TEST_F(NumberText, ToSingleBeyondTheRangeFaultsAndKeepsTheDestination) {
  struct Case {
    const char* label;
    Extended value;
  };
  for (const Case& c : {Case{"overflow midpoint", 0x1.ffffffp127}, Case{"negative midpoint", -0x1.ffffffp127},
                        Case{"1e39", valueOfText("1e39").value()},
                        Case{"1e4931", valueOfText("1e4931").value()}, Case{"infinity", kInfinity}}) {
    PendingNumericFault::clear();
    std::fesetround(FE_DOWNWARD);
    float single = 1234.5f;
    EXPECT_FALSE(toSingle(c.value, single)) << c.label;
    EXPECT_EQ(single, 1234.5f) << c.label;
    EXPECT_EQ(PendingNumericFault::peek(), 6) << c.label;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST) << c.label;
  }
}

TEST_F(NumberText, ToInt32RoundsTiesToEvenAndFaultsOutsideTheRange) {
  struct Case {
    const char* label;
    Extended value;
    std::optional<std::int32_t> result;
  };
  const Extended offsetHalf = static_cast<Extended>(0.5f);
  const Extended offsetOneAndHalf = static_cast<Extended>(1.5f);
  const Extended offsetFiveBillion = static_cast<Extended>(5e9f);
  const std::vector<Case> cases = {
      {"0.5 + 504", offsetHalf + 504, 504},
      {"1.5 + 504", offsetOneAndHalf + 504, 506},
      {"-2.5", -2.5, -2},
      {"3.5", 3.5, 4},
      {"below the top", ext("401D:FFFFFFFEFAE147AE"), 2147483647},
      {"bottom tie goes to the even bottom", -2147483648.5, std::numeric_limits<std::int32_t>::min()},
      {"top tie rounds out of range", 2147483647.5, std::nullopt},
      {"below the bottom", ext("C01E:80000000828F5C29"), std::nullopt},
      {"5e9 + 504", offsetFiveBillion + 504, std::nullopt},
      {"3e9", 3e9, std::nullopt},
      {"NaN", kNaN, std::nullopt},
      {"infinity", -kInfinity, std::nullopt},
  };
  for (const Case& c : cases) {
    PendingNumericFault::clear();
    std::int32_t destination = 77;
    EXPECT_EQ(toInt32(c.value, destination), c.result.has_value()) << c.label;
    EXPECT_EQ(destination, c.result.value_or(77)) << c.label;
    EXPECT_EQ(PendingNumericFault::peek(), c.result ? std::nullopt : std::optional<int>(6)) << c.label;
  }
}

TEST_F(NumberText, ToInt64RoundsTiesToEven) {
  struct Case {
    Extended value;
    std::int64_t result;
  };
  for (const Case& c : {Case{ext("3FFD:CCCCCCCCCCCCCCCD"), 0}, Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2},
                        Case{3.5, 4}, Case{-2.5, -2}, Case{799998.5, 799998}, Case{799999.875, 800000},
                        Case{16777214.5, 16777214}, Case{16777215, 16777215}})
    EXPECT_EQ(toInt64(c.value), c.result) << patternText(bitsOf(c.value));
  // Outside the 64-bit range: the integer indefinite, and no fault.
  EXPECT_EQ(toInt64(1e19), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(toInt64(kNaN), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(PendingNumericFault::peek().has_value());
}

// ---- Number text.

TEST_F(NumberText, FormatsWholeNumbersWithSignPlaceDigitsAndABlank) {
  struct Case {
    Extended value;
    const char* text;
  };
  for (const Case& c : {Case{0, " 0 "}, Case{-0.0, " 0 "}, Case{5, " 5 "}, Case{16777215, " 16777215 "},
                        Case{800000, " 800000 "}, Case{-3, "-3 "}, Case{999999999999999, " 999999999999999 "},
                        Case{-999999999999999, "-999999999999999 "}})
    EXPECT_EQ(formatNumber(c.value, Place::None), c.text) << c.text;
  // Values the system never shows still give a text of 15 significant digits.
  EXPECT_EQ(formatNumber(0.5, Place::None), " 0.5 ");
  EXPECT_EQ(formatNumber(1e15, Place::None), " 1e+15 ");
  EXPECT_EQ(formatNumber(kTwoTo127, Place::None), " 1.70141183460469e+38 ");
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(NumberText, FormatRaisesTheRecordedFaultAndLeavesItRecorded) {
  PendingNumericFault::record(6);
  try {
    formatNumber(5, Place{13});
    FAIL() << "no RuntimeError";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), 6);
    EXPECT_EQ(error.place(), Place{13});
  }
  EXPECT_EQ(PendingNumericFault::peek(), 6);
}

TEST_F(NumberText, FormatOfInfinityOrNaNRaisesSix) {
  for (const Extended value : {kInfinity, -kInfinity, kNaN}) {
    try {
      formatNumber(value, Place{19});
      FAIL() << "no RuntimeError";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.code(), 6);
      EXPECT_EQ(error.place(), Place{19});
    }
  }
  EXPECT_FALSE(PendingNumericFault::peek().has_value());
}

// ---- The numeric mode.

// The value, computed at run time: the compiler cannot fold what follows.
Extended unfolded(Extended value) {
  // The empty assembler statement claims to read and write the value in memory, so the compiler
  // must load it again and do later sums at run time, in the current numeric mode.
  asm volatile("" : "+m"(value));
  return value;
}

#if defined(__x86_64__) || defined(__i386__)
// Read directly because fegetround tells the rounding direction but not the precision control.
std::uint16_t x87ControlWord() {
  std::uint16_t word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
#endif

TEST_F(NumberText, NumericModeRoundsToNearestInExtendedPrecisionWithClearFlags) {
  // Spoils the rounding direction and the flags first, so that the checks below show the work of
  // setNumericMode and not the defaults.
  std::fesetround(FE_UPWARD);
  std::feraiseexcept(FE_OVERFLOW | FE_INEXACT);
  setNumericMode();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
#if defined(__x86_64__) || defined(__i386__)
  // Precision control 64-bit significand (bits 8-9 set), rounding to nearest.
  EXPECT_EQ(x87ControlWord() & 0x0F00, 0x0300);
#endif
  const Extended one = unfolded(Extended(1));
  // Just above 1, neighbouring extended values are 2^-63 apart, so 2^-64 is exactly half a step.
  const Extended halfUlp = unfolded(extendedFromParts<Extended>(1, -64));
  const Extended ulp = unfolded(extendedFromParts<Extended>(1, -63));
  EXPECT_EQ(bitsOf(one + halfUlp), bitsOf(one));  // a tie, to the even significand
  // With a 53-bit significand the added 2^-63 would be lost and the sum would stay at 1.
  EXPECT_EQ(bitsOf(one + ulp), (ExtendedBits{0x3FFF, 0x8000000000000001}));
  EXPECT_EQ(bitsOf(one + ulp + halfUlp),
            (ExtendedBits{0x3FFF, 0x8000000000000002}));  // a tie from odd goes up
}

}  // namespace
}  // namespace kvsave
