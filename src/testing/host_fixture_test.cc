/*
 * Writes host directories with HostFixture::Write, reads the files back as raw bytes and compares
 * them with literal values and with PatternByte. The offsets and seeds come from the same header
 * the writer uses, so these tests check how values are placed and encoded, not whether the offset
 * constants are right. Bytes next to a field are compared with the pattern to show that a store
 * touched nothing beyond its own width. Damaged layouts are made by shrinking a size in the
 * fixture before Write.
 */
#include "testing/host_fixture.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/temp_dir.h"

namespace tolvar::testing {
namespace {

namespace off = fixture_offsets;

// Reads through at(), so a file too short for the field throws instead of yielding a stray value.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted
  // by 24 as an int would reach the sign bit.
  return static_cast<uint32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16)) |
         (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

TEST(PatternByteTest, VariesWithOffsetAndSeed) {
  std::set<uint8_t> values;
  int same_as_neighbour = 0, same_across_seeds = 0;
  for (size_t i = 0; i < 1024; ++i) {
    values.insert(PatternByte(1, i));
    if (PatternByte(1, i) == PatternByte(1, i + 1)) ++same_as_neighbour;
    if (PatternByte(1, i) == PatternByte(2, i)) ++same_across_seeds;
  }
  // Close to uniform: nearly every byte value turns up, few coincidences.
  EXPECT_GT(values.size(), 200u);
  // Chance alone gives about 1024 / 256 = 4 equal pairs, so 20 leaves ample room while still
  // catching a pattern that repeats.
  EXPECT_LT(same_as_neighbour, 20);
  EXPECT_LT(same_across_seeds, 20);
}

class HostFixtureTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(HostFixtureTest, ConfigHoldsTheFieldsAtTheirOffsets) {
  HostFixture f;
  f.node_number = 3;
  f.node_count = -2;
  f.config_version = 201;
  // Four different bytes, so any mix-up of the byte order changes the value read back.
  f.caller_record_number = 0x01020304;
  f.session_minutes_left = -7;
  f.timing_method = 3;
  f.Write(dir.path());
  const auto config = ReadFileBytes(dir.File("CONFIG.SL2"));
  ASSERT_EQ(config.size(), 6858u);
  EXPECT_EQ(U16(config, off::kNodeNumber), 3);
  // Negative fields are stored in two's complement: -2 becomes 65536 - 2 = 0xFFFE.
  EXPECT_EQ(U16(config, off::kNodeCount), 0xFFFE);
  EXPECT_EQ(U16(config, off::kConfigVersion), 201);
  EXPECT_EQ(U32(config, off::kCallerRecordNumber), 0x01020304u);
  EXPECT_EQ(U16(config, off::kSessionMinutesLeft), 0xFFF9);
  EXPECT_EQ(config[off::kTimingMethod], 3);
  for (int slot = 0; slot < 11; ++slot)
    EXPECT_EQ(config[off::kColourScheme + slot], f.colour_scheme[slot]);
  // No DataPath given: the host directory itself, with its separator.
  const std::string path = dir.path();
  ASSERT_EQ(config[off::kDataPath], path.size());
  EXPECT_EQ(std::string(config.begin() + off::kDataPath + 1,
                        config.begin() + off::kDataPath + 1 + path.size()),
            path);
  // Everything else is the pattern.
  EXPECT_EQ(config[0], PatternByte(fixture_seeds::kConfig, 0));
  EXPECT_EQ(config[6857], PatternByte(fixture_seeds::kConfig, 6857));
  // The first byte after the two-byte field, which a wider store would overwrite.
  EXPECT_EQ(config[off::kSessionMinutesLeft + 2],
            PatternByte(fixture_seeds::kConfig, off::kSessionMinutesLeft + 2));
}

TEST_F(HostFixtureTest, DamagedSizesAndMissingFiles) {
  HostFixture f;
  f.config_size = 100;  // cuts off every field from DataPath on
  f.data_path = "C:\\BBS\\DATA\\";
  f.node_records = -1;
  f.write_user_file = false;
  f.Write(dir.path());
  const auto config = ReadFileBytes(dir.File("CONFIG.SL2"));
  ASSERT_EQ(config.size(), 100u);
  // The version ends at byte 63, inside the 100 bytes, so it is still written.
  EXPECT_EQ(U16(config, off::kConfigVersion), 200);
  EXPECT_FALSE(FileExists(dir.File("NODES.SL2")));
  EXPECT_FALSE(FileExists(dir.File("USER.SL2")));

  f.config_size = 6858;
  // Zero records still creates the file, only empty, whereas -1 above creates none.
  f.node_records = 0;
  f.Write(dir.path());
  const auto full = ReadFileBytes(dir.File("CONFIG.SL2"));
  EXPECT_EQ(full[off::kDataPath], 12);
  EXPECT_EQ(std::string(full.begin() + off::kDataPath + 1, full.begin() + off::kDataPath + 13),
            "C:\\BBS\\DATA\\");
  ASSERT_TRUE(FileExists(dir.File("NODES.SL2")));
  EXPECT_TRUE(ReadFileBytes(dir.File("NODES.SL2")).empty());
}

TEST_F(HostFixtureTest, UserFileHeaderAndRecords) {
  HostFixture f;
  f.user_record_size = 256;
  // Beyond the 12-byte header, which leaves bytes 12 to 39 as a gap to check.
  f.user_data_offset = 40;
  f.users = {{"FIRST", 10, 30}, {"SECOND ONE", 255, -5}};
  f.node_records = 3;
  f.Write(dir.path());
  const auto user = ReadFileBytes(dir.File("USER.SL2"));
  ASSERT_EQ(user.size(), 40u + 2 * 256);
  EXPECT_EQ(U16(user, 2), 256);
  EXPECT_EQ(U32(user, 4), 40u);
  // Bytes 0-1, 8-11 and the gap to DataOffset are pattern.
  for (size_t at : {0u, 1u, 8u, 11u, 12u, 39u})
    EXPECT_EQ(user[at], PatternByte(fixture_seeds::kUser, at)) << at;
  // Record 2 starts at 296, directly after record 1.
  const size_t second = 40 + 256;
  EXPECT_EQ(user[second + off::kUserName], 10);
  EXPECT_EQ(std::string(user.begin() + second + off::kUserName + 1,
                        user.begin() + second + off::kUserName + 11),
            "SECOND ONE");
  EXPECT_EQ(U16(user, second + off::kAccessLevel), 255);
  EXPECT_EQ(U16(user, second + off::kTimeLeftToday), 0xFFFB);
  EXPECT_EQ(U16(user, 40 + off::kTimeLeftToday), 30);
  // The name's unused characters keep the pattern.
  EXPECT_EQ(user[40 + off::kUserName + 6],
            PatternByte(fixture_seeds::kUser, 40 + off::kUserName + 6));
  EXPECT_EQ(ReadFileBytes(dir.File("NODES.SL2")).size(), 3u * 128);
}

TEST_F(HostFixtureTest, FieldsBeyondAShortRecordAreLeftOut) {
  HostFixture f;
  // Write fills each record in a buffer of its own size, so a time left ending at 220 is dropped
  // rather than spilling over. In the file it would have landed at 12 + 218 = 230, which is byte 8
  // of record 2.
  f.user_record_size = 210;  // holds the access level (206) but not the time left (218)
  f.users = {{"A", 0x1234, 77}, {"B", 0x5678, 88}};
  f.Write(dir.path());
  const auto user = ReadFileBytes(dir.File("USER.SL2"));
  ASSERT_EQ(user.size(), 12u + 2 * 210);
  EXPECT_EQ(U16(user, 12 + off::kAccessLevel), 0x1234);
  EXPECT_EQ(U16(user, 12 + 210 + off::kAccessLevel), 0x5678);
  // Offset 218 of record 1 is inside record 2, untouched by record 1's field.
  EXPECT_EQ(user[12 + 218], PatternByte(fixture_seeds::kUser, 12 + 218));
}

}  // namespace
}  // namespace tolvar::testing
