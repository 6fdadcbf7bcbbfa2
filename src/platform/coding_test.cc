/*
 * Checks DifferingBytes against one six-byte record, each case giving the changed bytes and the
 * half-open range expected back.
 */
#include "platform/coding.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvar {
namespace {

TEST(DifferingBytesTest, SpansTheFirstToTheLastChangedByte) {
  const std::vector<uint8_t> before = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* label;
    std::vector<uint8_t> now;
    size_t first, last;
  };
  // With no change the first scan runs to the end, so the empty range is {6, 6}, not {0, 0}.
  // Changes at 1 and 4 give {1, 5}, unchanged bytes 2 and 3 included.
  const Case cases[] = {
      {"nothing changed", {1, 2, 3, 4, 5, 6}, 6, 6},
      {"the first byte", {9, 2, 3, 4, 5, 6}, 0, 1},
      {"the last byte", {1, 2, 3, 4, 5, 9}, 5, 6},
      {"two bytes in the middle", {1, 2, 9, 9, 5, 6}, 2, 4},
      {"two apart, and what lies between", {1, 9, 3, 4, 9, 6}, 1, 5},
      {"every byte", {0, 0, 0, 0, 0, 0}, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [first, last] = DifferingBytes(c.now, before);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
  EXPECT_EQ(DifferingBytes({}, {}), (std::pair<size_t, size_t>{0, 0}));
}

}  // namespace
}  // namespace tolvar
