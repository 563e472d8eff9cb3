// make_savegame: writes a synthetic Kelvaris savegame for demos and tests.
// The bytes are made up: deterministic pseudo-random filler, the description
// at 0 and the three amounts at the level's field positions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "savegame/layout.hpp"
#include "support/bytes.hpp"
#include "support/cp437.hpp"

namespace {

using kvsave::Bytes;
using kvsave::ResourceKind;

// Goes to stdout for --help and to stderr after a complaint. The literal is split after \x9C
// because a hex escape takes every hex digit that follows, so the b and e of the next word would
// otherwise join the escape.
constexpr const char* kUsage =
    "Usage: make_savegame OUT [options]\n"
    "Writes a synthetic savegame to OUT (created or replaced).\n"
    "\n"
    "  --size N             file length in bytes; K, M, G suffixes count KiB, MiB, GiB\n"
    "                       (default 2048)\n"
    "  --description TEXT   the description, UTF-8, stored as code page 437 and padded\n"
    "                       with blanks to 20 bytes (default \"\xC3\x9C"
    "berfall bei K\xC3\xB6ln\")\n"
    "  --description-hex H  the description's bytes exactly, as hexadecimal pairs\n"
    "                       (any length, not padded)\n"
    "  --offset O           level offset added to the field positions: 0 for levels 1\n"
    "                       to 7, 20 from level 8 on (default 0)\n"
    "  --gold N             gold amount, 0 to 16777215 (default 12000)\n"
    "  --lumber N           lumber amount (default 4500)\n"
    "  --oil N              oil amount (default 800)\n"
    "  --fill-seed S        seed of the filler bytes (default 1)\n"
    "  --sparse             no filler: the file is a hole apart from the description\n"
    "                       and the amounts, so even --size 4G costs nothing\n"
    "  --help               this text\n"
    "\n"
    "Fields that end beyond --size are cut at the end of the file, so a short size\n"
    "makes a savegame whose amounts are cut short.\n"
    "\n"
    "Example: make_savegame save2.sav --offset 20 --gold 5000 --description \"Mission 8\"\n";

// The defaults here are repeated in the usage text, so change both together. An empty out means
// that no output file has been named yet; parseArguments relies on that.
struct Options {
  std::string out;
  std::uint64_t size = 2048;
  // Held already converted to code page 437 and not yet padded: 17 bytes here, which writeFields
  // fills up to 20.
  Bytes description = kvsave::cp437::fromUtf8(
      "\xC3\x9C"
      "berfall bei K\xC3\xB6ln");
  bool padDescription = true;
  std::int64_t offset = 0;
  std::uint32_t gold = 12000;
  std::uint32_t lumber = 4500;
  std::uint32_t oil = 800;
  std::uint64_t seed = 1;
  bool sparse = false;
};

// The largest value that fits the three bytes amountBytes produces.
constexpr std::uint32_t kLargestAmount = 0xFFFFFF;

// The whole text must be one decimal number in the range of Number. Empty text, blanks, a leading
// plus, trailing characters ("12x") and overflow all give nullopt, as does a minus sign when
// Number is unsigned.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Example: "4G" gives unit 2^30 and count 4, hence 4294967296. A suffix alone, such as "K", leaves
// empty text and is refused.
std::optional<std::uint64_t> parseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        unit = 1ull << 10;
        break;
      case 'M':
        unit = 1ull << 20;
        break;
      case 'G':
        unit = 1ull << 30;
        break;
    }
    // Without a known suffix the last character stays, so a digit is kept and a lower-case "k"
    // makes parseNumber fail.
    if (unit != 1) text.remove_suffix(1);
  }
  std::optional<std::uint64_t> count = parseNumber<std::uint64_t>(text);
  // Sizes end at 2^40 bytes. Dividing the limit by the unit checks this before the multiplication,
  // which therefore cannot overflow.
  if (!count || *count > (1ull << 40) / unit) return std::nullopt;
  return *count * unit;
}

