// The program's start as a user meets it in a terminal: the help text, the
// not-a-savegame message, the name check that lets the editor start, the
// refusal without a terminal, and the terminal put back in order at every end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/places.hpp"
#include "harness/pty_session.hpp"
#include "harness/scratch_dir.hpp"
#include "harness/test_paths.hpp"
#include "support/cp437.hpp"

namespace kvsave::test {
namespace {

// The texts as the program holds them, in code page 437.
const std::vector<Bytes> kHelpText = {
    "Kelvaris  Savedgame-Editor V1.1 Error:",
    "",
    "Syntax: KVSAVE x y",
    "",
    "               x = Offset (eine 3 stellige Zahl)",
    "                   Offset f\x81r Level 1-7 ist 000 ab Level 8 ist er 020",
    "                   Sollte sich die Position f\x81r Gold/Holz/\x99l in einem der",
    "                   sp\x84teren Level nocheinmal \x84ndern, dann spielt einfach mit",
    "                   dem Offset-Wert so lange herum, bis die Ist-Werte f\x81r Gold/",
    "                   Holz/\x99l angezeigt werden.",
    "",
    "               y = Name des Savedgame",
    "",
    " Bsp.: KVSAVE 000 save2.sav",
};

const std::vector<Bytes> kNotASavegameText = {
    "Kelvaris  Savedgame-Editor V1.1 Error:",
    "Dies ist kein KELVARIS - Spielstand.",
};

constexpr BytesView kTitleStart = "   Kelvaris    Savedgame - Editor V1.1";
constexpr BytesView kGoldPrompt = "Wieviel Gold ? (0-800000)";

// Earlier output of the shell in colours of its own: the program's clear has
// to replace all of it.
const std::string kShellScreen =
    "\x1b[1;33;44m$ ls\r\nsave2.sav  notes.txt\r\n\x1b[0;35m$ \x1b[7mkvsave\x1b[0m\r\n\r\n\x1b[42m"
    "                                                                                "
    "\x1b[0m\x1b[20;70Hleft over";

std::string glyphs(BytesView cp437Text) {
  return cp437::toUtf8Glyphs(cp437Text);
}

// A synthetic savegame: a description, then every other byte a pattern, and
// the amounts 1500 (gold, at 504), 250 (lumber, at 440), 70000 (oil, at 568).
std::string fallbackSavegame() {
  std::string bytes(1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  bytes.replace(0, 20, std::string("Testspiel Level 3   "));
  bytes.replace(504, 3, std::string("\xdc\x05\x00", 3));
  bytes.replace(440, 3, std::string("\xfa\x00\x00", 3));
  bytes.replace(568, 3, std::string("\x70\x11\x01", 3));
  return bytes;
}

// The savegame of the generator when it makes one, else the synthetic one.
std::string writeSavegame(const ScratchDir& dir, const std::string& name) {
  std::filesystem::path file = dir / name;
  if (runToCompletion(makeSavegameBinary(), {file.string()}) != 0 || !dir.readFile(name) ||
      dir.readFile(name)->size() < 600) {
    dir.writeFile(name, fallbackSavegame());
  }
  return *dir.readFile(name);
}

std::string lastSgr(const std::string& output) {
  std::string last = "(none)";
  for (const CsiSequence& s : csiSequences(output)) {
    if (s.final == 'm' && s.intermediates.empty()) last = s.parameters;
  }
  return last;
}

// The last cursor-visibility change: "h" shown, "l" hidden, "" none.
std::string lastCursorVisibility(const std::string& output) {
  std::string last;
  for (const CsiSequence& s : csiSequences(output)) {
    if (s.parameters == "?25" && (s.final == 'h' || s.final == 'l')) last = s.final;
  }
  return last;
}

// What every end leaves behind in the terminal: attributes reset, the cursor
// shown, its shape untouched, and the normal screen (so the text stays).
void expectTerminalLeftInOrder(const PtySession& session) {
  const std::string& output = session.output();
  EXPECT_TRUE(lastSgr(output) == "0" || lastSgr(output) == "") << "last SGR: " << lastSgr(output);
  EXPECT_EQ(lastCursorVisibility(output), "h");
  EXPECT_TRUE(session.cursorVisible()) << session.dump();
  EXPECT_FALSE(session.altScreen());
  for (const CsiSequence& s : csiSequences(output)) {
    EXPECT_FALSE(s.final == 'q' && s.intermediates == " ")
        << "cursor shape set (DECSCUSR) at byte " << s.offset;
    bool altScreen = s.parameters == "?1049" || s.parameters == "?1047" || s.parameters == "?47";
    EXPECT_FALSE(altScreen && (s.final == 'h' || s.final == 'l')) << "alternate screen at byte " << s.offset;
  }
}

void expectSameTermios(const PtySession& session) {
  ASSERT_TRUE(session.termiosAtEnd()) << "the slave's termios could not be read after the end";
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), *session.termiosAtEnd()), "");
}

