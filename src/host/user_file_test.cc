/*
 * Checks how USER.SL2 records are read, decoded and written back, by running the real functions on
 * files that a fixture writes to disk. Each test but the last builds a UserRig, and those that
 * need the file call Open. Most write-back tests then compare the whole file with its bytes from
 * before, so a stray write to a neighbouring record shows up too. Record n starts at 12 + (n - 1)
 * * record size, which is where the literal positions come from.
 */
#include "host/user_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/host_config.h"
#include "host/shared_file.h"
#include "platform/coding.h"
#include "platform/termination.h"
#include "testing/host_fixture.h"
#include "testing/host_rig.h"

namespace tolvar {
namespace {

using testing::FileOperation;
namespace fixture = testing::fixture_offsets;

using testing::kNoStop;
using testing::StopCode;

// The start-up marker byte of a record that was cleared, not read.
constexpr uint8_t kClearedStartupMarker = 24;

// The constructor fills the fixture but writes nothing to disk, so a test can still change the
// record size or leave out the user file before it calls Open.
struct UserRig : testing::HostRig {
  UserRig() {
    StartHostConfig(host);
    StartUserFile(host, chain);
    SetConfigDir(host, dir.path());
    fixture.timing_method = 0;
    // The third user tests the decoding: 511 is 01FFh, whose low byte alone would read as 255, and
    // -7 comes out right only from a signed read.
    fixture.users = {{"FIRST CALLER", 10, 60}, {"SYSOP", 255, 120}, {"THIRD", 511, -7}};
  }
  // Writes the host directory and opens CONFIG.SL2, NODES.SL2 and USER.SL2.
  void Open() {
    // A failed ASSERT returns from Open only; the calling test's body goes on.
    fixture.Write(dir.path());
    ASSERT_TRUE(OpenHostFiles(host));
    ASSERT_TRUE(OpenUserFile(host));
  }
  std::string UserPath() const { return dir.File("USER.SL2"); }

