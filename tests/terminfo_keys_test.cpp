// Every key string that the terminfo database holds for the terminals the key
// decoder serves, fed to the decoder whole and one byte per read: each is one
// key with no printable character, and the plain cursor, editing and function
// keys are exactly their BIOS pairs. The database is read through infocmp, as
// its text form; the program itself never reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/decoded_input.hpp"
#include "terminal/key_decoder.hpp"

namespace kvsave {

namespace {

using test::DecodedInput;
using test::decodeInReads;

// The standard output of a program run without a shell, or nothing when it
// cannot be started or fails.
std::optional<std::string> output(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}

// The families the decoder serves, matched against every name of a
// description (kitty, whose own package names it xterm-kitty; iTerm2 as iTerm2.app and iterm2). st is
// suckless st, as st and st-*, not the Atari ST's st52.
struct Family {
  const char* name;
  std::regex pattern;
};
const std::vector<Family>& families() {
  static const std::vector<Family> kFamilies = {
      {"xterm", std::regex("xterm.*")},
      {"rxvt", std::regex("rxvt.*")},
      {"linux", std::regex("linux.*")},
      {"screen", std::regex("screen.*")},
      {"tmux", std::regex("tmux.*")},
      {"vte", std::regex("vte.*")},
      {"gnome", std::regex("gnome.*")},
      {"konsole", std::regex("konsole.*")},
      {"kitty", std::regex("kitty|kitty-.*|xterm-kitty")},
      {"alacritty", std::regex("alacritty")},
      {"st", std::regex("st|st-.*")},
      {"putty", std::regex("putty.*")},
      {"mintty", std::regex("mintty.*")},
      {"iTerm", std::regex("(iTerm|iterm).*")},
      {"ms-terminal", std::regex("ms-terminal")},
  };
  return kFamilies;
}

// The names of a compiled description (term(5)): after a header of six
// 16-bit numbers, "name|alias|...|long description" ends with NUL.
std::vector<std::string> descriptionNames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header(12, '\0');
  std::string names;
  if (!in.read(header.data(), 12) || !std::getline(in, names, '\0')) return {};
  std::vector<std::string> fields;
  std::istringstream split(names);
  for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
  if (fields.size() > 1) fields.pop_back();  // the long description
  return fields;
}

struct Description {
  std::string name;       // the primary name
  std::string directory;  // where it was found, under fileName (one of its names)
  std::string fileName;
  const char* family;
};

// Every description of a served family in Debian's terminfo directories, once,
// as the first directory in the search order holds it.
std::vector<Description> servedDescriptions() {
  std::map<std::string, Description> served;
  for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::vector<std::string> names = descriptionNames(entry.path());
      if (names.empty() || names[0].find('+') != std::string::npos || served.contains(names[0]))
        continue;  // a building block, or found before
      for (const Family& family : families())
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& name) { return std::regex_match(name, family.pattern); }))
          served.try_emplace(names[0], Description{names[0], root, entry.path().filename(), family.name});
    }
  }
  std::vector<Description> descriptions;
  descriptions.reserve(served.size());
  for (const auto& entry : served) descriptions.push_back(entry.second);
  return descriptions;
}

bool isOctalEscape(const std::string& value, std::size_t backslash) {
  if (backslash + 3 >= value.size()) return false;
  for (std::size_t i = backslash + 1; i <= backslash + 3; ++i)
    if (value[i] < '0' || value[i] > '7') return false;
  return true;
}

