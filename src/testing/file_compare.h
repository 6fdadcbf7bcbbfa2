// Byte-level looks at host files and screen rows, for the door's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::testing {

// The little-endian 16-bit signed field at `at`.
inline int16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

// The little-endian 32-bit signed field at `at`.
inline int32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes.at(at)) |
                              (static_cast<uint32_t>(bytes.at(at + 1)) << 8) |
                              (static_cast<uint32_t>(bytes.at(at + 2)) << 16) |
                              (static_cast<uint32_t>(bytes.at(at + 3)) << 24));
}

// `bytes` with the little-endian 16-bit field at `at` set to `value`: the
// expected image of a file in which only that field changed.
inline std::vector<uint8_t> With16(std::vector<uint8_t> bytes, size_t at, int32_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
  return bytes;
}

// The same for a 32-bit field; `value` is stored modulo 2^32.
inline std::vector<uint8_t> With32(std::vector<uint8_t> bytes, size_t at, int64_t value) {
  const uint32_t stored = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(stored >> (8 * i));
  return bytes;
}

// Byte-for-byte equality, told as the size or the first differing byte and
// how many differ instead of two dumps of the whole files.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                            const std::vector<uint8_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.size() << " instead of " << expected.size();
  }
  size_t first = actual.size();
  size_t differing = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differing << " byte(s) differ, the first at " << first << ": " << int{actual[first]}
         << " instead of " << int{expected[first]};
}

// True when `after` is `before` with changes inside [from, from + count) only.
inline ::testing::AssertionResult OnlyDiffersWithin(const std::vector<uint8_t>& after,
                                                    const std::vector<uint8_t>& before, size_t from,
                                                    size_t count) {
  if (after.size() != before.size()) {
    return ::testing::AssertionFailure()
           << "size " << after.size() << " instead of " << before.size();
  }
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i] && (i < from || i - from >= count)) {
      return ::testing::AssertionFailure()
             << "byte " << i << " changed outside " << from << ".." << from + count - 1;
    }
  }
  return ::testing::AssertionSuccess();
}

// A main screen row: the left label and value, the right one from column 40.
inline std::string TwoColumns(const std::string& left, const std::string& right) {
  std::string row = left;
  row.resize(39, ' ');
  return row + right;
}

}  // namespace tolvar::testing