// Empty text is accepted and gives no bytes; an odd number of digits is refused.
std::optional<Bytes> parseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // The end check catches pairs of which only the first character is a digit: "4g" parses as 4
    // but stops one character early.
    if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

std::optional<std::uint32_t> parseAmount(std::string_view text) {
  std::optional<std::uint32_t> amount = parseNumber<std::uint32_t>(text);
  if (!amount || *amount > kLargestAmount) return std::nullopt;
  return amount;
}

// A usage error: the complaint and the usage text on stderr.
bool complain(const std::string& message) {
  // The constant false lets takeOption return the complaint directly as its own result.
  std::fprintf(stderr, "make_savegame: %s\n%s", message.c_str(), kUsage);
  return false;
}

// Takes one option with its value; false on a bad option or value.
bool takeOption(Options& options, std::string_view name, std::string_view value) {
  auto bad = [&] { return complain("bad value for " + std::string(name) + ": " + std::string(value)); };
  if (name == "--size") {
    auto size = parseSize(value);
    if (!size) return bad();
    options.size = *size;
  } else if (name == "--description") {
    options.description = kvsave::cp437::fromUtf8(value);
    // The length is measured after conversion, so an umlaut counts as one byte although it takes
    // two in UTF-8.
    if (options.description.size() > kvsave::kDescriptionLength) return bad();
    options.padDescription = true;
  } else if (name == "--description-hex") {
    auto bytes = parseHex(value);
    if (!bytes) return bad();
    options.description = *bytes;
    // Both description options set the bytes and this flag together, so whichever comes last on
    // the command line wins completely.
    options.padDescription = false;
  } else if (name == "--offset") {
    auto offset = parseNumber<std::int64_t>(value);
    if (!offset || *offset < -440 || *offset > (1ll << 40)) return bad();
    options.offset = *offset;
  } else if (name == "--gold" || name == "--lumber" || name == "--oil") {
    auto amount = parseAmount(value);
    if (!amount) return bad();
    (name == "--gold" ? options.gold : name == "--lumber" ? options.lumber : options.oil) = *amount;
  } else if (name == "--fill-seed") {
    auto seed = parseNumber<std::uint64_t>(value);
    if (!seed) return bad();
    options.seed = *seed;
  } else {
    return complain("unknown option " + std::string(name));
  }
  return true;
}

int usageError(const std::string& message) {
  complain(message);
  return 2;
}

// 0: made options; 1: --help was asked; 2: a usage error (complained about).
int parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Help is recognised only when the loop reaches it: an earlier usage error returns first, and
    // after an option that takes a value, "--help" is consumed as that value.
    if (argument == "--help" || argument == "-h") return 1;
    if (argument == "--sparse") {
      options.sparse = true;
    } else if (argument.starts_with("--")) {
      if (i + 1 >= argc) return usageError("missing value for " + std::string(argument));
      // The increment skips the value, so the loop does not read it as an argument of its own.
      if (!takeOption(options, argument, argv[++i])) return 2;
    } else if (options.out.empty()) {
      options.out = argument;
    } else {
      return usageError("more than one output file");
    }
  }
  if (options.out.empty()) return usageError("no output file");
  return 0;
}

// splitmix64: a small, well-mixed and fully deterministic sequence.
struct Filler {
  std::uint64_t state;
  // The addition wraps modulo 2^64 by design. The state is the only input, so equal seeds give
  // equal files.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Savegame-like bytes: mostly zeros, some small counters, some anything.
  char byte() {
    // One draw serves for both decisions: the low three bits choose the kind of byte, and the
    // value comes from bit 8 upwards, so it does not depend on the choice. For r = 0x1234 the
    // remainder is 4 and the byte is 0x12 % 16 = 2.
    std::uint64_t r = next();
    switch (r % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        return 0;
      case 4:
      case 5:
        return static_cast<char>((r >> 8) % 16);
      default:
        return static_cast<char>(r >> 8);
    }
  }
};

