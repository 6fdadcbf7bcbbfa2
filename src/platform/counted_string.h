// Text stored as one length byte followed by up to N characters, the way every
// name and text of the host's and the bank's files is stored. All N character
// bytes are kept, also those beyond the length, so that a record read from a
// file is written back byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvar {

template <size_t N>
struct CountedString {
  static_assert(N <= 255);
  static constexpr size_t kCapacity = N;

  uint8_t length = 0;
  std::array<uint8_t, N> chars{};

  CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  // Keeps the first N characters of a longer text; bytes past the new length
  // are left as they were.
  void Assign(std::string_view text) {
    length = static_cast<uint8_t>(std::min(text.size(), N));
    std::copy_n(text.begin(), length, chars.begin());
  }

  // The significant characters. A length byte above N (a damaged file) shows
  // as N characters.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(chars.data()), std::min<size_t>(length, N)};
  }
  std::string str() const { return std::string(view()); }
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  // Exact comparison: same length, same characters, case distinct. The stored
  // length byte itself must match, so a damaged one (above N) equals nothing.
  friend bool operator==(const CountedString& a, std::string_view b) {
    return a.length == b.size() && a.view() == b;
  }

  // Wire form: the length byte then all N character bytes.
  void DecodeFrom(std::span<const uint8_t> bytes, size_t at) {
    length = bytes[at];
    std::copy_n(bytes.begin() + at + 1, N, chars.begin());
  }
  void EncodeTo(std::span<uint8_t> bytes, size_t at) const {
    bytes[at] = length;
    std::copy_n(chars.begin(), N, bytes.begin() + at + 1);
  }
};

}  // namespace tolvar
