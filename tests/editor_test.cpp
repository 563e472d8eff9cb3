// The editing on the screen model, with scripted keys, a recording tone sink and
// real synthetic savegames in a scratch directory.
#include "app/editor.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <functional>

#include "app/places.hpp"
#include "app/player_words.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "console/tone_queue.hpp"
#include "files/directory_search.hpp"
#include "files/posix_file.hpp"
#include "harness/param_name.hpp"
#include "harness/scratch_dir.hpp"
#include "number/numeric_fault.hpp"
#include "support/cp437.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

// Keys typed as lines; running out of keys is a test failure.
class ScriptedKeys : public KeySource {
 public:
  // Not derived from RuntimeError, so it passes the catch in run() and fails the case; tests that
  // stop at an entry on purpose expect it with EXPECT_THROW.
  struct Exhausted {};
  ScriptedKeys(std::initializer_list<std::string> lines) {  // NOLINT: built from braces in the cases
    for (const auto& line : lines) {
      // Each line is followed by the pair 13, 28, so an empty string still yields one key:
      // {"5000", "", "1e4"} makes 5 + 1 + 4 = 10 keys.
      for (char c : line) keys_.push_back(Key{static_cast<std::uint8_t>(c), 0});
      keys_.push_back(Key{13, 28});
    }
  }
  Key readKey() override {
    if (keys_.empty()) throw Exhausted{};
    Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  std::size_t left() const { return keys_.size(); }

 private:
  std::deque<Key> keys_;
};

// Must be declared before the ToneQueue, whose sink keeps a reference to it; tests read it once
// the queue has played out or is gone.
struct ToneLog {
  std::mutex mutex;
  std::vector<int> started;  // the frequency of every tone that began
};

class RecordingSink : public ToneSink {
 public:
  explicit RecordingSink(ToneLog& log) : log_(log) {}
  void sound(const ToneSpan& span) override {
    // A tone can arrive in several spans; the one that begins where the tone itself begins is
    // logged, so a long tone counts once.
    if (span.from != span.toneFrom) return;
    std::lock_guard lock(log_.mutex);
    log_.started.push_back(span.frequency);
  }
  void silence() override {}
  void stop() override {}

