/*
 * Builds CONFIG.SL2, NODES.SL2 and USER.SL2 in memory and writes each one whole. Every buffer
 * starts as a pattern computed from a seed and the byte's position, and the chosen fields are then
 * stored over it, so an untouched byte can be recomputed with PatternByte. HostFixture::Write does
 * this for one directory; DemoBbs fills in a ready-made fixture, and WriteNodes calls Write once
 * for the shared directory and once per node. Bad input and failed writes are reported by
 * exceptions.
 */
#include "testing/host_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tolvar::testing {

namespace {

constexpr uint32_t kConfigSeed = fixture_seeds::kConfig;
constexpr uint32_t kNodesSeed = fixture_seeds::kNodes;
constexpr uint32_t kUserSeed = fixture_seeds::kUser;

constexpr size_t kNodeRecordBytes = 128;
// The least size of USER.SL2: the header is there even with no users and a DataOffset of 0.
constexpr size_t kUserHeaderBytes = 12;

// Byte i gets the pattern of file position `first_offset` + i, so a buffer that begins further
// into a file still matches it.
std::vector<uint8_t> Patterned(uint32_t seed, size_t size, size_t first_offset = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(seed, first_offset + i);
  return bytes;
}

// Little-endian stores that drop whatever would fall past the end, so that a
// short (damaged) file simply lacks the field.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  // A field is stored whole or not at all. In a CONFIG.SL2 of 60 bytes the node number at 57 fits,
  // but the node count at 59 would need 61 bytes and is dropped.
  if (at + 2 > bytes.size()) return;
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  if (at + 4 > bytes.size()) return;
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutByte(std::vector<uint8_t>& bytes, size_t at, uint8_t value) {
  if (at < bytes.size()) bytes[at] = value;
}

// Length byte then the characters; the bytes after them keep their pattern.
void PutCounted(std::vector<uint8_t>& bytes, size_t at, const std::string& text) {
  // The length has to fit in one byte. This is tested before the room in the buffer, so a text
  // that is too long throws even where a short file would have dropped it.
  if (text.size() > 255) throw std::invalid_argument("text too long for a counted string: " + text);
  if (at + 1 + text.size() > bytes.size()) return;
  bytes[at] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) bytes[at + 1 + i] = static_cast<uint8_t>(text[i]);
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only here; the check has to
  // come after it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// A cheap mix of seed and offset: neighbouring bytes differ, the sequence does
// not repeat within a file, and a zero byte is no more common than any other.
uint8_t PatternByte(uint32_t seed, size_t offset) {
  uint32_t x = seed * 0x9E3779B1u ^ static_cast<uint32_t>(offset) * 0x85EBCA77u;
  // The low byte of the products depends only on the low byte of the offset, so without these
  // shifts the pattern would repeat every 256 bytes.
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<uint8_t>(x);
}

void HostFixture::Write(const std::string& directory) const {
  namespace off = fixture_offsets;
  std::string dir = directory;
  if (dir.empty()) throw std::invalid_argument("no directory for the host fixture");
  // File names are appended directly to `dir`, and it is also stored as DataPath when `data_path`
  // is empty, so it has to end in a slash.
  if (dir.back() != '/') dir += '/';

  std::vector<uint8_t> config = Patterned(kConfigSeed, config_size);
  Put16(config, off::kNodeNumber, static_cast<uint16_t>(node_number));
  Put16(config, off::kNodeCount, static_cast<uint16_t>(node_count));
  Put16(config, off::kConfigVersion, static_cast<uint16_t>(config_version));
  PutCounted(config, off::kDataPath, data_path.empty() ? dir : data_path);
  Put32(config, off::kCallerRecordNumber, static_cast<uint32_t>(caller_record_number));
  Put16(config, off::kSessionMinutesLeft, static_cast<uint16_t>(session_minutes_left));
  PutByte(config, off::kTimingMethod, timing_method);
  for (size_t slot = 0; slot < 11; ++slot)
    PutByte(config, off::kColourScheme + slot, colour_scheme[slot]);
  WriteWhole(dir + "CONFIG.SL2", config);

  // A count of 0 writes an empty file. With -1 nothing is written, and a NODES.SL2 already in the
  // directory stays.
  if (node_records >= 0) {
    WriteWhole(dir + "NODES.SL2",
               Patterned(kNodesSeed, static_cast<size_t>(node_records) * kNodeRecordBytes));
  }

  if (write_user_file) {
    // Thrown after CONFIG.SL2 and perhaps NODES.SL2 have been written; those files stay.
    if (user_data_offset < 0) throw std::invalid_argument("negative DataOffset for USER.SL2");
    const size_t data_offset = static_cast<size_t>(user_data_offset);
    // Two users of 256 bytes at offset 12 make 12 + 512 = 524 bytes.
    const size_t size = std::max(kUserHeaderBytes, data_offset + users.size() * user_record_size);
    // Every byte starts as pattern by file position: header bytes 0-1 and 8-11
    // and the gap up to DataOffset keep it.
    std::vector<uint8_t> user_file = Patterned(kUserSeed, size);
    for (size_t i = 0; i < users.size(); ++i) {
      const size_t start = data_offset + i * user_record_size;
      // The fields are set in a copy of one record so that the bounds checks stop at its end: with
      // a record size of 100, the access level at 206 is dropped instead of landing in a later
      // record.
      std::vector<uint8_t> record(user_file.begin() + start,
                                  user_file.begin() + start + user_record_size);
      const FixtureUser& user = users[i];
      PutCounted(record, off::kUserName, user.name);
      Put16(record, off::kAccessLevel, user.access_level);
      Put16(record, off::kTimeLeftToday, static_cast<uint16_t>(user.time_left_today));
      std::copy(record.begin(), record.end(), user_file.begin() + start);
    }
    // The header last: with a DataOffset below 12 it wins over record 1.
    Put16(user_file, 2, user_record_size);
    Put32(user_file, 4, static_cast<uint32_t>(user_data_offset));
    WriteWhole(dir + "USER.SL2", user_file);
  }
}

HostFixture DemoBbs(int caller_record) {
  // `data_path` stays empty, so DataPath becomes the directory that Write is given.
  HostFixture bbs;
  bbs.node_number = 1;
  bbs.node_count = 1;
  bbs.node_records = 2;
  bbs.session_minutes_left = 60;
  bbs.timing_method = 1;
  bbs.caller_record_number = caller_record;
  bbs.users = {{"JOHN CALLER", 10, 90}, {"SYSOP", 255, 120}};
  return bbs;
}

// `data_path` must be set, since Write refuses an empty directory, and `users` needs an entry for
// each node for record n to exist. `host` is changed: it keeps the numbers of the last node.
std::vector<std::string> WriteNodes(HostFixture& host, const std::string& root) {
  std::filesystem::create_directories(host.data_path);
  host.Write(host.data_path);
  std::vector<std::string> nodes;
  for (int n = 1; n <= host.node_count; ++n) {
    host.node_number = static_cast<int16_t>(n);
    host.caller_record_number = n;
    // `root` is used as a plain prefix: "/tmp/x/" gives "/tmp/x/node1/", so it has to bring its
    // own slash.
    nodes.push_back(root + "node" + std::to_string(n) + "/");
    std::filesystem::create_directories(nodes.back());
    // Write also puts a USER.SL2 and a NODES.SL2 here if the fixture asks for them, but DataPath
    // in this CONFIG.SL2 names the shared directory.
    host.Write(nodes.back());
  }
  return nodes;
}

}  // namespace tolvar::testing
