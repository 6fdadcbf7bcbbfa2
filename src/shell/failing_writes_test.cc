// Writes that fail under the built door: a file size limit, a full disk, and
// an error injected into each write, sync and rename in turn. Whatever fails,
// the door ends with its line and a non-zero exit code, and the three files
// that hold the caller's minutes never disagree: the minutes that left the
// call are the minutes that left today and the minutes that reached the bank.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/bank_world.h"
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
    WriteFileBytes(work + "TOLVAR.DAT",
                   testing::EncodeAll({testing::MakeAccount("JOHN CALLER", kBalance)}));
    WriteFileBytes(work + "TOLVACON.FIG",
                   {120, 0, 60, 0, 120, 0, 7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 13});
  }

  // The minutes each file says were moved into the bank.
  int CallMoved() const {
    return kSessionMinutes - Get16(ReadFileBytes(bbs + "CONFIG.SL2"), off::kSessionMinutesLeft);
  }
  int DayMoved() const {
    return kTimeToday - Get16(ReadFileBytes(bbs + "USER.SL2"), kCallerTimeLeft);
  }
  // The caller's account, found by name as the door finds it; 0 when none.
  int BankMoved() const {
    const std::vector<uint8_t> accounts = ReadFileBytes(work + "TOLVAR.DAT");
    const std::string name = "JOHN CALLER";
    for (size_t at = 0; at + 52 <= accounts.size(); at += 52) {
      if (accounts[at] == name.size() &&
          std::equal(name.begin(), name.end(),
                     accounts.begin() + static_cast<std::ptrdiff_t>(at) + 1)) {
        return Get16(accounts, at + kBalanceAt) - balance_before;
      }
    }
    return 0;
  }
  int balance_before = kBalance;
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
    // All or nothing: a failure after the transaction was in every file
    // (its close, say) leaves it standing.
    EXPECT_TRUE(moved == 0 || moved == 10) << moved << "\n" << run.output;
    const bool reported =
        run.output.find("ERROR [") != std::string::npos ||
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
    const DoorRun run =
        RunDoorBinary(TOLVAR_BINARY, door.work, door.bbs, kDeposit, std::nullopt, [&] {
          const rlimit limit{c.limit, c.limit};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
    ExpectAgreement(door, run);
    EXPECT_EQ(run.ExitCode(), c.exit_code) << run.output;
    if (c.exit_code != 0) {
      EXPECT_EQ(door.BankMoved(), 0) << run.output;
    }
    if (*c.line) {
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// True when `command` runs here and succeeds (a tracer may be missing, or
// not allowed to trace).
bool Works(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Every write, sync and rename of a deposit and the quit after it fails in
// turn, injected by strace: the Nth call of the kind answers the error. The
// run that injects nothing any more ends the loop.
TEST(FailingWritesTest, AnInjectedErrorOnEachWriteSyncAndRenameLosesNoMinute) {
  if (!Works("command -v strace")) GTEST_SKIP() << "strace is not installed";
  if (!Works("strace -f -o /dev/null true")) GTEST_SKIP() << "strace may not trace here";
  struct Case {
    const char* call;
    const char* error;
    bool fresh_settings;  // no settings file yet: it is made and renamed into place
  } cases[] = {
      {"pwrite64", "ENOSPC", false}, {"pwrite64", "EIO", false},     {"pwrite64", "EDQUOT", false},
      {"fdatasync", "EIO", false},   {"fdatasync", "ENOSPC", false}, {"renameat2", "EIO", true},
      {"renameat2", "ENOSPC", true},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 40; ++n) {
      SCOPED_TRACE(std::string(c.call) + " " + c.error + " on call " + std::to_string(n));
      TempDir dir;
      const Door door(dir.path());
      if (c.fresh_settings) std::filesystem::remove(door.work + "TOLVACON.FIG");
      const std::string trace = dir.path() + "trace";
      const std::string inject =
          std::string("inject=") + c.call + ":error=" + c.error + ":when=" + std::to_string(n);
      const DoorRun run =
          RunDoorBinary(TOLVAR_BINARY, door.work, door.bbs, kDeposit, std::nullopt, nullptr,
                        {"strace", "-f", "-qq", "-o", trace, "-e", std::string("trace=") + c.call,
                         "-e", inject, "-E", testing::kNoLeakCheckUnderTrace});
      std::ifstream trace_file(trace);
      const std::string traced((std::istreambuf_iterator<char>(trace_file)),
                               std::istreambuf_iterator<char>());
      ExpectAgreement(door, run);
      if (traced.find("INJECTED") == std::string::npos) {
        EXPECT_EQ(run.ExitCode(), 0) << run.output;  // nothing failed
        break;
      }
      // A failure the door goes on after is one that cost nothing: the
      // rewrite of a record's own bytes that warms its pages up before the
      // transaction. The deposit is then in every file.
      if (run.ExitCode() == 0) {
        EXPECT_EQ(door.BankMoved(), 10) << "an injected " << c.error << " went unnoticed\n"
                                        << traced << run.output;
      }
      for (const auto& entry : std::filesystem::directory_iterator(door.work)) {
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A disk that is full, with CONFIG.SL2's second page a hole (as a host that
// wrote it sparsely leaves it): the deposit's writes fall in pages the files
// already have, so it goes through; a caller without an account needs a new
// page for it, and that fails with its line and changes no file.
TEST(FailingWritesTest, AFullDiskFailsOnlyTheWritesThatNeedSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string mount_point = dir.path() + "disk/";
  std::filesystem::create_directories(mount_point);
  if (mount("tolvar-test", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  struct Case {
    const char* label;
    bool known_caller;
    int exit_code;
    const char* line;
  } cases[] = {
      {"a caller with an account", true, 0, ""},
      {"a new caller", false, 101, "(TOLVAR.DAT: No space left on device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string root = mount_point + (c.known_caller ? "known/" : "new/");
    Door door(root);
    if (!c.known_caller) {
      // 1024 other callers end the file on a page boundary: the new caller's
      // record needs a page of its own.
      WriteFileBytes(door.work + "TOLVAR.DAT", testing::EncodeAll(std::vector<AccountRecord>(
                                                   1024, testing::MakeAccount("OTHER"))));
      door.balance_before = 0;
    }
    const std::string config = door.bbs + "CONFIG.SL2";
    {
      const int fd = ::open(config.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, 4096), 0)
          << std::strerror(errno);
      ::close(fd);
    }
    // Fill what is left.
    {
      std::ofstream filler(root + "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    const std::vector<uint8_t> config_before = ReadFileBytes(config);
    const std::vector<uint8_t> users_before = ReadFileBytes(door.bbs + "USER.SL2");
    const DoorRun run = RunDoorBinary(TOLVAR_BINARY, door.work, door.bbs, kDeposit);
    ExpectAgreement(door, run);
    EXPECT_EQ(run.ExitCode(), c.exit_code) << run.output;
    if (*c.line) {
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
    if (run.ExitCode() != 0) {
      EXPECT_EQ(ReadFileBytes(config), config_before);
      EXPECT_EQ(ReadFileBytes(door.bbs + "USER.SL2"), users_before);
    }
    std::filesystem::remove_all(root);  // room for the next case
  }
}

}  // namespace
}  // namespace tolvar