 private:
  ToneLog& log_;
};

// A synthetic savegame: a 20-byte description and the three amounts at the
// positions of level offset 0, everything else pseudo-random.
std::string savegame(std::size_t size = 700) {
  std::string bytes(size, '\0');
  std::uint32_t seed = 12345;
  for (auto& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  const std::string description = "Festung Nord \x84\x94\x81 L07";  // 20 bytes
  bytes.replace(0, description.size(), description);
  // Stores three bytes, lowest first: 12000 is 0x2EE0 and becomes E0 2E 00. Bytes past the end are
  // skipped, so a 570-byte file holds just two bytes of the amount at 568.
  auto put = [&](std::size_t at, std::uint32_t amount) {
    for (int i = 0; i < 3 && at + i < size; ++i) bytes[at + i] = static_cast<char>(amount >> (8 * i));
  };
  put(504, 12000);
  put(440, 4500);
  put(568, 800);
  return bytes;
}

struct RunResult {
  std::optional<RuntimeError> error;
  std::string frame;
  std::string attributes;
  // Counted from 1, unlike the indexes into rows(): text[7] is cursor row 8.
  int cursorRow = 0, cursorColumn = 0;
  std::vector<int> tones;
  std::size_t keysLeft = 0;
};

// The file the start-up check finds under name in the current directory.
FileIdentity foundHere(const std::string& name) {
  return plainFileOf(".", name).value_or(FileIdentity{});
}

class EditorTest : public ::testing::Test {
 protected:
  // The pending fault outlives a single test, so it is cleared on both sides of one. The scratch
  // directory becomes current because the tests pass a bare file name.
  void SetUp() override {
    PendingNumericFault::clear();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    PendingNumericFault::clear();
  }

  // atLastFrame, when given, is what the editing announces its last frame to.
  using LastFrameCheck = std::function<void(const TextScreen&, const SaveGameFile&)>;
  RunResult run(ScriptedKeys keys, float levelOffset = 0, const std::string& name = "save2.sav",
                int screenRows = 25, const LastFrameCheck& atLastFrame = {}) {
    RunResult result;
    TextScreen screen(screenRows, 80);
    ToneLog log;
    {
      ToneQueue tones([&log] { return std::make_unique<RecordingSink>(log); });
      Console console{screen, keys, tones};
      SaveGameFile file(disk_);
      std::function<void()> beforeLastFrame;
      if (atLastFrame) beforeLastFrame = [&] { atLastFrame(screen, file); };
      try {
        editSavegame(console, file, levelOffset, name, foundHere(name), beforeLastFrame);
      } catch (const RuntimeError& error) {
        result.error = error;
      }
      tones.waitUntilPlayed();
      tones.switchOff();
      file.closeAllIgnoringFailures();
    }
    result.frame = screen.toString();
    result.attributes = screen.attributesToString();
    result.cursorRow = screen.cursorRow();
    result.cursorColumn = screen.cursorColumn();
    result.tones = log.started;
    result.keysLeft = keys.left();
    return result;
  }

  // The frame of the editing screen just before the first entry, as text rows.
  static std::vector<std::string> rows(const std::string& frame) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = frame.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(frame.substr(start, end - start));
    return out;
  }

  test::ScratchDir dir_;
  PosixFileRequests disk_;
  std::filesystem::path previous_;
};

std::string bytesAt(const std::string& file, std::size_t at) {
  return file.substr(at, 3);
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// An 80-column row of blanks with texts (UTF-8, one glyph per character) from the given columns.
std::string row(std::initializer_list<std::pair<int, std::string>> texts) {
  std::u32string cells(80, U' ');
  for (const auto& [column, text] : texts) {
    // Columns count from 1, cells from 0. The texts must be valid UTF-8, have code page 437
    // characters and fit in the row, since the lookups are dereferenced directly.
    std::size_t at = static_cast<std::size_t>(column - 1);
    for (BytesView rest = text; !rest.empty(); ++at) {
      const auto step = cp437::decodeUtf8(rest);
      cells[at] = step->codePoint;
      rest.remove_prefix(step->length);
    }
  }
  std::string out;
  for (char32_t c : cells) out += cp437::toUtf8Glyphs(Bytes(1, static_cast<char>(*cp437::fromCodePoint(c))));
  return out;
}

TEST_F(EditorTest, TypicalRunWritesGoldAndOilAndClearsTheScreen) {
  const std::string before = savegame();
  dir_.writeFile("save2.sav", before);
  const RunResult result = run({"5000", "", "1e4"});
  ASSERT_FALSE(result.error);
  std::string expected = before;
  // 5000 is 0x1388, stored as 88 13 00; 1e4 is 0x2710, stored as 10 27 00. The empty entry leaves
  // the lumber as it was.
  expected.replace(504, 3, "\x88\x13\x00", 3);
  expected.replace(568, 3, "\x10\x27\x00", 3);
  EXPECT_EQ(dir_.readFile("save2.sav"), expected);
  EXPECT_EQ(result.frame, TextScreen(25, 80).toString());  // cleared
  EXPECT_EQ(result.attributes.substr(0, 4), "0707");
  EXPECT_EQ(result.cursorRow, 1);
  EXPECT_TRUE(result.tones.empty());
}

// The run's last frame is announced once the savegame is closed, with the
// editing screen still standing, and only then cleared.
TEST_F(EditorTest, TheLastFrameIsAnnouncedAfterTheCloseBeforeTheClear) {
  dir_.writeFile("save2.sav", savegame());
  int announced = 0;
  const RunResult result =
      run({"5000", "", ""}, 0, "save2.sav", 25, [&](const TextScreen& screen, const SaveGameFile& file) {
        ++announced;
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(bytesAt(*dir_.readFile("save2.sav"), 504), std::string("\x88\x13\x00", 3));
        EXPECT_EQ(rows(screen.toString())[0], cp437::toUtf8Glyphs(titleBar()) + "  ");
      });
  ASSERT_FALSE(result.error);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(result.frame, TextScreen(25, 80).toString());
}

TEST_F(EditorTest, DrawsTheScreenAsLaidOut) {
  dir_.writeFile("save2.sav", savegame());
  TextScreen screen(25, 80);
  ScriptedKeys keys{};  // stop at the first entry
  ToneLog log;
  ToneQueue tones([&log] { return std::make_unique<RecordingSink>(log); });
  Console console{screen, keys, tones};
  SaveGameFile file(disk_);
  EXPECT_THROW(editSavegame(console, file, 0, "save2.sav", foundHere("save2.sav")), ScriptedKeys::Exhausted);
  const auto text = rows(screen.toString());
  const auto attributes = rows(screen.attributesToString());
  const std::string title = cp437::toUtf8Glyphs(titleBar());
  EXPECT_EQ(titleBar().size(), 78u);
  EXPECT_EQ(text[0], title + "  ");
  EXPECT_EQ(attributes[0], repeat("70", 78) + "0707");
  EXPECT_EQ(text[1], std::string(80, ' '));
  EXPECT_EQ(text[3], row({{5, "Beschreibung:"}, {19, "Festung Nord \xC3\xA4\xC3\xB6\xC3\xBC L07"}}));
  EXPECT_EQ(attributes[3].substr(34, 44), "07" + repeat("03", 20) + "07");  // columns 18 to 39
  EXPECT_EQ(text[5],
            row({{2, "Gold:"}, {9, "12000"}, {22, "Holz:"}, {29, "4500"}, {41, "\xC3\x96l:"}, {46, "800"}}));
  EXPECT_EQ(attributes[5].substr(14, 14), "03030303030303");  // " 12000 " in cyan from column 8
  EXPECT_EQ(text[7], " Wieviel Gold ? (0-800000)" + std::string(54, ' '));
  EXPECT_EQ(text[8], " Wieviel Holz ? (0-800000)" + std::string(54, ' '));
  EXPECT_EQ(text[9], " Wieviel \xC3\x96l ? (0-800000)" + std::string(56, ' '));
  for (int row : {2, 4, 6, 10, 11, 24}) EXPECT_EQ(text[row], std::string(80, ' ')) << row;
  EXPECT_EQ(screen.cursorRow(), 8);
  EXPECT_EQ(screen.cursorColumn(), 28);
}

struct EntryCase {
  std::string line;     // typed for gold
  bool accepted;        // else asked again (then 0 is typed)
  // Untouched differs from three zero bytes: "0" leaves the old amount, while "0.4" is not zero,
  // rounds to 0 and overwrites it.
  std::string written;  // the gold field afterwards; empty: unchanged
};

void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.line);
}

