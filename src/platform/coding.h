// Fixed-width little-endian encoding of record fields at named offsets. Every
// file record of the program is decoded from and encoded into a byte buffer
// with these; no struct is ever copied to or from a file as memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace tolvar {

inline uint8_t DecodeU8(std::span<const uint8_t> b, size_t at) { return b[at]; }

inline uint16_t DecodeU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline int16_t DecodeI16(std::span<const uint8_t> b, size_t at) {
  return static_cast<int16_t>(DecodeU16(b, at));
}

inline uint32_t DecodeU32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline int32_t DecodeI32(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(DecodeU32(b, at));
}

inline void EncodeU8(std::span<uint8_t> b, size_t at, uint8_t v) { b[at] = v; }

inline void EncodeU16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void EncodeI16(std::span<uint8_t> b, size_t at, int16_t v) {
  EncodeU16(b, at, static_cast<uint16_t>(v));
}

inline void EncodeU32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void EncodeI32(std::span<uint8_t> b, size_t at, int32_t v) {
  EncodeU32(b, at, static_cast<uint32_t>(v));
}

// Where `now` differs from `before` (spans of one size): the bytes
// [first, last), first == last when none differ. A record's save writes just
// these, so that a write cut short cannot leave half of a change behind.
inline std::pair<size_t, size_t> DifferingBytes(std::span<const uint8_t> now,
                                                std::span<const uint8_t> before) {
  // A save asks this of the whole CONFIG.SL2 image (some 7 KB) where a few
  // bytes changed: whole blocks are compared first, memcmp's fast path.
  constexpr size_t kBlock = 64;
  const size_t size = now.size();
  size_t first = 0;
  while (first + kBlock <= size &&
         std::memcmp(now.data() + first, before.data() + first, kBlock) == 0) {
    first += kBlock;
  }
  while (first < size && now[first] == before[first]) ++first;
  size_t last = size;
  while (last >= first + kBlock &&
         std::memcmp(now.data() + last - kBlock, before.data() + last - kBlock, kBlock) == 0) {
    last -= kBlock;
  }
  while (last > first && now[last - 1] == before[last - 1]) --last;
  return {first, last};
}

}  // namespace tolvar