// The screen holds lines from the top left and nothing else, every cell in
// light grey on black (set, not the terminal's defaults); the cursor stands
// at the start of the row below the last line.
void expectTextScreen(const PtySession& session, const std::vector<Bytes>& lines) {
  std::vector<std::string> wanted;
  std::vector<std::string> shown;
  for (int row = 1; row <= session.rows(); ++row) {
    Bytes line = row <= static_cast<int>(lines.size()) ? lines[row - 1] : "";
    line.resize(static_cast<std::size_t>(session.columns()), ' ');
    wanted.push_back(glyphs(line));
    shown.push_back(session.rowText(row, Trailing::Keep));
  }
  EXPECT_EQ(shown, wanted) << session.dump();
  for (int row = 1; row <= session.rows(); ++row) {
    for (int column = 1; column <= session.columns(); ++column) {
      Cell cell = session.cell(row, column);
      if (cell.foreground != 7 || cell.background != 0 || cell.bold || cell.blink) {
        ADD_FAILURE() << "row " << row << ", column " << column << ": " << cell.colourSource
                      << (cell.bold ? ", bold" : "") << (cell.blink ? ", blink" : "") << "\n"
                      << session.dumpColours();
        return;
      }
    }
  }
  EXPECT_EQ(session.cursorRow(), static_cast<int>(lines.size()) + 1);
  EXPECT_EQ(session.cursorColumn(), 1);
}

// --- help text and not-a-savegame message ----------------------------------

enum class Entry { File, Directory, Fifo };

struct DirEntry {
  std::string name;
  Entry kind;
};

struct TextCase {
  const char* name;
  std::vector<std::string> args;  // joined by one blank each into the tail
  std::vector<DirEntry> entries;  // in the working directory
  const std::vector<Bytes>* text;
  int exitCode;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs kvsave in dir/work; the directory above holds a save2.sav too, so
// that "../save2.sav" names an existing file.
struct TextRun {
  ScratchDir dir;
  std::string savegame;
  std::unique_ptr<PtySession> session;

  TextRun(const std::vector<std::string>& args, const std::vector<DirEntry>& entries) {
    savegame = writeSavegame(dir, "save2.sav");
    dir.makeDirectory("work");
    for (const DirEntry& e : entries) {
      std::string name = "work/" + e.name;
      if (e.kind == Entry::File) writeSavegame(dir, name);
      if (e.kind == Entry::Directory) dir.makeDirectory(name);
      if (e.kind == Entry::Fifo) dir.makeFifo(name);
    }
    SessionOptions options;
    options.args = args;
    options.workingDirectory = dir / "work";
    options.screenBefore = kShellScreen;
    session = std::make_unique<PtySession>(options);
  }
};

class TextEndTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEndTest, PrintsTheTextOnTheClearedScreenAndEnds) {
  const TextCase& c = GetParam();
  TextRun run(c.args, c.entries);
  PtySession& session = *run.session;
  ASSERT_TRUE(session.start());
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == c.exitCode) << status.describe() << "\n" << session.dump();
  expectTextScreen(session, *c.text);
  expectTerminalLeftInOrder(session);
  expectSameTermios(session);
  // One English line on standard error after the message, none after the help text.
  const std::string& line = session.stderrText();
  if (c.text == &kHelpText) {
    EXPECT_EQ(line, "");
  } else {
    EXPECT_TRUE(line.starts_with("kvsave: ") && line.find('\n') == line.size() - 1) << line;
  }
  // Nothing was written: the savegames keep their bytes, nothing was added.
  EXPECT_EQ(run.dir.readFile("save2.sav"), run.savegame);
  std::vector<std::string> names;
  for (const DirEntry& e : c.entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(run.dir.entries("work"), names);
  for (const DirEntry& e : c.entries) {
    if (e.kind == Entry::File) {
      EXPECT_EQ(run.dir.readFile("work/" + e.name), run.savegame) << e.name;
    }
  }
}

const std::vector<DirEntry> kSave = {{"save2.sav", Entry::File}};

