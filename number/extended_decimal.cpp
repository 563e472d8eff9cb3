#include "number/extended_decimal.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kvsave {

namespace {

constexpr int kExponentBias = 16383;
constexpr int kExponentMask = 0x7FFF;

// A finite value's magnitude as significand * 2^exponent (significand may be 0).
struct Parts {
  std::uint64_t significand;
  int exponent;
};

Parts partsOf(ExtendedBits bits) {
  const int field = bits.signExponent & kExponentMask;
  return {bits.significand, (field == 0 ? 1 : field) - kExponentBias - 63};
}

// An unsigned big integer in base 10^9, least significant limb first.
class Decimal {
 public:
  explicit Decimal(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }

  // Times factor, which is below 2^32.
  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
  }
  // Times base^count, in steps of at most step factors at a time.
  void multiplyByPower(std::uint32_t base, int count, int step) {
    std::uint32_t stepFactor = 1;
    for (int i = 0; i < step; ++i) stepFactor *= base;
    for (; count >= step; count -= step) multiply(stepFactor);
    std::uint32_t rest = 1;
    for (; count > 0; --count) rest *= base;
    multiply(rest);
  }

  std::string digits() const {
    std::string text = std::to_string(limbs_.back());
    char limb[16];
    for (auto it = limbs_.rbegin() + 1; it != limbs_.rend(); ++it) {
      std::snprintf(limb, sizeof limb, "%09u", static_cast<unsigned>(*it));
      text += limb;
    }
    return text;
  }

 private:
  static constexpr std::uint64_t kBase = 1'000'000'000;
  std::vector<std::uint32_t> limbs_;
};

// The exact decimal digits of significand * 2^exponent (not zero) and the
// decimal exponent of the first digit.
struct ExactDecimal {
  std::string digits;
  int exponent;
};

ExactDecimal exactDecimal(Parts parts) {
  Decimal number(parts.significand);
  int shift = 0;
  if (parts.exponent >= 0) {
    number.multiplyByPower(2, parts.exponent, 31);
  } else {
    // significand / 2^k = significand * 5^k / 10^k
    number.multiplyByPower(5, -parts.exponent, 13);
    shift = parts.exponent;
  }
  std::string digits = number.digits();
  const int exponent = static_cast<int>(digits.size()) - 1 + shift;
  return {std::move(digits), exponent};
}

// Rounds to count significant digits, exact halves to even; may carry into a
// new first digit (then the exponent grows by one).
void roundDigits(ExactDecimal& decimal, std::size_t count) {
  std::string& digits = decimal.digits;
  if (digits.size() <= count) return;
  const char next = digits[count];
  const bool restNonzero = digits.find_first_not_of('0', count + 1) != std::string::npos;
  const bool up = next > '5' || (next == '5' && (restNonzero || (digits[count - 1] - '0') % 2 == 1));
  digits.resize(count);
  if (!up) return;
  std::size_t i = count;
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
    digits.pop_back();
    ++decimal.exponent;
  } else {
    ++digits[i - 1];
  }
}

void dropTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

std::optional<std::uint64_t> wholeNumberBelow(ExtendedBits bits, std::uint64_t limit) {
  const int field = bits.signExponent & kExponentMask;
  if (field == kExponentMask) return std::nullopt;
  if (bits.significand == 0) return limit > 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  if ((bits.signExponent & 0x8000) != 0) return std::nullopt;
  const Parts parts = partsOf(bits);
  if (parts.exponent >= 0) {
    const bool tooWide =
        parts.exponent >= 64 || (parts.exponent > 0 && (bits.significand >> (64 - parts.exponent)) != 0);
    if (tooWide) return std::nullopt;
    const std::uint64_t whole = bits.significand << parts.exponent;
    return whole < limit ? std::optional<std::uint64_t>(whole) : std::nullopt;
  }
  if (parts.exponent <= -64) return std::nullopt;  // below 1 and not zero
  const int fractionBits = -parts.exponent;
  if ((bits.significand & ((std::uint64_t{1} << fractionBits) - 1)) != 0) return std::nullopt;
  const std::uint64_t whole = bits.significand >> fractionBits;
  return whole < limit ? std::optional<std::uint64_t>(whole) : std::nullopt;
}

std::string decimalText(ExtendedBits bits, int precision) {
  const bool negative = (bits.signExponent & 0x8000) != 0;
  std::string text = negative ? "-" : "";
  const Parts parts = partsOf(bits);
  if (parts.significand == 0) return text + "0";
  ExactDecimal decimal = exactDecimal(parts);
  roundDigits(decimal, static_cast<std::size_t>(precision));
  std::string digits = decimal.digits;
  digits.resize(std::max(digits.size(), static_cast<std::size_t>(precision)), '0');
  const int exponent = decimal.exponent;
  if (exponent >= -4 && exponent < precision) {
    // Fixed notation with precision - 1 - exponent digits after the point.
    std::string whole;
    std::string fraction;
    if (exponent >= 0) {
      whole = digits.substr(0, static_cast<std::size_t>(exponent) + 1);
      fraction = digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
      whole = "0";
      fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
      fraction.resize(static_cast<std::size_t>(precision - 1 - exponent));
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += whole;
    if (!fraction.empty()) text += "." + fraction;
    return text;
  }
  dropTrailingZeros(digits);
  text += digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  return text + exponentText;
}

}  // namespace kvsave
