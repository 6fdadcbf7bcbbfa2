#include "platform/coding.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvar {
namespace {

// The files are little-endian whatever the host is: the bytes of a value
// are fixed by the coding alone, never by the machine's own order.
TEST(CodingTest, FieldsAreLittleEndianOnEveryHost) {
  std::vector<uint8_t> bytes(7, 0);
  EncodeU16(bytes, 0, 0x1234);
  EncodeI32(bytes, 2, -2);
  EncodeU8(bytes, 6, 0xAB);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xAB}));

  const std::vector<uint8_t> stored = {0x01, 0x02, 0x03, 0x04, 0x80};
  EXPECT_EQ(DecodeU16(stored, 0), 0x0201);
  EXPECT_EQ(DecodeU32(stored, 0), 0x04030201u);
  EXPECT_EQ(DecodeI32(stored, 1), static_cast<int32_t>(0x80040302u));
  EXPECT_EQ(DecodeI16(stored, 3), static_cast<int16_t>(0x8004));
}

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

// Images as long as CONFIG.SL2's are compared a block at a time: every
// change, near a block's edge or not, must still be found.
TEST(DifferingBytesTest, FindsEveryChangeOfALongImage) {
  for (const size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    const std::vector<uint8_t> before(size, 7);
    EXPECT_EQ(DifferingBytes(before, before), (std::pair<size_t, size_t>{size, size}));
    for (size_t first = 0; first < size; ++first) {
      for (size_t last = first; last < size; ++last) {
        std::vector<uint8_t> now = before;
        now[first] = 8;
        now[last] = 9;
        ASSERT_EQ(DifferingBytes(now, before), (std::pair<size_t, size_t>{first, last + 1}))
            << "size " << size << ", bytes " << first << " and " << last;
      }
    }
  }
}

}  // namespace
}  // namespace tolvar
