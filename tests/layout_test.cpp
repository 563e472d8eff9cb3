#include "savegame/layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "files/directory_search.hpp"
#include "files/posix_file.hpp"
#include "harness/scratch_dir.hpp"
#include "number/numeric_fault.hpp"
#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

constexpr ResourceKind kKinds[] = {ResourceKind::Gold, ResourceKind::Lumber, ResourceKind::Oil};

// Byte i of a test savegame: never 0, so a field read from the wrong place shows.
char fillByte(std::size_t i) {
  // Values run from 1 to 251 and then repeat. Since 251 divides none of the distances between the
  // fields, their first bytes differ: 504 holds 3, 440 holds 190 and 568 holds 67.
  return static_cast<char>(1 + i % 251);
}

std::string savegameOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = fillByte(i);
  return bytes;
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { PendingNumericFault::clear(); }
  void TearDown() override { PendingNumericFault::clear(); }

  // Opens a savegame with exactly these bytes.
  void openWith(const std::string& bytes) {
    dir_.writeFile("SAVE.SAV", bytes);
    file_.open((dir_ / "SAVE.SAV").string(), *plainFileOf(dir_.path(), "SAVE.SAV"), Place{1});
  }
  std::string onDisk() const { return dir_.readFile("SAVE.SAV").value_or("<unreadable>"); }

  test::ScratchDir dir_;
  PosixFileRequests disk_;
  SaveGameFile file_{disk_};
};

TEST_F(LayoutTest, FieldPositionsForLevelOffsetsRoundHalvesToEven) {
  struct Case {
    float offset;
    std::int32_t gold, lumber, oil;
  };
  // With offset 0 the fields lie at 504, 440 and 568. A sum halfway between two integers goes to
  // the even one: 504 + 1.5 = 505.5 and 504 + 2.5 = 506.5 both give 506. Negative positions are
  // returned as they are, without a fault.
  const Case cases[] = {
      {0.0f, 504, 440, 568}, {20.0f, 524, 460, 588},       {-20.0f, 484, 420, 548}, {0.5f, 504, 440, 568},
      {1.5f, 506, 442, 570}, {2.5f, 506, 442, 570},        {0.6f, 505, 441, 569},   {-0.5f, 504, 440, 568},
      {-504.0f, 0, -64, 64}, {-1000.0f, -496, -560, -432},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldPosition(ResourceKind::Gold, c.offset), c.gold) << c.offset;
    EXPECT_EQ(fieldPosition(ResourceKind::Lumber, c.offset), c.lumber) << c.offset;
    EXPECT_EQ(fieldPosition(ResourceKind::Oil, c.offset), c.oil) << c.offset;
  }
  EXPECT_FALSE(PendingNumericFault::peek().has_value());
}

TEST_F(LayoutTest, PositionBeyond32BitsIsNothingAndRecordsFault6) {
  struct Case {
    ResourceKind kind;
    float offset;
    std::optional<std::int32_t> position;
  };
  // The limits apply to the sum, not to the offset. 2147483008 + 504 = 2147483512 still fits below
  // 2147483647, but 2147483392 + 504 = 2147483896 does not; at the lower end -2147484160 + 504 =
  // -2147483656 is 8 too low.
  const Case cases[] = {
      {ResourceKind::Lumber, 3e9f, std::nullopt},
      {ResourceKind::Oil, -3e9f, std::nullopt},
      {ResourceKind::Gold, 9e9f, std::nullopt},
      // Either side of the signed 32-bit range, with floats as close as they come.
      {ResourceKind::Gold, 2147483008.0f, 2147483512},
      {ResourceKind::Gold, 2147483392.0f, std::nullopt},
      {ResourceKind::Gold, -2147483904.0f, -2147483400},
      {ResourceKind::Gold, -2147484160.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fault left by one case would otherwise still be seen by the next one that succeeds.
    PendingNumericFault::clear();
    EXPECT_EQ(fieldPosition(c.kind, c.offset), c.position) << c.offset;
    EXPECT_EQ(PendingNumericFault::peek(), c.position ? std::nullopt : std::optional<int>(6)) << c.offset;
  }
}

TEST_F(LayoutTest, DescriptionIsTheFirst20BytesOrAsManyAsTheFileHolds) {
  for (std::size_t size : {600u, 20u, 10u, 0u}) {
    std::string bytes = savegameOfSize(size);
    openWith(bytes);
    EXPECT_EQ(readDescription(file_, Place{2}), bytes.substr(0, 20)) << size;
  }
}

TEST_F(LayoutTest, FieldsAreThe3BytesAtTheirPositions) {
  std::string bytes = savegameOfSize(2048);
  openWith(bytes);
  for (float offset : {0.0f, 20.0f, -20.0f}) {
    for (ResourceKind kind : kKinds) {
      auto position = static_cast<std::size_t>(*fieldPosition(kind, offset));
      EXPECT_EQ(readField(file_, kind, offset, Place{3}), bytes.substr(position, 3));
    }
  }
}

TEST_F(LayoutTest, FieldCutShortByTheEndOfTheFileIsNoFailure) {
  struct Case {
    std::size_t size;
    std::size_t delivered;
  };
  // Gold lies at 504 to 506 with offset 0.
  const Case cases[] = {{507, 3}, {506, 2}, {505, 1}, {504, 0}, {100, 0}, {0, 0}};
  for (const Case& c : cases) {
    std::string bytes = savegameOfSize(c.size);
    openWith(bytes);
    Bytes field = readField(file_, ResourceKind::Gold, 0.0f, Place{3});
    EXPECT_EQ(field, bytes.substr(std::min<std::size_t>(504, c.size), c.delivered)) << c.size;
  }
}

TEST_F(LayoutTest, WriteFieldReplacesExactlyTheBytesThatWereRead) {
  std::string bytes = savegameOfSize(1024);
  openWith(bytes);
  writeField(file_, ResourceKind::Lumber, 20.0f, {0x88, 0x13, 0x00}, Place{30});
  file_.closeAll(Place{33});
  bytes.replace(460, 3, "\x88\x13\x00", 3);
  EXPECT_EQ(onDisk(), bytes);
}

TEST_F(LayoutTest, WriteFieldTwoBytesBeforeTheEndGrowsTheFileByOne) {
  std::string bytes = savegameOfSize(506);
  openWith(bytes);
  writeField(file_, ResourceKind::Gold, 0.0f, {0x10, 0x27, 0x01}, Place{28});
  file_.closeAll(Place{33});
  EXPECT_EQ(onDisk(), bytes.substr(0, 504) + std::string("\x10\x27\x01", 3));
}

TEST_F(LayoutTest, OverflowedPositionReadsNothingAndNeverWrites) {
  std::string bytes = savegameOfSize(700);
  openWith(bytes);
  for (ResourceKind kind : kKinds) {
    EXPECT_EQ(readField(file_, kind, 3e9f, Place{3}), "");
  }
  EXPECT_EQ(PendingNumericFault::peek(), 6);
  try {
    writeField(file_, ResourceKind::Gold, 3e9f, {1, 2, 3}, Place{28});
    ADD_FAILURE() << "a write at an overflowed position went through";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), 6);
    EXPECT_EQ(error.place(), Place{28});
  }
  file_.closeAll(Place{33});
  EXPECT_EQ(onDisk(), bytes);
}

TEST_F(LayoutTest, NegativeFieldPositionRaises63) {
  openWith(savegameOfSize(700));
  try {
    readField(file_, ResourceKind::Lumber, -441.0f, Place{4});
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), 63);
    EXPECT_EQ(error.place(), Place{4});
  }
}

}  // namespace
}  // namespace kvsave