std::string entryName(const ::testing::TestParamInfo<EntryCase>& info) {
  return test::paramName(info.param.line);
}

class GoldEntries : public EditorTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(GoldEntries, AreTestedOnTheirSinglePrecisionValue) {
  const std::string before = savegame();
  dir_.writeFile("save2.sav", before);
  const EntryCase& c = GetParam();
  // A rejected line needs one more "0" to get past gold; the last two answer lumber and oil. A
  // wrong rejection runs out of keys, and a wrong acceptance leaves some over.
  const RunResult result = c.accepted ? run({c.line, "0", "0"}) : run({c.line, "0", "0", "0"});
  ASSERT_FALSE(result.error) << result.error->code();
  EXPECT_EQ(result.keysLeft, 0u);
  const std::string after = *dir_.readFile("save2.sav");
  EXPECT_EQ(bytesAt(after, 504), c.written.empty() ? bytesAt(before, 504) : c.written) << c.line;
  std::string rest = after;
  rest.replace(504, 3, bytesAt(before, 504));
  EXPECT_EQ(rest, before);  // nothing else changed
  EXPECT_EQ(result.tones, c.accepted ? std::vector<int>{} : std::vector<int>{3000});
}

// Near 800000 single precision moves in steps of 0.0625, so 800000.03 becomes 800000 and passes,
// while 800000.04 becomes 800000.0625 and is refused. The amount written is rounded with ties to
// even: 1.5 and 2.5 both give 2, and 0.5 gives 0. 800000 is 0x0C3500, stored as 00 35 0C.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoldEntries,
    ::testing::Values(EntryCase{"0", true, ""}, EntryCase{"", true, ""}, EntryCase{"abc", true, ""},
                      EntryCase{"800000", true, std::string("\x00\x35\x0C", 3)},
                      EntryCase{"800001", false, ""}, EntryCase{"-1", false, ""},
                      EntryCase{"799999.9", true, std::string("\x00\x35\x0C", 3)},
                      EntryCase{"800000.03", true, std::string("\x00\x35\x0C", 3)},
                      EntryCase{"800000.04", false, ""}, EntryCase{"0.4", true, std::string("\0\0\0", 3)},
                      EntryCase{"0.5", true, std::string("\0\0\0", 3)},
                      EntryCase{"1.5", true, std::string("\x02\0\0", 3)},
                      EntryCase{"2.5", true, std::string("\x02\0\0", 3)},
                      EntryCase{"&H3E8", true, std::string("\xE8\x03\0", 3)},
                      EntryCase{"1e3", true, std::string("\xE8\x03\0", 3)},
                      EntryCase{"  65536 xyz", true, std::string("\0\0\x01", 3)},
                      EntryCase{"12,5", true, std::string("\x0C\0\0", 3)},
                      EntryCase{"1e39", true, ""},  // beyond single precision: the amount stays 0
                      EntryCase{"-0", true, ""}, EntryCase{"1e99999", false, ""}),
    entryName);

