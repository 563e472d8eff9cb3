// The savegame editing as a user meets it in a terminal: the screen cell by
// cell, the entries and what they write, level offsets, short and refused
// files, control bytes in the description, and signals, hangups and resizes
// in the middle of an entry. Every case checks the whole file afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/places.hpp"
#include "harness/editing_fixture.hpp"
#include "harness/privileges.hpp"
#include "harness/test_paths.hpp"

namespace kvsave::test {
namespace {

using namespace std::string_view_literals;

std::string caseName(const char* name) {
  return name;
}

// The lines typed for each resource, each ended by Enter, in the order gold,
// lumber, oil; a rejected entry is followed by the next line for the same one.
struct Lines {
  std::vector<std::string> gold;
  std::vector<std::string> lumber;
  std::vector<std::string> oil;
};

// Types the lines of one field and puts their echo on the model: each line
// overwrites the one before at the entry position. The last line of the run
// stays without its Enter when holdLast.
void typeLines(PtySession& session, ScreenModel& model, Field field, const std::vector<std::string>& lines,
               bool holdLast = false) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    model.put(field.row, field.column, lines[i]);
    bool last = holdLast && i + 1 == lines.size();
    ASSERT_TRUE(session.type(last ? lines[i] : lines[i] + "\r"));
  }
}

// The savegame as the writes leave it; nothing for a field not written.
struct Writes {
  std::optional<std::uint32_t> gold = std::nullopt;
  std::optional<std::uint32_t> lumber = std::nullopt;
  std::optional<std::uint32_t> oil = std::nullopt;
};

Bytes afterWrites(Bytes bytes, const Writes& writes, int levelOffset = 0) {
  auto at = [&](std::size_t base) { return static_cast<std::size_t>(static_cast<long>(base) + levelOffset); };
  if (writes.gold) bytes = withAmount(bytes, at(kGoldBase), *writes.gold);
  if (writes.lumber) bytes = withAmount(bytes, at(kLumberBase), *writes.lumber);
  if (writes.oil) bytes = withAmount(bytes, at(kOilBase), *writes.oil);
  return bytes;
}

void expectExit(PtySession& session, int code) {
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.exited && status.code == code)
      << "wanted exit status " << code << ", got " << status.describe() << "\n"
      << session.dump();
}

// The normal end after the editing.
void expectNormalEnd(PtySession& session) {
  expectExit(session, 0);
  expectClearedScreen(session);
  expectTermiosRestored(session);
}

// A failure end: the screen as the model with the report on its row; the
// terminal given back with the cursor in column 1 of the row below, so that
// the shell's prompt starts there.
void expectFailureEnd(PtySession& session, ScreenModel model, int code, Place place, int row) {
  expectExit(session, code);
  Bytes report = reportLine(code, placeNumber(place));
  model.put(row, 1, report);
  EXPECT_TRUE(screenIs(session, model));
  EXPECT_EQ(session.cursorRow(), row + 1);
  EXPECT_EQ(session.cursorColumn(), 1);
  EXPECT_TRUE(session.cursorVisible());
  expectTermiosRestored(session);
}

// --- the typical run and keys typed ahead ----------------------------------

struct TypicalCase {
  const char* name;
  std::string typedAhead;     // before the program starts
  std::string typedOnScreen;  // once the lumber entry (or, with nothing typed ahead, the gold entry) waits
};

void PrintTo(const TypicalCase& c, std::ostream* out) {
  *out << c.name;
}

class TypicalRunTest : public ::testing::TestWithParam<TypicalCase> {};

// 5000 for gold, Enter alone for lumber, 1e4 for oil: 88h 13h 00h at 504 and
// 10h 27h 00h at 568, every other byte as it was.
TEST_P(TypicalRunTest, WritesGoldAndOilAndLeavesEveryOtherByte) {
  const TypicalCase& c = GetParam();
  EditingRun run(makeSavegame());
  run.options().typedAhead = c.typedAhead;
  ASSERT_TRUE(run.start());
  PtySession& session = run.session();
  if (!c.typedOnScreen.empty()) {
    Field waiting = c.typedAhead.empty() ? kGoldEntry : kLumberEntry;
    ASSERT_TRUE(waitForEntry(session, waiting));
    ScreenModel model = editingScreenOf(kDescription);
    if (!c.typedAhead.empty()) model.put(kGoldEntry.row, kGoldEntry.column, "5000");
    EXPECT_TRUE(screenIs(session, model));
    ASSERT_TRUE(session.type(c.typedOnScreen));
  }
  expectNormalEnd(session);
  Bytes wanted = withBytes(withBytes(run.before(), 504, "\x88\x13\x00"sv), 568, "\x10\x27\x00"sv);
  EXPECT_TRUE(sameBytes(run.file(), wanted));
}

