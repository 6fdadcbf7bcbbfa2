// Writes a host BBS directory for tests and the demo: CONFIG.SL2 (6858 bytes),
// NODES.SL2 and USER.SL2, with the fields the door reads set as chosen and
// every other byte a recognisable pattern, so a test can tell a byte carried
// through from one rewritten. Writes raw bytes at the documented offsets on
// purpose, independently of the door's own decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::testing {

// Pattern byte of a file at `offset` (different seeds per file).
uint8_t PatternByte(uint32_t seed, size_t offset);

// The seed of each file's pattern, one per file so that a byte copied into
// the wrong file shows.
namespace fixture_seeds {
inline constexpr uint32_t kConfig = 0x53A1, kNodes = 0x0D35, kUser = 0x05E2;
}  // namespace fixture_seeds

struct FixtureUser {
  std::string name;              // UserName, a counted string at offset 17
  uint16_t access_level = 10;    // offset 206
  int16_t time_left_today = 60;  // offset 218
};

struct HostFixture {
  // CONFIG.SL2
  int16_t node_number = 1;
  int16_t node_count = 1;
  int16_t config_version = 200;
  std::string data_path;  // stored as is; empty = the host directory itself ("<dir>/")
  int32_t caller_record_number = 1;
  int16_t session_minutes_left = 45;
  uint8_t timing_method = 1;
  uint8_t colour_scheme[11] = {7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 14};
  size_t config_size = 6858;  // other sizes make a damaged file

  // NODES.SL2: `node_records` records of 128 patterned bytes; -1 = no file.
  int node_records = 2;

  // USER.SL2: header (RecordSize, DataOffset) then one record per user.
  uint16_t user_record_size = 256;
  int32_t user_data_offset = 12;
  std::vector<FixtureUser> users{{"JOHN CALLER", 10, 60}};
  bool write_user_file = true;

  // Writes the files into `directory` (which must exist; a trailing "/" is optional).
  void Write(const std::string& directory) const;
};

// The demo BBS of the README: a caller with time to bank (record 1) and a
// sysop (record 2, access level 255); `caller_record` picks who is on line.
HostFixture DemoBbs(int caller_record = 1);

// A host of `host.node_count` nodes: its shared files (USER.SL2, NODES.SL2)
// in its data_path, and for each node n a CONFIG.SL2 of its own in
// `root`noden/, with user record n on line and DataPath pointing at the
// shared files. Returns the nodes' directories, which end in a slash.
std::vector<std::string> WriteNodes(HostFixture& host, const std::string& root);

// Byte offsets of the fields, for tests that check files byte for byte.
namespace fixture_offsets {
inline constexpr size_t kNodeNumber = 57, kNodeCount = 59, kConfigVersion = 61, kDataPath = 155,
                        kCallerRecordNumber = 616, kSessionMinutesLeft = 695, kTimingMethod = 816,
                        kColourScheme = 2147;
inline constexpr size_t kUserName = 17, kAccessLevel = 206, kTimeLeftToday = 218;
}  // namespace fixture_offsets

}  // namespace tolvar::testing