  ShutdownChain chain;
  testing::HostFixture fixture;
};

TEST(StartUserFileTest, ClearsTheRecordAndInstallsTheClosingStep) {
  UserRig rig;
  // Longer than a cleared record and filled with EEh, so the comparison below fails if
  // StartUserFile keeps the old size or any old byte.
  rig.host.user_record.bytes.assign(300, 0xEE);
  StartUserFile(rig.host, rig.chain);
  std::vector<uint8_t> expected(256, 0);
  expected[user_record_offsets::kStartupMarker] = kClearedStartupMarker;
  EXPECT_EQ(rig.host.user_record.bytes, expected);
  EXPECT_FALSE(rig.host.user_file.IsOpen);

  rig.Open();
  // Counted with the host's other files open as well: a drop of exactly one shows that the closing
  // step leaves those alone.
  const int descriptors = testing::OpenDescriptors();
  rig.chain.Run();
  EXPECT_FALSE(rig.host.user_file.IsOpen);
  EXPECT_EQ(testing::OpenDescriptors(), descriptors - 1);
}

TEST(StartUserFileTest, ClosingStepIsHarmlessWhenTheFileWasNeverOpened) {
  UserRig rig;
  const int descriptors = testing::OpenDescriptors();
  rig.chain.Run();
  EXPECT_FALSE(rig.host.user_file.IsOpen);
  EXPECT_EQ(testing::OpenDescriptors(), descriptors);
  // The closing step tests IsOpen first, but this direct call does not, so it covers closing a
  // file that was never opened. The blank row shows that no error was reported.
  CloseUserFile(rig.host);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(OpenUserFileTest, NamesTheFileByDataPathAsStored) {
  UserRig rig;
  rig.Open();
  EXPECT_EQ(rig.host.user_file.file.name, rig.dir.path() + "USER.SL2");
  EXPECT_EQ(rig.host.user_file.RecordSize, 256);
  EXPECT_EQ(rig.host.user_file.DataOffset, 12);
}

TEST(OpenUserFileTest, MissingUserFileIsFalse) {
  UserRig rig;
  // The other host files are still written, so OpenHostFiles succeeds and the false result can
  // only come from USER.SL2.
  rig.fixture.write_user_file = false;
  rig.fixture.Write(rig.dir.path());
  ASSERT_TRUE(OpenHostFiles(rig.host));
  EXPECT_FALSE(OpenUserFile(rig.host));
  EXPECT_FALSE(rig.host.user_file.IsOpen);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(UserRecordTest, ReadsTheNumberedRecordAndItsFields) {
  struct Case {
    int32_t n;
    size_t position;
    const char* name;
    uint16_t access;
    int16_t time_left;
  };
  // With 256-byte records, record 2 starts at 12 + 256 = 268 and record 3 at 12 + 512 = 524.
  for (const Case c : {Case{1, 12, "FIRST CALLER", 10, 60}, Case{2, 268, "SYSOP", 255, 120},
                       Case{3, 524, "THIRD", 511, -7}}) {
    UserRig rig;
    rig.Open();
    const std::vector<uint8_t> file = testing::ReadFileBytes(rig.UserPath());
    ReadUserRecord(rig.host, rig.host.user_record, c.n);
    const auto& bytes = rig.host.user_record.bytes;
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                           file.begin() + static_cast<std::ptrdiff_t>(c.position)))
        << c.n;
    EXPECT_EQ(UserName(rig.host.user_record), c.name);
    EXPECT_EQ(AccessLevel(rig.host.user_record), c.access);  // 511 is not 255
    EXPECT_EQ(TimeLeftToday(rig.host.user_record), c.time_left);
  }
}

TEST(UserRecordTest, WriteBackChangesOnlyTheMinutesOfThatRecord) {
  UserRig rig;
  rig.Open();
  const std::vector<uint8_t> original = testing::ReadFileBytes(rig.UserPath());
  // Reading first gives WriteUserRecord a copy to compare with, so it writes only the differing
  // bytes. Going from 120 to 95 minutes changes just the low byte, as the high byte is 0 in both.
  ReadUserRecord(rig.host, rig.host.user_record, 2);
  SetTimeLeftToday(rig.host.user_record, 95);
  WriteUserRecord(rig.host, rig.host.user_record, 2);
  std::vector<uint8_t> expected = original;
  expected[268 + fixture::kTimeLeftToday] = 95;
  expected[268 + fixture::kTimeLeftToday + 1] = 0;
  EXPECT_EQ(testing::ReadFileBytes(rig.UserPath()), expected);
}

TEST(UserRecordTest, LongerRecordsRoundTripWhole) {
  UserRig rig;
  rig.fixture.user_record_size = 300;
  rig.Open();
  const std::vector<uint8_t> original = testing::ReadFileBytes(rig.UserPath());
  // The cleared record has 256 bytes, so the read must grow the buffer to 300 before it is filled.
  ReadUserRecord(rig.host, rig.host.user_record, 2);
  ASSERT_EQ(rig.host.user_record.bytes.size(), 300u);
  EXPECT_TRUE(std::equal(rig.host.user_record.bytes.begin(), rig.host.user_record.bytes.end(),
                         original.begin() + 12 + 300));
  EXPECT_EQ(UserName(rig.host.user_record), "SYSOP");
  // Turns 120 (0078h) into FFFFh, so both bytes of the field differ and must reach the file.
  SetTimeLeftToday(rig.host.user_record, -1);
  WriteUserRecord(rig.host, rig.host.user_record, 2);
  std::vector<uint8_t> expected = original;
  expected[312 + fixture::kTimeLeftToday] = 0xFF;
  expected[312 + fixture::kTimeLeftToday + 1] = 0xFF;
  EXPECT_EQ(testing::ReadFileBytes(rig.UserPath()), expected);
}

TEST(UserRecordTest, ShorterRecordsKeepTheStartupValuesBeyondTheirEnd) {
  UserRig rig;
  rig.fixture.user_record_size = 200;
  rig.Open();
  const std::vector<uint8_t> original = testing::ReadFileBytes(rig.UserPath());
  ReadUserRecord(rig.host, rig.host.user_record, 1);
  const auto& bytes = rig.host.user_record.bytes;
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 200, original.begin() + 12));
  EXPECT_TRUE(std::all_of(bytes.begin() + 200, bytes.end(), [](uint8_t b) { return b == 0; }));
  // The fields at offsets 218 and 206 lie past the 200 bytes read, so they keep the zeros from
  // start-up.
  EXPECT_EQ(TimeLeftToday(rig.host.user_record), 0);
  EXPECT_EQ(AccessLevel(rig.host.user_record), 0);