TEST_F(EditorTest, RejectedEntryIsOverwrittenAndKeptAcrossAnOverflow) {
  const std::string before = savegame();
  dir_.writeFile("save2.sav", before);
  // -1 is rejected; 1e39 does not fit single precision, so -1 stays and is rejected
  // again; then 5 over the old text shows "51" and writes 5.
  TextScreen screen(25, 80);
  ScriptedKeys keys{"-1", "1e39", "5"};
  ToneLog log;
  ToneQueue tones([&log] { return std::make_unique<RecordingSink>(log); });
  Console console{screen, keys, tones};
  SaveGameFile file(disk_);
  EXPECT_THROW(editSavegame(console, file, 0, "save2.sav", foundHere("save2.sav")), ScriptedKeys::Exhausted);
  tones.waitUntilPlayed();
  EXPECT_EQ(rows(screen.toString())[7].substr(27, 4), "5e39");
  EXPECT_EQ(bytesAt(*dir_.readFile("save2.sav"), 504), std::string("\x05\0\0", 3));
  EXPECT_EQ(log.started, (std::vector<int>{3000, 3000}));
  EXPECT_EQ(PendingNumericFault::peek(), 6);  // recorded, never shown
}

TEST_F(EditorTest, LevelOffsetsMoveTheFields) {
  struct Case {
    float offset;
    std::size_t gold, lumber, oil;
  };
  for (const auto& c :
       {Case{0, 504, 440, 568}, Case{20, 524, 460, 588}, Case{-20, 484, 420, 548}, Case{0.5f, 504, 440, 568},
        Case{1.5f, 506, 442, 570}, Case{2.5f, 506, 442, 570}, Case{0.6f, 505, 441, 569}}) {
    const std::string before = savegame();
    dir_.writeFile("save2.sav", before);
    const RunResult result = run({"1", "2", "3"}, c.offset);
    ASSERT_FALSE(result.error);
    std::string expected = before;
    expected.replace(c.gold, 3, std::string("\x01\0\0", 3));
    expected.replace(c.lumber, 3, std::string("\x02\0\0", 3));
    expected.replace(c.oil, 3, std::string("\x03\0\0", 3));
    EXPECT_EQ(dir_.readFile("save2.sav"), expected) << c.offset;
  }
}

TEST_F(EditorTest, OverflowingOffsetEndsWithSixAtTheGoldAmount) {
  const std::string before = savegame();
  dir_.writeFile("save2.sav", before);
  const RunResult result = run({}, 3e9f);
  ASSERT_TRUE(result.error);
  // The overflowed field reads empty; its decoding fails, and the failure end
  // reports the recorded 6 in place of that 5.
  EXPECT_EQ(result.error->place(), place::DecodeGold);
  EXPECT_EQ(PendingNumericFault::peek(), 6);
  EXPECT_EQ(rows(result.frame)[3].substr(4, 13), "Beschreibung:");
  EXPECT_EQ(rows(result.frame)[5], row({{2, "Gold:"}, {22, "Holz:"}, {41, "\xC3\x96l:"}}));
  EXPECT_EQ(dir_.readFile("save2.sav"), before);
}

