#pragma once
// Cases for comparing the two forms of Extended: each names one operation of
// the number text or of the extended arithmetic and its input, as one line of
// text; evaluating a case in a form gives its outcome as text (result pattern,
// end position, fault recorded), so that outcomes compare as strings and a
// table of them can be kept in a file.
#include <cstdint>
#include <string>
#include <vector>

namespace kvsave::extended_cases {

// operation: one of
//   scan, entry          input: a text (escaped, see escapeText)
//   single, int32, int64, whole, format, negate, magnitude
//                        input: one 80-bit pattern, "SSSS:MMMMMMMMMMMMMMMM"
//   add, sub, mul, div, compare
//                        input: two patterns and a blank between them
//   fromint64, fromuint64  input: a decimal integer
//   fromsingle, fromdouble input: the raw bits in hex (8 or 16 digits)
struct Case {
  std::string operation;
  std::string input;
};

// The random source of the cases: SplitMix64 (Steele, Lea and Flood, "Fast
// splittable pseudorandom number generators", OOPSLA 2014). Its outputs and
// every draw made from them are fixed by their definitions alone, in unsigned
// 64-bit arithmetic, so that one seed gives the same cases on every CPU, ABI
// and standard library (std distributions give no such promise).
class CaseRandom {
 public:
  explicit constexpr CaseRandom(std::uint64_t seed) : state_(seed) {}
  // The next 64 bits.
  std::uint64_t operator()();
  // The top bit of the next output.
  bool coin();
  // A whole number from low to high, both included: low + next % (high - low + 1).
  std::uint64_t between(std::uint64_t low, std::uint64_t high);
  int between(int low, int high);

 private:
  std::uint64_t state_;
};

// The edge cases: the listed texts of the number text, the bounds of every
// store, the special values in every operation.
std::vector<Case> edgeCases();

// One random case from the interesting regions: long mantissas, exponents near
// the ends of the range, halfway values of every rounding, subnormal results,
// values near 2^31, 2^63 and the single limit.
Case randomCase(CaseRandom& random);

// The cases of the golden file: the edge cases, then randomCount random cases
// from a fixed seed.
inline constexpr long kGoldenRandomCases = 6000;
std::vector<Case> goldenCases(long randomCount = kGoldenRandomCases);

// The outcome of a case in the form Value (long double on x86-64, or
// SoftExtended). Sets the numeric mode first and leaves no fault recorded.
template <class Value>
std::string evaluate(const Case& c);

// "operation<TAB>input" and back; false for a line that is no case.
std::string caseLine(const Case& c);
bool parseCaseLine(const std::string& line, Case& c);

// Text with backslash escapes for the backslash, tab, line feed, carriage
// return and every byte outside printable ASCII (\xHH), and back.
std::string escapeText(const std::string& text);
std::string unescapeText(const std::string& text);

}  // namespace kvsave::extended_cases