INSTANTIATE_TEST_SUITE_P(Keys, TypicalRunTest,
                         ::testing::Values(TypicalCase{"typed_on_the_screen", "", "5000\r\r1e4\r"},
                                           TypicalCase{"all_typed_ahead", "5000\r\r1e4\r", ""},
                                           TypicalCase{"gold_typed_ahead", "5000\r", "\r1e4\r"}),
                         [](const auto& info) { return caseName(info.param.name); });

// --- entries -----------------------------------------------------------------

struct EntryCase {
  const char* name;
  Lines lines;
  Writes writes;
  int goldRejections;  // each sounds the tone once
};

void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << c.name;
}

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

// Every field shows its echo (a later line over an earlier, rejected one)
// while the oil entry waits; the accepted amounts are in the file by then,
// each written as soon as it was accepted.
TEST_P(EntryTest, ShowsTheEchoAndWritesTheAcceptedAmounts) {
  const EntryCase& c = GetParam();
  EditingRun run(makeSavegame());
  run.ringTonesAsBells();
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  EXPECT_TRUE(screenIs(session, model));

  typeLines(session, model, kGoldEntry, c.lines.gold);
  typeLines(session, model, kLumberEntry, c.lines.lumber);
  typeLines(session, model, kOilEntry, c.lines.oil, true);
  int typedOil = static_cast<int>(c.lines.oil.back().size());
  ASSERT_TRUE(waitForScreen(session, model, kOilEntry.row, kOilEntry.column + typedOil));
  EXPECT_TRUE(
      sameBytes(run.file(), afterWrites(run.before(), {.gold = c.writes.gold, .lumber = c.writes.lumber})));

  ASSERT_TRUE(session.type("\r"));
  expectNormalEnd(session);
  EXPECT_TRUE(sameBytes(run.file(), afterWrites(run.before(), c.writes)));
  if (!c.writes.gold && !c.writes.lumber && !c.writes.oil) {
    EXPECT_TRUE(run.modificationTimeUnchanged()) << "the savegame was written";
  }
  EXPECT_EQ(session.bells(), c.goldRejections);  // a rejected lumber or oil entry is silent
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, EntryTest,
    ::testing::Values(
        EntryCase{"three_zeros", {{"0"}, {""}, {"0"}}, {}, 0},
        EntryCase{"zeros_in_other_forms", {{"0.000"}, {"-0"}, {"   "}}, {}, 0},
        EntryCase{"bounds", {{"0"}, {"800000"}, {"800001", "-1", "1"}}, {.lumber = 800000, .oil = 1}, 0},
        EntryCase{"gold_out_of_range_sounds", {{"800001", "-1", "800000"}, {""}, {""}}, {.gold = 800000}, 2},
        EntryCase{"single_precision",
                  {{"799999.9"}, {"800000.03"}, {"800000.04", "12"}},
                  {.gold = 800000, .lumber = 800000, .oil = 12},
                  0},
        EntryCase{"single_precision_rejects_gold", {{"800000.04", "3"}, {""}, {""}}, {.gold = 3}, 1},
        // 0.4 and 0.5 are not 0: they are accepted and written as 0.
        EntryCase{"rounding_to_zero", {{"0.4"}, {"0.5"}, {"1.5"}}, {.gold = 0, .lumber = 0, .oil = 2}, 0},
        EntryCase{"rounding_to_even",
                  {{"2.5"}, {"12345.5"}, {"12346.5"}},
                  {.gold = 2, .lumber = 12346, .oil = 12346},
                  0},
        EntryCase{"radix_forms",
                  {{"&HFFFF", "&h1f"}, {"&O17"}, {"&B101"}},
                  {.gold = 31, .lumber = 15, .oil = 5},
                  1},
        EntryCase{"exponent_forms",
                  {{"1D5"}, {"8e5"}, {"-.5e1", ".5e1"}},
                  {.gold = 100000, .lumber = 800000, .oil = 5},
                  0},
        EntryCase{
            "exponent_beyond_the_extended_range", {{"1e99999", "4"}, {"1e-99999"}, {""}}, {.gold = 4}, 1},
        EntryCase{"text_after_the_number",
                  {{"12abc"}, {"7,5"}, {"  300  "}},
                  {.gold = 12, .lumber = 7, .oil = 300},
                  0},
        EntryCase{"no_number_at_the_start", {{"abc12"}, {"x5"}, {",5"}}, {}, 0},
        // 1e39 does not fit single precision: the amount stays 0 and nothing
        // is written; no later failure brings the fault to light.
        EntryCase{"beyond_single_precision", {{"1e39"}, {"5"}, {""}}, {.lumber = 5}, 0},
        // After a rejected entry 1e39 keeps the rejected value: rejected again.
        EntryCase{
            "beyond_single_precision_after_rejection", {{"800001", "1e39", "7"}, {""}, {""}}, {.gold = 7}, 2},
        EntryCase{
            "rejected_lumber_beyond_single_precision", {{""}, {"-1", "1e39", "2"}, {""}}, {.lumber = 2}, 0},
        // -1 rejected, then 5 over it: the field shows 51, the amount is 5.
        EntryCase{"rejected_then_accepted_overwrite", {{"-1", "5"}, {""}, {""}}, {.gold = 5}, 1}),
    [](const auto& info) { return caseName(info.param.name); });