TEST_F(EditorTest, ShortFilesFailWithFiveAtTheAmountThatIsCut) {
  struct Case {
    std::size_t size;
    std::optional<Place> failsAt;  // nothing: the file is long enough
  };
  for (const auto& c : {Case{0, place::DecodeGold}, Case{10, place::DecodeGold}, Case{505, place::DecodeGold},
                        Case{506, place::DecodeOil}, Case{569, place::DecodeOil}, Case{570, std::nullopt}}) {
    const std::string before = savegame().substr(0, c.size);
    dir_.writeFile("save2.sav", before);
    const RunResult result = c.failsAt ? run({}) : run({"", "", "7"});
    if (c.failsAt) {
      ASSERT_TRUE(result.error) << c.size;
      EXPECT_EQ(result.error->code(), 5);
      EXPECT_EQ(result.error->place(), *c.failsAt) << c.size;
      EXPECT_EQ(result.cursorRow, 6);
      EXPECT_EQ(dir_.readFile("save2.sav"), before);
    } else {
      ASSERT_FALSE(result.error);
      std::string expected = before;  // the two-byte oil field grows the file by one byte
      expected.replace(568, 2, std::string("\x07\0\0", 3));
      EXPECT_EQ(dir_.readFile("save2.sav"), expected);
    }
  }
}

// The player's line after the report tells the two causes of code 5 apart by
// the place: a terminal of fewer than 10 rows, or a file cut short.
TEST_F(EditorTest, FivesOfASmallTerminalAndOfAShortFileGetTheirOwnWords) {
  dir_.writeFile("save2.sav", savegame());
  for (int rows = 1; rows < 10; ++rows) {
    const RunResult result = run({}, 0, "save2.sav", rows);
    ASSERT_TRUE(result.error) << rows;
    EXPECT_EQ(result.error->code(), 5) << rows;
    const std::string words = failureWords(5, result.error->place(), {".", "save2.sav"});
    EXPECT_NE(words.find("fewer than the 10 rows"), std::string::npos) << rows << ": " << words;
  }
  EXPECT_FALSE(run({"", "", ""}, 0, "save2.sav", 10).error);
  for (std::size_t size : {0, 505, 569}) {
    dir_.writeFile("save2.sav", savegame().substr(0, size));
    const RunResult result = run({});
    ASSERT_TRUE(result.error) << size;
    const std::string words = failureWords(result.error->code(), result.error->place(), {".", "save2.sav"});
    EXPECT_NE(words.find("\"save2.sav\" in . is too short"), std::string::npos) << size << ": " << words;
  }
}

TEST_F(EditorTest, DescriptionControlBytesShowAsGlyphs) {
  std::string bytes = savegame();
  bytes.replace(0, 20, std::string("\x1B[2J\x07\r\n\0\xFF", 9) + std::string(11, 'x'));
  dir_.writeFile("save2.sav", bytes);
  TextScreen screen(25, 80);
  ScriptedKeys keys{};
  ToneLog log;
  ToneQueue tones([&log] { return std::make_unique<RecordingSink>(log); });
  Console console{screen, keys, tones};
  SaveGameFile file(disk_);
  EXPECT_THROW(editSavegame(console, file, 0, "save2.sav", foundHere("save2.sav")), ScriptedKeys::Exhausted);
  EXPECT_EQ(rows(screen.toString())[3].substr(18),
            "\xE2\x86\x90[2J\xE2\x80\xA2\xE2\x99\xAA\xE2\x97\x99 \xC2\xA0xxxxxxxxxxx" + std::string(42, ' '));
}

TEST_F(EditorTest, FileSizeLimitEndsWithSixtyOneAndKeepsEarlierWrites) {
  const std::string before = savegame(570);  // the oil write grows the file by one byte
  dir_.writeFile("save2.sav", before);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{570, 570};
    setrlimit(RLIMIT_FSIZE, &limit);
    const RunResult result = run({"1", "2", "3"});
    _exit(result.error && result.error->code() == 61 && result.error->place() == place::WriteOilField ? 0
                                                                                                      : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = before;
  expected.replace(504, 3, std::string("\x01\0\0", 3));
  expected.replace(440, 3, std::string("\x02\0\0", 3));
  // The oil field is not left half written: what fitted below the limit is taken back.
  EXPECT_EQ(dir_.readFile("save2.sav"), expected);
}

}  // namespace
}  // namespace kvsave