// pwrite may store only part of the bytes, so the loop advances view and position by what was
// written and tries again. A call interrupted by a signal is repeated; a result of zero counts as
// failure, since retrying it could loop forever.
bool writeAll(int fd, std::uint64_t position, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One Filler runs through all chunks, so with the same seed a shorter file's filler is a prefix of
// a longer one's. A size of 100000 is written as 65536 and then 34464 bytes.
bool writeFiller(int fd, const Options& options) {
  Filler filler{options.seed};
  std::vector<char> chunk(1 << 16);
  for (std::uint64_t done = 0; done < options.size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), options.size - done));
    for (std::size_t i = 0; i < n; ++i) chunk[i] = filler.byte();
    if (!writeAll(fd, done, std::string_view(chunk.data(), n))) return false;
    done += n;
  }
  return true;
}

// Writes bytes at position, cut at the end of the file.
bool writeField(int fd, const Options& options, std::uint64_t position, std::string_view bytes) {
  // This must precede the subtraction below, which would wrap for a position past the end. With
  // size 2048, an amount at 2046 keeps its first two bytes.
  if (position >= options.size) return true;
  return writeAll(fd, position, bytes.substr(0, static_cast<std::size_t>(options.size - position)));
}

// Lowest byte first: 12000 is 0x2EE0 and becomes E0 2E 00.
Bytes amountBytes(std::uint32_t amount) {
  return {static_cast<char>(amount & 0xFF), static_cast<char>((amount >> 8) & 0xFF),
          static_cast<char>((amount >> 16) & 0xFF)};
}

// The amounts follow the description, so where a long --description-hex reaches into their
// positions, the amounts win.
bool writeFields(int fd, const Options& options) {
  Bytes description = options.description;
  // This only ever lengthens: takeOption refuses a padded description that is over the limit.
  if (options.padDescription) description.resize(kvsave::kDescriptionLength, ' ');
  if (!writeField(fd, options, kvsave::kDescriptionPosition, description)) return false;
  const std::pair<ResourceKind, std::uint32_t> amounts[] = {{ResourceKind::Gold, options.gold},
                                                            {ResourceKind::Lumber, options.lumber},
                                                            {ResourceKind::Oil, options.oil}};
  for (const auto& [kind, amount] : amounts) {
    // A negative sum turns into a huge unsigned position, which writeField skips as lying beyond
    // the end.
    auto position = static_cast<std::uint64_t>(kvsave::fieldBase(kind) + options.offset);
    if (!writeField(fd, options, position, amountBytes(amount))) return false;
  }
  return true;
}

bool ioFailure(const std::string& what, int error) {
  std::fprintf(stderr, "make_savegame: %s: %s\n", what.c_str(), std::strerror(error));
  return false;
}

// An existing file is emptied on opening. The fields come after the filler, which covers the whole
// length and would otherwise overwrite them; with --sparse, ftruncate sets the length and the
// untouched parts read as zeros.
bool makeSavegame(const Options& options) {
  int fd = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ioFailure("cannot create " + options.out, errno);
  bool made =
      (options.sparse ? ::ftruncate(fd, static_cast<off_t>(options.size)) == 0 : writeFiller(fd, options)) &&
      writeFields(fd, options);
  // Saved at once, because close may change errno.
  int error = errno;
  // The file is closed on either outcome, and a close error is reported only if nothing failed
  // before it, so the first cause is the one shown.
  if (::close(fd) != 0 && made) {
    made = false;
    error = errno;
  }
  if (!made) return ioFailure("cannot write " + options.out, error);
  return true;
}

}  // namespace

// Exit status 0 means written or help shown, 1 a failure while creating or writing the file, 2 a
// usage error, whose message parseArguments has already caused to be printed.
int main(int argc, char** argv) {
  Options options;
  switch (parseArguments(argc, argv, options)) {
    case 0:
      return makeSavegame(options) ? 0 : 1;
    case 1:
      std::fputs(kUsage, stdout);
      return 0;
  }
  return 2;
}