// --- a remote terminal -------------------------------------------------------

// Over ssh (SSH_TTY or SSH_CONNECTION set, as sshd sets them) the program's
// tones go to the terminal bell, where the player sits, not to the machine's
// devices: the rejected gold entry rings once, the rejected lumber entry is
// silent.
TEST(RemoteTerminal, TonesRingTheTerminalBell) {
  for (const char* variable : {"SSH_TTY=/dev/pts/7", "SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22"}) {
    EditingRun run(makeSavegame());
    run.options().environment.push_back(variable);
    ASSERT_TRUE(run.startToTheGoldEntry()) << variable;
    PtySession& session = run.session();
    ASSERT_TRUE(session.type("800001\r0\r-1\r0\r\r"));
    expectNormalEnd(session);
    EXPECT_EQ(session.bells(), 1) << variable;
    EXPECT_TRUE(sameBytes(run.file(), run.before()));
  }
}

// --- level offsets -----------------------------------------------------------

struct OffsetCase {
  const char* name;
  std::string offset;  // the first three characters of the tail
  std::size_t gold, lumber, oil;
};

void PrintTo(const OffsetCase& c, std::ostream* out) {
  *out << c.name;
}

class LevelOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

// The amounts stand only at the positions the offset gives; they are shown,
// and the new ones go to exactly those bytes.
TEST_P(LevelOffsetTest, ShowsAndWritesTheFieldsAtTheirPositions) {
  const OffsetCase& c = GetParam();
  Bytes savegame = savegameFiller();
  savegame = withAmount(withAmount(withAmount(savegame, c.gold, 1500), c.lumber, 250), c.oil, 70000);
  EditingRun run(savegame, c.offset);
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  EXPECT_TRUE(screenIs(session, editingScreen(kDescription, {1500, 250, 70000})));
  ASSERT_TRUE(session.type("5000\r6\r7\r"));
  expectNormalEnd(session);
  EXPECT_TRUE(sameBytes(run.file(),
                        withAmount(withAmount(withAmount(savegame, c.gold, 5000), c.lumber, 6), c.oil, 7)));
}

INSTANTIATE_TEST_SUITE_P(Positions, LevelOffsetTest,
                         ::testing::Values(OffsetCase{"levels_1_to_7", "000", 504, 440, 568},
                                           OffsetCase{"from_level_8", "020", 524, 460, 588},
                                           OffsetCase{"minus_20", "-20", 484, 420, 548},
                                           OffsetCase{"half_to_even_zero", "0.5", 504, 440, 568},
                                           OffsetCase{"one_and_a_half", "1.5", 506, 442, 570},
                                           OffsetCase{"two_and_a_half", "2.5", 506, 442, 570},
                                           OffsetCase{"point_six", "0.6", 505, 441, 569}),
                         [](const auto& info) { return caseName(info.param.name); });

// 3e9 puts every field position beyond 32 bits: error 6 where the gold amount
// would be shown, no entry, the file untouched.
TEST(LevelOffsetOverflow, EndsWithError6BeforeTheGoldAmount) {
  EditingRun run(makeSavegame(), "3e9");
  ASSERT_TRUE(run.start());
  PtySession& session = run.session();
  expectFailureEnd(session, editingScreen(kDescription, {}, false), 6, place::DecodeGold, 7);
  EXPECT_TRUE(sameBytes(run.file(), run.before()));
  EXPECT_TRUE(run.modificationTimeUnchanged());
}