// A string capability's value in terminfo's source form (terminfo(5),
// "String Capabilities") as the bytes it stands for.
std::string unescape(const std::string& value) {
  static const std::map<char, char> kEscapes = {
      {'E', '\x1b'}, {'e', '\x1b'}, {'n', '\n'}, {'l', '\n'},  {'r', '\r'}, {'t', '\t'}, {'b', '\b'},
      {'f', '\f'},   {'s', ' '},    {'^', '^'},  {'\\', '\\'}, {',', ','},  {':', ':'},  {'0', '\x80'}};
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '^' && i + 1 < value.size()) {
      const char next = value[++i];
      bytes.push_back(next == '?' ? '\x7f' : static_cast<char>(next & 0x1F));
    } else if (c == '\\' && isOctalEscape(value, i)) {
      bytes.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else if (c == '\\' && i + 1 < value.size()) {
      const auto e = kEscapes.find(value[++i]);
      bytes.push_back(e != kEscapes.end() ? e->second : value[i]);
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

// The string capabilities of a description: name to bytes.
std::map<std::string, std::string> stringCapabilities(const std::string& source) {
  std::map<std::string, std::string> capabilities;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '\t' || line.back() != ',') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    capabilities[line.substr(1, equals - 1)] = unescape(line.substr(equals + 1, line.size() - equals - 2));
  }
  return capabilities;
}

// The cursor, editing and function keys, plain and in their shifted and
// modified forms (the extended names of ncurses' xterm descriptions: kUP,
// kLFT5, kRIT3 ...). The keypad's ka1 to kc3 give digits in application mode
// and are left out.
const std::regex kKeyCapabilities(
    "kcuu1|kcud1|kcub1|kcuf1|khome|kend|kich1|kdch1|kpp|knp|kbs|kent|kcbt|"
    "kf([1-9]|[1-5][0-9]|6[0-3])|"
    "k(UP|DN|LFT|RIT|HOM|END|IC|DC|NXT|PRV)[2-7]?");

// The marks a terminal sends of its own: focus (kxIN, kxOUT) and paste (PS, PE).
const std::set<std::string> kMarkCapabilities = {"kxIN", "kxOUT", "PS", "PE"};

// The keys whose pair does not depend on the terminal (BIOS INT 16h codes).
const std::map<std::string, Key> kPlainKeys = {
    {"kcuu1", {0, 72}}, {"kcud1", {0, 80}}, {"kcub1", {0, 75}}, {"kcuf1", {0, 77}}, {"khome", {0, 71}},
    {"kend", {0, 79}},  {"kich1", {0, 82}}, {"kdch1", {0, 83}}, {"kpp", {0, 73}},   {"knp", {0, 81}},
    {"kbs", {8, 14}},   {"kent", {13, 28}}, {"kcbt", {0, 15}},  {"kf1", {0, 59}},   {"kf2", {0, 60}},
    {"kf3", {0, 61}},   {"kf4", {0, 62}},   {"kf5", {0, 63}},   {"kf6", {0, 64}},   {"kf7", {0, 65}},
    {"kf8", {0, 66}},   {"kf9", {0, 67}},   {"kf10", {0, 68}},  {"kf11", {0, 133}}, {"kf12", {0, 134}},
};

// Descriptions of a served family whose keyboard follows another system, so
// that some of their keys are byte for byte something else here.
const std::map<std::string, const char*> kOtherKeyboards = {
    {"putty-sco", "SCO console keys: CSI I and CSI O (PgUp, F3) are the focus marks"},
    {"xterm-sco", "SCO console keys: CSI I and CSI O (PgUp, F3) are the focus marks"},
    {"screen2", "screen 2.x's VT52 keys: ESC A to ESC Z are Alt with a letter"},
    {"xterm-vt52", "VT52 keys: ESC A to ESC Z are Alt with a letter"},
    {"screen.minitel1b", "Minitel keys: ^Y and text"},
    {"screen.minitel1b-nb", "Minitel keys: ^Y and text"},
};

// Descriptions whose keys are each one key but have no BIOS pair here: Sun's
// and HP's function key layouts, and X11R5's xterm (CSI U, V and Y for PgDn,
// PgUp and End; its kf12 is its kcuu1).
const std::set<std::string> kOwnLayouts = {"xterm-sun", "xterms-sun", "xterm-hp", "xtermm", "xtermc"};

