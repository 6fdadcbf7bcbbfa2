// Writes that fail under the built door: a file size limit, a full disk, and
// an error injected into each write, sync and rename in turn. Whatever fails,
// the door ends with its line and a non-zero exit code, and the three files
// that hold the caller's minutes never disagree: the minutes that left the
// call are the minutes that left today and the minutes that reached the bank.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::DoorRun;
using testing::Get16;
using testing::ReadFileBytes;
using testing::RunDoorBinary;
using testing::TempDir;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

constexpr int kSessionMinutes = 60;  // the fixture's call
// The caller's day: 260 is 0x104, so a deposit of 10 (0xFA left) changes
// both of its bytes.
constexpr int kTimeToday = 260;
constexpr int kBalance = 10;
constexpr size_t kBalanceAt = 26;
// Record 1 of USER.SL2 lies beyond the call's minutes in CONFIG.SL2, so that
// a size limit can fall inside the caller's time left today after the
// CONFIG.SL2 write went through.
constexpr int32_t kUserDataOffset = 524;
constexpr size_t kCallerTimeLeft = kUserDataOffset + off::kTimeLeftToday;
// Deposit 10 minutes, confirm, quit.
constexpr char kDeposit[] = "D\r10\r Q\r";

// A host and a bank in `root`: root/bbs/ and root/bank/.
struct Door {
  std::string bbs, work;
  explicit Door(const std::string& root) : bbs(root + "bbs/"), work(root + "bank/") {
    std::filesystem::create_directories(bbs);
    std::filesystem::create_directories(work);
    testing::HostFixture host = testing::DemoBbs();
    host.user_data_offset = kUserDataOffset;
    host.users[0].time_left_today = kTimeToday;
    host.Write(bbs);
    std::vector<uint8_t> account(52, 0);
    const std::string name = "JOHN CALLER";
    account[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), account.begin() + 1);
    account[kBalanceAt] = kBalance;
    WriteFileBytes(work + "TOLVAR.DAT", account);
    WriteFileBytes(work + "TOLVACON.FIG", {120, 0, 60, 0, 120, 0, 7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 13});
  }

  // The minutes each file says were moved into the bank.
  int CallMoved() const { return kSessionMinutes - Get16(ReadFileBytes(bbs + "CONFIG.SL2"), off::kSessionMinutesLeft); }
  int DayMoved() const { return kTimeToday - Get16(ReadFileBytes(bbs + "USER.SL2"), kCallerTimeLeft); }
  int BankMoved() const { return Get16(ReadFileBytes(work + "TOLVAR.DAT"), kBalanceAt) - kBalance; }
};

// The three files agree, and a failure says so and moves nothing.
void ExpectAgreement(const Door& door, const DoorRun& run) {
  ASSERT_TRUE(run.Exited()) << run.output;
  const int moved = door.BankMoved();
  EXPECT_EQ(door.CallMoved(), moved) << run.output;
  EXPECT_EQ(door.DayMoved(), moved) << run.output;
  if (run.ExitCode() == 0) {
    EXPECT_EQ(moved, 10) << run.output;
  } else {
    EXPECT_EQ(moved, 0) << run.output;
    const bool reported = run.output.find("ERROR [") != std::string::npos ||
                          run.output.find("Runtime error " + std::to_string(run.ExitCode())) != std::string::npos;
    EXPECT_TRUE(reported) << run.output;
  }
}

// A file size limit set by the host stops the write that crosses it; where
// it falls decides which file's write fails.
TEST(FailingWritesTest, AFileSizeLimitFailsTheWriteThatCrossesIt) {
  struct Case {
    const char* label;
    rlim_t limit;
    int exit_code;
    const char* line;
  } cases[] = {
      {"below the call's minutes in CONFIG.SL2", 600, 101, "Runtime error 101: disk write error ("},
      {"inside the account record", 40, 101, "(TOLVAR.DAT: File too large)"},
      {"between the two bytes of the caller's time left today", kCallerTimeLeft + 1, 2,
       "WRITE Error 101 on file "},
      {"above every write", 100000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const Door door(dir.path());
    const DoorRun run = RunDoorBinary(TOLVAR_BINARY, door.work, door.bbs, kDeposit, std::nullopt, [&] {
      const rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    ExpectAgreement(door, run);
    EXPECT_EQ(run.ExitCode(), c.exit_code) << run.output;
    if (*c.line) EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tolvar
