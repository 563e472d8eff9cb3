// Writes the golden file of the extended arithmetic: every edge case and a
// fixed series of random cases, each with its outcome in the x87 form. Made on
// x86-64; the builds for other CPUs check their software form against it.
//   make_extended_golden FILE
#include <fstream>
#include <iostream>

#include "number/extended.hpp"
#include "tools/extended_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_extended_golden FILE\n";
    return 2;
  }
#if KVSAVE_HAS_X87_LONG_DOUBLE
  namespace cases = kvsave::extended_cases;
  std::ofstream out(argv[1], std::ios::binary);
  out << "# The outcomes of the x87 form: operation, input, outcome. Written by make_extended_golden.\n";
  for (const cases::Case& c : cases::goldenCases())
    out << cases::caseLine(c) << '\t' << cases::evaluate<long double>(c) << '\n';
  out.close();
  if (!out) {
    std::cerr << "make_extended_golden: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
#else
  std::cerr << "make_extended_golden: needs the x87 long double (x86-64), not to write " << argv[1] << "\n";
  return 1;
#endif
}
