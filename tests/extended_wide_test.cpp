// The two-limb 128-bit integer of the software form on 32-bit targets: worked
// examples at the limb boundaries, and, where the compiler has unsigned
// __int128, random operands against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "number/extended_bits.hpp"
#include "number/wide_unsigned.hpp"

namespace kvsave {
namespace {

struct Limbs {
  std::uint64_t high;
  std::uint64_t low;
};

WideUnsigned wide(Limbs limbs) {
  return {limbs.high, limbs.low};
}

std::string text(WideUnsigned value) {
  return patternText({0, value.high()}).substr(5) + ":" + patternText({0, value.low()}).substr(5);
}

WideUnsigned apply(WideUnsigned a, char operation, WideUnsigned b) {
  switch (operation) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    default:
      return a % b;
  }
}

TEST(WideUnsigned, ArithmeticIsModulo2To128AcrossTheLimbs) {
  struct Example {
    const char* label;
    Limbs a;
    char operation;
    Limbs b;
    Limbs result;
  };
  const std::vector<Example> examples = {
      {"carry into the high limb", {0x0000000000000000, 0xFFFFFFFFFFFFFFFF}, '+', {0, 1}, {1, 0}},
      {"wraps at 2^128", {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF}, '+', {0, 2}, {0, 1}},
      {"borrow from the high limb", {1, 0}, '-', {0, 1}, {0x0000000000000000, 0xFFFFFFFFFFFFFFFF}},
      {"wraps below zero", {0, 0}, '-', {0, 1}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF}},
      {"full 64-bit product",
       {0, 0xFFFFFFFFFFFFFFFF},
       '*',
       {0, 0xFFFFFFFFFFFFFFFF},
       {0xFFFFFFFFFFFFFFFE, 0x0000000000000001}},
      {"product of the high limbs is dropped", {3, 5}, '*', {7, 11}, {0x44, 0x37}},
      {"product of two significands",
       {0, 0xC000000000000001},
       '*',
       {0, 0x8000000000000003},
       {0x6000000000000002, 0xC000000000000003}},
      {"128 by 64 bits", {0xFFFFFFFFFFFFFFFE, 0x1234}, '/', {0, 0xFFFFFFFFFFFFFFFF}, {0, 0xFFFFFFFFFFFFFFFF}},
      {"a divisor above 2^127",
       {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
       '/',
       {0x8000000000000000, 1},
       {0, 1}},
      {"dividend below the divisor", {0, 5}, '/', {0, 7}, {0, 0}},
      {"remainder, 128 by 64 bits", {0xFFFFFFFFFFFFFFFE, 0x1234}, '%', {0, 0xFFFFFFFFFFFFFFFF}, {0, 0x1233}},
      {"remainder with a divisor above 2^127",
       {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
       '%',
       {0x8000000000000000, 1},
       {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE}},
      {"remainder of a quotient word",
       {0x8000000000000000, 0},
       '%',
       {0, 0xC000000000000001},
       {0, 0x9555555555555557}},
  };
  for (const Example& e : examples)
    EXPECT_EQ(text(apply(wide(e.a), e.operation, wide(e.b))), text(wide(e.result))) << e.label;
}

TEST(WideUnsigned, ShiftsCarryBitsBetweenTheLimbsAndCompareHighLimbFirst) {
  struct Shift {
    int count;
    Limbs left;
    Limbs right;
  };
  const WideUnsigned value{0x8123456789ABCDEF, 0xFEDCBA9876543211};
  for (const Shift& s : {
           Shift{0, {0x8123456789ABCDEF, 0xFEDCBA9876543211}, {0x8123456789ABCDEF, 0xFEDCBA9876543211}},
           Shift{1, {0x02468ACF13579BDF, 0xFDB97530ECA86422}, {0x4091A2B3C4D5E6F7, 0xFF6E5D4C3B2A1908}},
           Shift{63, {0xFF6E5D4C3B2A1908, 0x8000000000000000}, {0x0000000000000001, 0x02468ACF13579BDF}},
           Shift{64, {0xFEDCBA9876543211, 0}, {0, 0x8123456789ABCDEF}},
           Shift{65, {0xFDB97530ECA86422, 0}, {0, 0x4091A2B3C4D5E6F7}},
           Shift{127, {0x8000000000000000, 0}, {0, 1}},
       }) {
    EXPECT_EQ(text(value << s.count), text(wide(s.left))) << "<< " << s.count;
    EXPECT_EQ(text(value >> s.count), text(wide(s.right))) << ">> " << s.count;
  }
  EXPECT_LT(WideUnsigned(0, ~std::uint64_t{0}), WideUnsigned(1, 0));
  EXPECT_GT(WideUnsigned(2, 0), WideUnsigned(1, ~std::uint64_t{0}));
  EXPECT_EQ(static_cast<std::uint64_t>(WideUnsigned(7, 9)), 9u);
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Native;

WideUnsigned fromNative(Native value) {
  return {static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value)};
}

// Operands of every length, so that each limb is sometimes zero, sometimes full.
Native randomOperand(std::mt19937_64& random) {
  const Native value = (Native{random()} << 64) | random();
  return value >> (random() % 128);
}

TEST(WideUnsigned, AgreesWithTheCompilersUnsigned128) {
  std::mt19937_64 random(128);
  int differences = 0;
  for (int i = 0; i < 20000; ++i) {
    const Native a = randomOperand(random);
    const Native b = randomOperand(random);
    const int shift = static_cast<int>(random() % 128);
    const WideUnsigned x = fromNative(a);
    const WideUnsigned y = fromNative(b);
    std::vector<std::pair<WideUnsigned, Native>> outcomes = {
        {x + y, a + b}, {x - y, a - b}, {x * y, a * b}, {x << shift, a << shift}, {x >> shift, a >> shift}};
    if (b != 0) outcomes.insert(outcomes.end(), {{x / y, a / b}, {x % y, a % b}});
    for (const auto& [mine, native] : outcomes)
      if (mine != fromNative(native) && ++differences <= 10)
        ADD_FAILURE() << text(x) << " and " << text(y) << " (shift " << shift << "): " << text(mine)
                      << " against " << text(fromNative(native));
    if ((x < y) != (a < b) && ++differences <= 10) ADD_FAILURE() << "order of " << text(x) << ", " << text(y);
  }
  EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
}  // namespace kvsave