  // Only the record's own 200 bytes go back: record 2 right after it is untouched.
  SetTimeLeftToday(rig.host.user_record, 33);
  // The new minutes lie outside the 200 bytes compared, so without this flip nothing would be
  // written. A write of the full 256-byte buffer would run 56 bytes into record 2, which starts at
  // 212.
  rig.host.user_record.bytes[150] ^= 0xFF;
  WriteUserRecord(rig.host, rig.host.user_record, 1);
  std::vector<uint8_t> expected = original;
  expected[12 + 150] ^= 0xFF;
  EXPECT_EQ(testing::ReadFileBytes(rig.UserPath()), expected);
}

// A failed write-back is the WRITE report and exit code 2, with the file as it
// was, whether the record goes out as it is or padded to the file's records.
TEST(UserRecordTest, FailedWriteBackIsReportedAndChangesNothing) {
  struct Case {
    uint16_t record_size;
    FileOperation operation;
    int code;
  };
  // No record is read beforehand, so the file's copy is unknown and the whole record is written:
  // directly at 256 bytes, through a zero-padded copy at 300.
  for (const Case c : {Case{256, FileOperation::kWrite, 29}, Case{256, FileOperation::kSeek, 6},
                       Case{300, FileOperation::kWrite, 29}}) {
    UserRig rig;
    rig.fixture.user_record_size = c.record_size;
    rig.Open();
    const std::vector<uint8_t> original = testing::ReadFileBytes(rig.UserPath());
    SetTimeLeftToday(rig.host.user_record, 95);
    // Set only after Open, so that opening the file is not affected by the failure.
    rig.tp.files.Fail(c.operation, "USER.SL2", {c.code});
    const std::string label = std::to_string(c.record_size) + "/" + std::to_string(c.code);
    EXPECT_EQ(StopCode([&] { WriteUserRecord(rig.host, rig.host.user_record, 2); }), 2) << label;
    EXPECT_EQ(rig.Rows(1, 2),
              "WRITE Error " + std::to_string(c.code) + " on file " + rig.UserPath())
        << label;
    // A failed write is not tried again, and a failed seek stops before any write.
    EXPECT_EQ(rig.tp.files.Calls(FileOperation::kWrite, "USER.SL2"),
              c.operation == FileOperation::kWrite ? 1 : 0)
        << label;
    EXPECT_EQ(testing::ReadFileBytes(rig.UserPath()), original) << label;
  }
}

TEST(UserRecordTest, CallerBeyondTheLastRecordIsAReadErrorAfterOneResync) {
  UserRig rig;
  rig.Open();
  const int opens = rig.tp.files.Calls(FileOperation::kOpen, "USER.SL2");
  // The fixture holds three users, so record 4 would start at 12 + 3 * 256 = 780, past the last
  // record.
  EXPECT_EQ(StopCode([&] { ReadUserRecord(rig.host, rig.host.user_record, 4); }), 2);
  EXPECT_EQ(rig.Rows(1, 2), "READ Error 100 on file " + rig.UserPath());
  // One more open than before: the file is reopened once before the read error is reported.
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kOpen, "USER.SL2"), opens + 1);
  rig.chain.Run();
  EXPECT_FALSE(rig.host.user_file.IsOpen);
}

TEST(UserNameTest, LengthByteNeverReadsPastTheRecord) {
  HostUserRecord record;
  // Claims 255 characters where only 256 - 18 = 238 bytes follow the length byte, so UserName must
  // cut the name to 238.
  record.bytes[17] = 255;
  for (size_t i = 18; i < 256; ++i) record.bytes[i] = 'x';
  EXPECT_EQ(UserName(record), std::string(256 - 18, 'x'));
  record.bytes[17] = 3;
  EXPECT_EQ(UserName(record), "xxx");
}

}  // namespace
}  // namespace tolvar