// What is wrong with the keys a capability's bytes gave, or nothing. exact:
// the plain keys must give their BIOS pairs and the modified ones a scan code.
// A key that is one control byte is that control key by design (DEL is
// Backspace also where kdch1 sends it).
std::optional<std::string> fault(const std::string& name, const std::string& bytes,
                                 const DecodedInput& decoded, bool exact) {
  if (kMarkCapabilities.contains(name))
    return decoded.keys.empty() ? std::nullopt : std::optional<std::string>("a mark gave keys");
  if (decoded.keys.size() != 1 || !decoded.answers.empty() || decoded.pending != 0)
    return "not exactly one key";
  const Key key = decoded.keys[0];
  if (key.character >= 0x20 && key.character != 0x7F) return "a printable character";
  if (!exact || bytes.size() == 1) return std::nullopt;
  const auto plain = kPlainKeys.find(name);
  if (plain != kPlainKeys.end() && key != plain->second) return "not its BIOS pair";
  if (plain == kPlainKeys.end() && key.scan == 0) return "no scan code";
  return std::nullopt;
}

struct Figures {
  std::size_t descriptions = 0;
  std::size_t capabilities = 0;
  std::size_t exact = 0;  // of them, checked for their BIOS pair or scan code
  std::set<std::string> families;
  std::vector<std::string> faults;
};

// The fault of one capability's bytes: whole, one byte per read, and with a
// typed key after them.
std::optional<std::string> capabilityFault(const std::string& name, const std::string& bytes, bool exact) {
  const DecodedInput whole = decodeInReads(bytes, 0);
  if (auto problem = fault(name, bytes, whole, exact)) {
    std::ostringstream line;
    line << *problem << " (" << whole.keys.size() << " keys";
    for (const Key& key : whole.keys) line << " " << key;
    return line.str() + ")";
  }
  if (decodeInReads(bytes, 1).keys != whole.keys) return "other keys one byte per read";
  if (decodeInReads(bytes + "5", 0).keys.size() != whole.keys.size() + 1) return "swallows a typed key";
  return std::nullopt;
}

void checkDescription(const Description& description, Figures& figures) {
  const std::string& name = description.name;
  if (kOtherKeyboards.contains(name)) return;
  // From the directory it was found in, not from a ~/.terminfo of the same name.
  const auto source = output({"infocmp", "-1", "-x", "-A", description.directory, description.fileName});
  ASSERT_TRUE(source) << "infocmp " << name;
  ++figures.descriptions;
  figures.families.insert(description.family);
  const bool exact = !kOwnLayouts.contains(name);
  for (const auto& [capability, bytes] : stringCapabilities(*source)) {
    if (!std::regex_match(capability, kKeyCapabilities) && !kMarkCapabilities.contains(capability)) continue;
    ++figures.capabilities;
    if (exact) ++figures.exact;
    if (const auto problem = capabilityFault(capability, bytes, exact))
      figures.faults.push_back(
          std::string(name).append(" ").append(capability).append(": ").append(*problem));
  }
}

TEST(TerminfoKeys, EveryKeyOfTheServedTerminalsIsOneKey) {
  const std::vector<Description> descriptions = servedDescriptions();
  const auto kitty = std::find_if(descriptions.begin(), descriptions.end(),
                                  [](const Description& d) { return std::string(d.family) == "kitty"; });
  if (kitty == descriptions.end())
    GTEST_SKIP() << "needs the terminfo database of ncurses-term (scripts/deps.sh test installs it)";
  const std::vector<std::string> version{"infocmp", "-V"};
  if (!output(version)) GTEST_SKIP() << "needs infocmp (ncurses-bin)";
  Figures figures;
  for (const Description& description : descriptions) checkDescription(description, figures);
  std::cout << figures.descriptions << " descriptions of " << figures.families.size() << " families ("
            << kOtherKeyboards.size() << " with another system's keyboard left out), " << figures.capabilities
            << " key capabilities, " << figures.exact
            << " of them checked for their BIOS pair or scan code\n";
  std::ostringstream faults;
  for (const std::string& f : figures.faults) faults << f << "\n";
  EXPECT_TRUE(figures.faults.empty()) << figures.faults.size() << " faults:\n" << faults.str();
}

}  // namespace
}  // namespace kvsave
