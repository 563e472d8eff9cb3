#include "console/text_screen.hpp"

#include <gtest/gtest.h>

namespace kvsave {
namespace {

TEST(TextScreen, ClearBlanksInCurrentAttribute) {
  TextScreen screen(25, 80);
  screen.setColors(0, 7, Place::None);
  screen.clear();
  EXPECT_EQ(screen.cell(25, 80), (ScreenCell{32, 0x70}));
  EXPECT_EQ(screen.cursorRow(), 1);
}

}  // namespace
}  // namespace kvsave
