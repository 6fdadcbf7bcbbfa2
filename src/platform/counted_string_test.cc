#include "platform/counted_string.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tolvar {
namespace {

TEST(CountedStringTest, KeepsTheFirstCharactersAndTheBytesBehindTheLength) {
  CountedString<5> text("ABCDEFG");
  EXPECT_EQ(text.view(), "ABCDE");
  text.Assign("xy");
  EXPECT_EQ(text.view(), "xy");
  // What a file held behind the length goes back to it unchanged.
  std::array<uint8_t, 6> bytes{};
  text.EncodeTo(bytes, 0);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{2, 'x', 'y', 'C', 'D', 'E'}));
}

TEST(CountedStringTest, ComparesLengthAndCharactersExactly) {
  CountedString<5> text("Ann");
  EXPECT_TRUE(text == "Ann");
  EXPECT_FALSE(text == "ANN");
  EXPECT_FALSE(text == "An");
  EXPECT_FALSE(text == "Anna");
  // A damaged length byte shows as the whole capacity but equals nothing.
  const std::array<uint8_t, 6> damaged{200, 'A', 'B', 'C', 'D', 'E'};
  text.DecodeFrom(damaged, 0);
  EXPECT_EQ(text.view(), "ABCDE");
  EXPECT_FALSE(text == "ABCDE");
}

}  // namespace
}  // namespace tolvar