// --- short files -------------------------------------------------------------

struct ShortCase {
  const char* name;
  std::size_t size;
  std::vector<std::uint32_t> shown;  // the amounts drawn before the end
  Place failure;                     // Place::None: all three shown, the entries run
};

void PrintTo(const ShortCase& c, std::ostream* out) {
  *out << c.name;
}

class ShortFileTest : public ::testing::TestWithParam<ShortCase> {};

constexpr Amounts kShortAmounts{1500, 250, 70000};  // 70h 11h 01h: a two-byte oil field differs

TEST_P(ShortFileTest, FailsWith5AtTheCutFieldOrReadsTwoBytes) {
  const ShortCase& c = GetParam();
  Bytes savegame = makeSavegame(c.size, kDescription, kShortAmounts);
  BytesView description =
      BytesView(kDescription).substr(0, std::min<std::size_t>(c.size, kDescription.size()));
  EditingRun run(savegame);
  ASSERT_TRUE(run.start());
  PtySession& session = run.session();
  if (c.failure != Place::None) {
    expectFailureEnd(session, editingScreen(description, c.shown, false), 5, c.failure, 7);
    EXPECT_TRUE(sameBytes(run.file(), savegame));
    EXPECT_TRUE(run.modificationTimeUnchanged());
    return;
  }
  // The oil field holds two bytes: shown with the second byte as the high
  // one too, and written whole, which grows the file by one byte.
  ASSERT_TRUE(waitForEntry(session, kGoldEntry));
  EXPECT_TRUE(screenIs(session, editingScreen(description, c.shown)));
  ASSERT_TRUE(session.type("\r\r9\r"));
  expectNormalEnd(session);
  EXPECT_TRUE(sameBytes(run.file(), withBytes(savegame, 568, "\x09\x00\x00"sv)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortFileTest,
                         ::testing::Values(ShortCase{"empty", 0, {}, place::DecodeGold},
                                           ShortCase{"ten_bytes", 10, {}, place::DecodeGold},
                                           ShortCase{"gold_one_byte", 505, {}, place::DecodeGold},
                                           // 0xDC + 256 * 0x05 + 65536 * 0x05
                                           ShortCase{"gold_two_bytes", 506, {329180, 250}, place::DecodeOil},
                                           ShortCase{"oil_one_byte", 569, {1500, 250}, place::DecodeOil},
                                           // 0x70 + 256 * 0x11 + 65536 * 0x11
                                           ShortCase{
                                               "oil_two_bytes", 570, {1500, 250, 1118576}, Place::None}),
                         [](const auto& info) { return caseName(info.param.name); });

// --- savegames that may not be written -------------------------------------

enum class Medium {
  ReadOnlyFile,   // mode 0444, the program run as nobody
  ReadOnlyMount,  // a read-only bind mount of the directory
};

struct RefusedCase {
  const char* name;
  Medium medium;
  std::vector<std::string> lines;  // one per resource in turn, until the end
  int code;                        // 0: the normal end
  Place place;
  int reportRow;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedWriteTest : public ::testing::TestWithParam<RefusedCase> {};

// The mount lives in a private mount namespace and goes with the program.
void onReadOnlyMount(EditingRun& run) {
  std::string d = "'" + run.dir().path().string() + "'";
  std::vector<std::string> wrapper = mountNamespaceOptions();
  wrapper.insert(wrapper.end(), {"sh", "-c",
                                 "mount --bind " + d + " " + d + " && mount -o remount,bind,ro " + d +
                                     " && cd " + d + " && exec \"$0\" \"$@\""});
  run.wrapWith("/usr/bin/unshare", wrapper);
}

TEST_P(RefusedWriteTest, ShowsTheSavegameAndFailsAtTheFirstWrite) {
  const RefusedCase& c = GetParam();
  bool readOnlyFile = c.medium == Medium::ReadOnlyFile;
  EditingRun run(makeSavegame(), "000", readOnlyFile ? 0444 : 0644);
  // Root passes over permission bits: the program runs as nobody then.
  if (readOnlyFile && runnerIsRoot()) {
    run.options().uid = kNobody;
    run.options().gid = kNogroup;
  } else if (!readOnlyFile) {
    if (!mountNamespaceAvailable()) GTEST_SKIP() << kNeedsMountNamespace;
    onReadOnlyMount(run);
  }
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreenOf(kDescription);
  EXPECT_TRUE(screenIs(session, model));
  const Field fields[] = {kGoldEntry, kLumberEntry, kOilEntry};
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    ASSERT_TRUE(waitForEntry(session, fields[i]));
    typeLines(session, model, fields[i], {c.lines[i]});
  }
  if (c.code == 0) {
    expectNormalEnd(session);
  } else {
    expectFailureEnd(session, model, c.code, c.place, c.reportRow);
  }
  EXPECT_TRUE(sameBytes(run.file(), run.before()));
  EXPECT_TRUE(run.modificationTimeUnchanged());
  struct stat info {};
  ASSERT_EQ(::stat((run.dir() / kSavegameName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, readOnlyFile ? 0444u : 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedWriteTest,
    ::testing::Values(
        RefusedCase{"read_only_file_zeros", Medium::ReadOnlyFile, {"", "0", ""}, 0, Place::None, 0},
        RefusedCase{"read_only_file_gold", Medium::ReadOnlyFile, {"5"}, 75, place::WriteGoldField, 10},
        RefusedCase{
            "read_only_file_lumber", Medium::ReadOnlyFile, {"", "5"}, 75, place::WriteLumberField, 11},
        RefusedCase{"read_only_file_oil", Medium::ReadOnlyFile, {"", "", "5"}, 75, place::WriteOilField, 12},
        // 1e39 for gold records the numeric fault; it replaces the code of
        // the failing lumber write.
        RefusedCase{"recorded_fault_replaces_the_code",
                    Medium::ReadOnlyFile,
                    {"1e39", "5"},
                    6,
                    place::WriteLumberField,
                    11},
        RefusedCase{"read_only_mount_zeros", Medium::ReadOnlyMount, {"0", "", ""}, 0, Place::None, 0},
        RefusedCase{"read_only_mount_gold", Medium::ReadOnlyMount, {"800000"}, 70, place::WriteGoldField, 10},
        RefusedCase{
            "read_only_mount_oil", Medium::ReadOnlyMount, {"", "", "1"}, 70, place::WriteOilField, 12}),
    [](const auto& info) { return caseName(info.param.name); });

// A file-size limit cuts the oil write short (the oil field is two bytes
// before the end): error 61, the gold and lumber writes before it stay and
// the oil field is as it was.
TEST(FileSizeLimit, EndsWith61AndKeepsTheEarlierWrites) {
  Bytes savegame = makeSavegame(570, kDescription, kShortAmounts);
  EditingRun run(savegame);
  run.wrapWith("/usr/bin/prlimit", {"--fsize=570", "--"});
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ScreenModel model = editingScreen(kDescription, {1500, 250, 1118576});
  typeLines(session, model, kGoldEntry, {"5000"});
  typeLines(session, model, kLumberEntry, {"7"});
  typeLines(session, model, kOilEntry, {"9"});
  expectFailureEnd(session, model, 61, place::WriteOilField, 12);
  // The two oil bytes below the limit were written, then put back: no field
  // is left half new and half old.
  EXPECT_TRUE(sameBytes(run.file(), afterWrites(savegame, {.gold = 5000, .lumber = 7})));
}

// --- a description with control bytes -------------------------------------

// ESC, BEL, CR, LF, 00h and FFh are shown as glyphs: none moves the cursor,
// rings, or starts a sequence, and the rest of the screen is as always.
TEST(ControlBytesInTheDescription, ShowsGlyphsOnly) {
  const Bytes description(
      "\x1b[2J\x07\r\nX\x00\xff\x1b]0;t\x07\x1b"
      "c\x08\x09Z\x0b\x0c",
      20);
  ASSERT_EQ(description.size(), 20u);
  EditingRun run(makeSavegame(kSavegameSize, description));
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  EXPECT_TRUE(screenIs(session, editingScreenOf(description)));
  // ESC, [, 2, J, BEL, CR, LF, X, 00h, FFh
  EXPECT_EQ(session.textAt(4, 19, 10), "\u2190[2J\u2022\u266a\u25d9X \u00a0");
  EXPECT_EQ(session.bells(), 0);
  EXPECT_EQ(session.scrolledLines(), 0);
  ASSERT_TRUE(session.type("\r\r\r"));
  expectNormalEnd(session);
  EXPECT_TRUE(sameBytes(run.file(), run.before()));
  EXPECT_EQ(session.bells(), 0);
}

// --- signals, hangup and resize during an entry ----------------------------

enum class Interruption { Terminate, HangUp };

void PrintTo(Interruption interruption, std::ostream* out) {
  *out << (interruption == Interruption::Terminate ? "SIGTERM" : "hangup");
}

class InterruptedEntryTest : public ::testing::TestWithParam<Interruption> {};

// The gold amount is written, the lumber entry half typed: the run ends by
// the signal at once, with the gold write kept and nothing else.
TEST_P(InterruptedEntryTest, EndsAtOnceAndKeepsTheEarlierWrite) {
  EditingRun run(makeSavegame());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ASSERT_TRUE(session.type("5000\r12"));
  ASSERT_TRUE(session.waitForText(kLumberEntry.row, kLumberEntry.column, "12"));
  int signal = SIGTERM;
  if (GetParam() == Interruption::Terminate) {
    session.sendSignal(SIGTERM);
  } else {
    session.hangUp();
    signal = SIGHUP;
  }
  ExitStatus status = session.waitForExit();
  EXPECT_TRUE(status.signaled && status.signal == signal) << status.describe() << "\n" << session.dump();
  EXPECT_TRUE(sameBytes(run.file(), afterWrites(run.before(), {.gold = 5000})));
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "5000");
  model.put(kLumberEntry.row, kLumberEntry.column, "12");
  EXPECT_TRUE(screenIs(session, model));
  // A hung-up terminal takes no more output: only a signal end can put the
  // cursor back in sight and the terminal's modes back.
  if (GetParam() == Interruption::Terminate) {
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(session.cursorRow(), kLumberEntry.row);
    EXPECT_EQ(session.cursorColumn(), kLumberEntry.column + 2);
    expectTermiosRestored(session);
  }
}

INSTANTIATE_TEST_SUITE_P(Lumber, InterruptedEntryTest,
                         ::testing::Values(Interruption::Terminate, Interruption::HangUp),
                         [](const auto& info) {
                           return std::string(info.param == Interruption::Terminate ? "sigterm" : "hangup");
                         });

// A narrower terminal and back: the whole screen comes back, the typed text
// in place and the cursor after it, and the entry goes on.
TEST(ResizeDuringAnEntry, RepaintsTheScreenWithTheTypedText) {
  EditingRun run(makeSavegame());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  ASSERT_TRUE(session.type("12"));
  ScreenModel model = editingScreenOf(kDescription);
  model.put(kGoldEntry.row, kGoldEntry.column, "12");
  ASSERT_TRUE(waitForScreen(session, model, kGoldEntry.row, kGoldEntry.column + 2));
  session.resize(25, 60);
  session.pumpFor(Millis(200));
  session.resize(25, 80);
  ASSERT_TRUE(waitForScreen(session, model, kGoldEntry.row, kGoldEntry.column + 2));
  ASSERT_TRUE(session.type("3\r\r\r"));
  expectNormalEnd(session);
  EXPECT_TRUE(sameBytes(run.file(), afterWrites(run.before(), {.gold = 123})));
}

// --- the screen against its frame file ---------------------------------------

// The screen just before the gold entry, text and colours as the terminal
// shows them, against tests/frames/editing_before_gold.txt: a reference kept
// apart from the screen model, so a change of both at once still shows. On a
// difference the screen seen is written next to the kvsave binary, to compare
// and, when the change is meant, to copy over the frame file.
TEST(EditingScreenFrame, IsTheFrameFileBeforeTheGoldEntry) {
  const std::filesystem::path frameFile =
      std::filesystem::path(framesDirectory()) / "editing_before_gold.txt";
  std::ifstream in(frameFile, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << frameFile;
  const std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EditingRun run(makeSavegame());
  ASSERT_TRUE(run.startToTheGoldEntry());
  PtySession& session = run.session();
  const std::string seen = session.dump() + session.dumpColours();
  if (seen != frame) {
    const std::filesystem::path seenFile =
        std::filesystem::path(kvsaveBinary()).parent_path() / "editing_before_gold.seen.txt";
    std::ofstream(seenFile, std::ios::binary) << seen;
    ADD_FAILURE() << "the screen differs from " << frameFile << "; the screen seen is in " << seenFile
                  << ":\n"
                  << seen;
  }
  ASSERT_TRUE(session.type("\r\r\r"));
  expectNormalEnd(session);
}

}  // namespace
}  // namespace kvsave::test