INSTANTIATE_TEST_SUITE_P(
    Help, TextEndTest,
    ::testing::Values(TextCase{"no_tail", {}, kSave, &kHelpText, 0},
                      TextCase{"blanks_only", {"   ", ""}, kSave, &kHelpText, 0},
                      TextCase{"offset_only", {"000"}, kSave, &kHelpText, 0},
                      TextCase{"help_word_alone", {"/?"}, kSave, &kHelpText, 0},
                      TextCase{"four_characters", {"000", ""}, kSave, &kHelpText, 0},
                      TextCase{"question_mark", {"000", "/?"}, kSave, &kHelpText, 0},
                      TextCase{"small_h", {"000", "/h"}, kSave, &kHelpText, 0},
                      TextCase{"capital_h", {"000", "/H"}, kSave, &kHelpText, 0},
                      TextCase{"small_help", {"000", "/help"}, kSave, &kHelpText, 0},
                      TextCase{"capital_help", {"000", "/HELP"}, kSave, &kHelpText, 0},
                      TextCase{"title_case_help", {"000", "/Help"}, kSave, &kHelpText, 0},
                      TextCase{"mixed_case_help", {"000", "/hElP"}, kSave, &kHelpText, 0}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NotASavegame, TextEndTest,
    ::testing::Values(
        TextCase{"other_switch", {"000", "/x"}, kSave, &kNotASavegameText, 1},
        TextCase{"longer_help_word", {"000", "/hilfe"}, kSave, &kNotASavegameText, 1},
        // "20 save2.sav": the name part starts at the fifth character, AVE2.SAV.
        TextCase{"two_digit_offset", {"20", "save2.sav"}, kSave, &kNotASavegameText, 1},
        TextCase{"two_blanks", {"000", "", "save2.sav"}, kSave, &kNotASavegameText, 1},
        TextCase{"trailing_blank", {"000", "save2.sav", ""}, kSave, &kNotASavegameText, 1},
        TextCase{"missing_file", {"000", "save3.sav"}, kSave, &kNotASavegameText, 1},
        TextCase{"parent_directory", {"000", "../save2.sav"}, kSave, &kNotASavegameText, 1},
        TextCase{"dos_parent_directory", {"000", "..\\save2.sav"}, kSave, &kNotASavegameText, 1},
        // Files of these very names exist: a drive, a wildcard or a directory
        // in the name never passes.
        TextCase{"drive",
                 {"000", "c:save2.sav"},
                 {{"save2.sav", Entry::File}, {"c:save2.sav", Entry::File}},
                 &kNotASavegameText,
                 1},
        TextCase{"wildcard",
                 {"000", "*.sav"},
                 {{"save2.sav", Entry::File}, {"*.sav", Entry::File}},
                 &kNotASavegameText,
                 1},
        TextCase{"drive_alone",
                 {"000", "c:"},
                 {{"save2.sav", Entry::File}, {"c:", Entry::File}},
                 &kNotASavegameText,
                 1},
        TextCase{"root_directory",
                 {"000", "\\"},
                 {{"save2.sav", Entry::File}, {"\\", Entry::File}},
                 &kNotASavegameText,
                 1},
        TextCase{"directory", {"000", "save2.sav"}, {{"save2.sav", Entry::Directory}}, &kNotASavegameText, 1},
        TextCase{"hidden_file", {"000", ".save2.sav"}, {{".save2.sav", Entry::File}}, &kNotASavegameText, 1},
        TextCase{"fifo", {"000", "save2.sav"}, {{"save2.sav", Entry::Fifo}}, &kNotASavegameText, 1},
        // 128 characters: refused whole, never cut to 127 to name the file
        // of its first 123 name characters.
        TextCase{"tail_of_128_characters",
                 {"000", std::string(123, 'a') + "b"},
                 {{std::string(123, 'a'), Entry::File}, {std::string(123, 'a') + "b", Entry::File}},
                 &kNotASavegameText,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the name check lets the editor start ----------------------------------

struct EditCase {
  const char* name;
  std::vector<std::string> args;
  std::string fileName;  // as stored on disk
};

void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.name;
}

class EditorStartTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditorStartTest, StartsTheEditorAndEndsUnchangedAfterThreeEmptyEntries) {
  const EditCase& c = GetParam();
  ScratchDir dir;
  std::string savegame = writeSavegame(dir, c.fileName);
  SessionOptions options;
  options.args = c.args;
  options.workingDirectory = dir.path();
  options.screenBefore = kShellScreen;
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(8, 2, glyphs(kGoldPrompt)));
  EXPECT_EQ(session.textAt(1, 1, static_cast<int>(kTitleStart.size())), glyphs(kTitleStart));
  for (int column = 1; column <= 78; ++column) {
    Cell cell = session.cell(1, column);
    ASSERT_TRUE(cell.foreground == 0 && cell.background == 7)
        << "title bar, column " << column << ": " << cell.colourSource << "\n"
        << session.dumpColours();
  }
  ASSERT_TRUE(session.type("\r\r\r"));
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  expectTextScreen(session, {});
  expectTerminalLeftInOrder(session);
  expectSameTermios(session);
  EXPECT_EQ(dir.readFile(c.fileName), savegame);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{c.fileName});
}

