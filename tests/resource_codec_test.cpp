#include "savegame/resource_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

using Field = std::array<std::uint8_t, 3>;

TEST(DecodeResourceValue, Complete3ByteFieldsAndFieldsCutToTwoBytes) {
  struct Case {
    BytesView raw;
    std::int64_t amount;
  };
  const Case cases[] = {
      {BytesView("\x10\x27\x00", 3), 10000},
      {BytesView("\x00\x35\x0C", 3), 800000},
      {BytesView("\xFF\xFF\xFF", 3), 16777215},  // above the entry limit, decoded all the same
      {BytesView("\x00\x00\x00", 3), 0},
      {BytesView("\xFF\x00\x00", 3), 255},
      {BytesView("\x00\x01\x00", 3), 256},
      {BytesView("\x00\x00\x01", 3), 65536},
      // The file ends after two bytes: the second byte is the middle and the high byte.
      {BytesView("\x34\x12", 2), 0x34 + 256 * 0x12 + 65536 * 0x12},
      {BytesView("\x00\xFF", 2), 256 * 255 + 65536 * 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeResourceValue(c.raw, Place{14}), c.amount) << testing::PrintToString(c.raw);
  }
}

TEST(DecodeResourceValue, FieldsOfOneByteOrNoneRaise5AtTheGivenPlace) {
  for (BytesView raw : {BytesView("\x34", 1), BytesView()}) {
    try {
      decodeResourceValue(raw, Place{20});
      ADD_FAILURE() << "no failure for " << raw.size() << " bytes";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.code(), 5);
      EXPECT_EQ(error.place(), Place{20});
    }
  }
}

TEST(EncodeResourceValue, RoundsHalvesToEvenAndStoresLeastSignificantByteFirst) {
  struct Case {
    float amount;
    Field bytes;
  };
  // 12345.5 lies between 12345 and 12346 and goes to the even 12346, 0x303A, stored as 3A 30 00;
  // 12346.5 goes down to the same value.
  const Case cases[] = {
      {1000.0f, {0xE8, 0x03, 0x00}},   {65536.0f, {0x00, 0x00, 0x01}}, {800000.0f, {0x00, 0x35, 0x0C}},
      {799999.9f, {0x00, 0x35, 0x0C}},  // held as 799999.875
      {12345.5f, {0x3A, 0x30, 0x00}},  {12346.5f, {0x3A, 0x30, 0x00}}, {0.4f, {0x00, 0x00, 0x00}},
      {0.5f, {0x00, 0x00, 0x00}},      {1.5f, {0x02, 0x00, 0x00}},     {2.5f, {0x02, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeResourceValue(c.amount), c.bytes) << c.amount;
}

TEST(EncodeResourceValue, EveryWholeAmountUpTo800000ComesBackDecoded) {
  // A float holds whole numbers exactly up to 2^24, so the cast changes none of these amounts.
  for (std::int32_t n = 0; n <= 800000; ++n) {
    Field bytes = encodeResourceValue(static_cast<float>(n));
    BytesView raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_EQ(decodeResourceValue(raw, Place::None), n);
  }
}

}  // namespace
}  // namespace kvsave