INSTANTIATE_TEST_SUITE_P(
    NameCheck, EditorStartTest,
    ::testing::Values(EditCase{"small_letters", {"000", "save2.sav"}, "save2.sav"},
                      EditCase{"capitals_on_disk", {"000", "save2.sav"}, "SAVE2.SAV"},
                      EditCase{"mixed_case_on_disk", {"000", "save2.sav"}, "Save2.Sav"},
                      EditCase{"umlaut", {"000", "spielst\xc3\xa4nde"}, "Spielst\xc3\xa4nde"},
                      // A name that is not UTF-8 is code page 437, as DOS programs
                      // under an emulator store it: k\x94ln.sav is "köln.sav".
                      EditCase{"code_page_437_name", {"000", "k\xc3\xb6ln.sav"}, "k\x94ln.sav"},
                      EditCase{"code_page_437_name_in_capitals", {"000", "K\xc3\x96LN.SAV"}, "k\x94ln.sav"},
                      // The shell's completion of such a name passes its stored bytes.
                      EditCase{"code_page_437_name_as_stored", {"000", "k\x94ln.sav"}, "k\x94ln.sav"},
                      EditCase{
                          "tail_of_127_characters", {"000", std::string(123, 'a')}, std::string(123, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- names that differ only in case ------------------------------------------

struct CaseChoice {
  const char* name;
  std::vector<std::string> files;  // on disk, in byte order
  std::string typed;
  std::string edited;  // which of the files the editor writes to
};

void PrintTo(const CaseChoice& c, std::ostream* out) {
  *out << c.name;
}

class CaseChoiceTest : public ::testing::TestWithParam<CaseChoice> {};

// Of names that differ only in case the one spelled as typed wins, then the
// one in capitals, then the first in byte order; the editor writes gold 5000
// to it, by its stored name, and to nothing else.
TEST_P(CaseChoiceTest, WritesToTheChosenFileOnly) {
  const CaseChoice& c = GetParam();
  ScratchDir dir;
  std::map<std::string, std::string> before;
  for (const std::string& name : c.files) before[name] = writeSavegame(dir, name);
  SessionOptions options;
  options.args = {"000", c.typed};
  options.workingDirectory = dir.path();
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(8, 2, glyphs(kGoldPrompt))) << session.dump();
  ASSERT_TRUE(session.type("5000\r\r\r"));
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << session.dump();
  for (const std::string& name : c.files) {
    std::string wanted = before[name];
    if (name == c.edited) wanted.replace(504, 3, std::string("\x88\x13\x00", 3));
    EXPECT_EQ(dir.readFile(name), wanted) << name;
  }
  EXPECT_EQ(dir.entries(), c.files);
}

const std::vector<std::string> kThreeNames = {"SAVE2.SAV", "Save2.sav", "save2.sav"};

INSTANTIATE_TEST_SUITE_P(
    NamesOnDisk, CaseChoiceTest,
    ::testing::Values(CaseChoice{"small_letters", kThreeNames, "save2.sav", "save2.sav"},
                      CaseChoice{"capitals", kThreeNames, "SAVE2.SAV", "SAVE2.SAV"},
                      CaseChoice{"mixed_case", kThreeNames, "Save2.sav", "Save2.sav"},
                      CaseChoice{"no_exact_spelling", kThreeNames, "sAVE2.sav", "SAVE2.SAV"},
                      // k\x94ln.sav is "köln.sav" in code page 437; the UTF-8
                      // spelling is the one typed.
                      CaseChoice{"code_page_437_name", {"k\x94ln.sav"}, "K\xc3\x96LN.SAV", "k\x94ln.sav"},
                      CaseChoice{"utf8_before_code_page_437",
                                 {"k\x94ln.sav", "k\xc3\xb6ln.sav"},
                                 "k\xc3\xb6ln.sav",
                                 "k\xc3\xb6ln.sav"}),
    [](const auto& info) { return std::string(info.param.name); });

// kvsave 000 save2.sav in the scratch directory.
SessionOptions editSave2(const ScratchDir& dir) {
  SessionOptions options;
  options.args = {"000", "save2.sav"};
  options.workingDirectory = dir.path();
  return options;
}

// --- no terminal -------------------------------------------------------------

TEST(NoTerminal, RefusesWithOneLineOnStderrAndTouchesNothing) {
  ScratchDir dir;
  std::string savegame = writeSavegame(dir, "save2.sav");
  PtySession session(withoutTerminal(editSave2(dir)));
  ASSERT_TRUE(session.start());
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 1) << status.describe();
  const std::string& message = session.stderrText();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_TRUE(message.ends_with("\n")) << message;
  EXPECT_EQ(
      message,
      "kvsave: needs a terminal (run it in one; over ssh use ssh -t): /dev/tty: No such device or address\n");
  EXPECT_EQ(session.stdoutText(), "");
  EXPECT_EQ(session.output(), "");
  EXPECT_EQ(dir.readFile("save2.sav"), savegame);
}

// The sanitizers check a dynamic type by probing memory through a pipe of
// their own: in their build a descriptor limit stops that check first.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizerBuild = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerBuild = false;
#endif

// A descriptor limit that leaves room for the terminal but not for the pipe
// the take-over needs for its ends: the refusal is said on standard error,
// with the device failure's code as the exit status, and the terminal and
// the savegame are as they were.
TEST(TakeOverRefused, ByADescriptorLimitExitsWith57AndLeavesTheTerminal) {
  if (kSanitizerBuild) GTEST_SKIP() << "a sanitizer build: its checks need descriptors of their own";
  ScratchDir dir;
  std::string savegame = writeSavegame(dir, "save2.sav");
  SessionOptions options = editSave2(dir);
  options.program = "/usr/bin/prlimit";
  options.args = {"--nofile=5", "--", kvsaveBinary(), "000", "save2.sav"};
  options.stderrStream = Stream::Pipe;
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 57) << status.describe() << "\n" << session.stderrText();
  EXPECT_EQ(session.stderrText(), "kvsave: the terminal cannot be set up (error 57)\n");
  EXPECT_EQ(session.output(), "") << session.dump();
  expectSameTermios(session);
  EXPECT_EQ(dir.readFile("save2.sav"), savegame);
}

// --- the terminal after the failure end and after signals -------------------

TEST(FailureEnd, ReportsTheShortSavegameAndRestoresTheTerminal) {
  ScratchDir dir;
  std::string savegame = "0123456789";
  dir.writeFile("save2.sav", savegame);
  SessionOptions options = editSave2(dir);
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == 5) << status.describe() << "\n" << session.dump();
  std::string report = "Error 5 at pgm-ctr: " + std::to_string(placeNumber(place::DecodeGold));
  EXPECT_EQ(session.rowText(7), report) << session.dump();
  EXPECT_EQ(session.textAt(1, 1, static_cast<int>(kTitleStart.size())), glyphs(kTitleStart));
  for (int column = 1; column <= static_cast<int>(report.size()); ++column) {
    Cell cell = session.cell(7, column);
    EXPECT_TRUE(cell.foreground == 7 && cell.background == 0)
        << "column " << column << ": " << cell.colourSource;
  }
  EXPECT_EQ(session.cursorRow(), 8);  // given back in column 1 of the row below the report
  EXPECT_EQ(session.cursorColumn(), 1);
  expectTerminalLeftInOrder(session);
  expectSameTermios(session);
  EXPECT_EQ(dir.readFile("save2.sav"), savegame);
}

class SignalEndTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalEndTest, DiesByTheSignalWithTheTerminalRestored) {
  int signal = GetParam();
  ScratchDir dir;
  std::string savegame = writeSavegame(dir, "save2.sav");
  SessionOptions options = editSave2(dir);
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitFor(
      [&] { return session.cursorVisible() && session.cursorRow() == 8 && session.cursorColumn() == 28; },
      "the gold entry waiting at row 8, column 28"));
  session.sendSignal(signal);
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.signaled && status.signal == signal) << status.describe() << "\n" << session.dump();
  expectTerminalLeftInOrder(session);
  expectSameTermios(session);
  EXPECT_EQ(dir.readFile("save2.sav"), savegame);
}

INSTANTIATE_TEST_SUITE_P(WhileWaitingForGold, SignalEndTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Hangup, EndsAsBySighupAndLeavesTheSavegameUnchanged) {
  ScratchDir dir;
  std::string savegame = writeSavegame(dir, "save2.sav");
  SessionOptions options = editSave2(dir);
  PtySession session(options);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.waitForText(8, 2, glyphs(kGoldPrompt)));
  session.hangUp();
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.signaled && status.signal == SIGHUP) << status.describe();
  EXPECT_EQ(dir.readFile("save2.sav"), savegame);
}

}  // namespace
}  // namespace kvsave::test
