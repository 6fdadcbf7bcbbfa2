// The built door on plain pipes, the way a BBS host that hands it a socket
// drives it: raw CP437 out (LC_ALL=C), key bytes in, and the end of input as
// the caller hanging up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bank/accounts.h"
#include "platform/output_line.h"
#include "testing/child_process.h"
#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::BytesInPipe;
using testing::DoorOptions;
using testing::DoorProcess;
using testing::DoorRun;
using testing::Get16;
using testing::OnlyDiffersWithin;
using testing::ProcessState;
using testing::ReadFileBytes;
using testing::TempDir;
namespace off = testing::fixture_offsets;

// One door on pipes: started in `work` with `argument`, fed `keys`, and its
// standard input closed after them (the caller hangs up).
DoorOptions OnPipes(const std::string& argument, const std::string& keys) {
  DoorOptions options;
  options.arguments = {argument};
  options.keys = keys;
  options.error = testing::ErrorStream::kInherited;
  return options;
}

DoorRun RunOnPipes(const std::string& work, const std::string& argument, const std::string& keys) {
  return DoorProcess(TOLVAR_BINARY, work, OnPipes(argument, keys)).Collect();
}

class DoorOnPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::HostFixture host = testing::DemoBbs();
    host.session_minutes_left = 45;
    host.users[0].time_left_today = 60;
    std::filesystem::create_directories(bbs());
    host.Write(bbs());
    config_ = ReadFileBytes(bbs() + "CONFIG.SL2");
    user_ = ReadFileBytes(bbs() + "USER.SL2");
  }
  std::string bbs() const { return work_.path() + "bbs/"; }

  TempDir work_;
  std::vector<uint8_t> config_, user_;
};

TEST_F(DoorOnPipesTest, DepositThenEndOfInputWritesTheCallTimeBack) {
  // Deposit (the first item), 30 minutes, a key for the pause; then the
  // caller is gone.
  const DoorRun run = RunOnPipes(work_.path(), bbs(), "\r30\r ");
  ASSERT_EQ(run.ExitCode(), 0) << run.output;

  EXPECT_NE(run.output.find("Your account has been updated."), std::string::npos);
  // CP437 on the wire: the banner's half blocks as single bytes, no UTF-8.
  EXPECT_NE(run.output.find(std::string(60, '\xDC')), std::string::npos);
  EXPECT_EQ(run.output.find("\xE2\x96\x84"), std::string::npos);
  EXPECT_NE(run.output.find("Version 1.5\xE1"), std::string::npos);

  const std::vector<uint8_t> config = ReadFileBytes(bbs() + "CONFIG.SL2");
  const std::vector<uint8_t> user = ReadFileBytes(bbs() + "USER.SL2");
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 15);
  const size_t caller = 12;  // record 1 of the demo BBS
  EXPECT_EQ(Get16(user, caller + off::kTimeLeftToday), 30);
  // Nothing else moved.
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, caller + off::kTimeLeftToday, 2));
}

TEST_F(DoorOnPipesTest, TheCallersCtrlCIsAKeyNotABreak) {
  // Ctrl-C on the command bar changes nothing; Q and Enter leave normally,
  // which Ctrl-Break (exit code 255, nothing written back) would not.
  const DoorRun run = RunOnPipes(work_.path(), bbs(), "\x03q\r");
  ASSERT_EQ(run.ExitCode(), 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR ["), std::string::npos);
  // Quit wrote both host files back; with 60 minutes left today against 45
  // in the call nothing in them changed.
  EXPECT_EQ(ReadFileBytes(bbs() + "CONFIG.SL2"), config_);
  EXPECT_EQ(ReadFileBytes(bbs() + "USER.SL2"), user_);
}

// The host stops reading the door's output (a stuck socket) while the door
// draws a screen, then hangs up: the door must not stay blocked in the
// output. It writes the call time back, as after any hang-up, and ends at
// once with code 0.
TEST_F(DoorOnPipesTest, AHostThatStopsReadingStillGetsTheCallTimeOnHangUp) {
  // The deposit, read as a caller would, up to its pause.
  DoorOptions options = OnPipes(bbs(), "\r30\r");
  options.keep_input = true;
  options.output_pipe_size = 4096;
  DoorProcess door(TOLVAR_BINARY, work_.path(), options);
  ASSERT_TRUE(door.started() && door.keys_written());
  const int capacity = fcntl(door.output(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string output;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (output.find("key to continue...") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{door.output(), POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(door.output(), buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(output.find("Your account has been updated."), std::string::npos) << output;
  // From here the host reads nothing: its end of the line is full. The
  // filler goes in through the door's own output, opened anew.
  const int line = open(("/proc/" + std::to_string(door.pid()) + "/fd/1").c_str(),
                        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);
  const std::string filler(4096, ' ');
  while (write(line, filler.data(), filler.size()) > 0) {
  }
  while (write(line, " ", 1) > 0) {  // the room a partly filled page had left
  }
  close(line);
  ASSERT_EQ(BytesInPipe(door.output()), capacity);
  // The key for the pause: the door goes back to its main screen, which
  // cannot go out. The hang-up must find it waiting in that output: the key
  // taken from its input, asleep, and its output still as full as the host
  // left it (it cannot wait for the next key before the screen is out).
  ASSERT_EQ(write(door.input(), " ", 1), 1);
  bool blocked = false;
  const auto blocked_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(blocked = BytesInPipe(door.input()) == 0 && ProcessState(door.pid()) == 'S' &&
                     BytesInPipe(door.output()) == capacity) &&
         std::chrono::steady_clock::now() < blocked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!blocked) {
    FAIL() << "the door did not come to wait in its output: state " << ProcessState(door.pid())
           << ", " << BytesInPipe(door.input()) << " input bytes left";
  }
  const auto hung_up = std::chrono::steady_clock::now();
  kill(door.pid(), SIGHUP);
  // A door that missed the hang-up would wait out the stall limit, a
  // minute. The end takes a few milliseconds (the call time written back and
  // synced); a loaded machine with a busy disk may stretch that to seconds,
  // never to the limit.
  const int status = door.Wait(hung_up + std::chrono::seconds(30));
  const auto waited = std::chrono::steady_clock::now() - hung_up;
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the door stayed blocked in its output";
  EXPECT_LT(waited, std::chrono::milliseconds(kStalledOutputTimeoutMs / 6));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get16(ReadFileBytes(bbs() + "CONFIG.SL2"), off::kSessionMinutesLeft), 15);
  EXPECT_EQ(Get16(ReadFileBytes(bbs() + "USER.SL2"), 12 + off::kTimeLeftToday), 30);
}

// Several nodes of one BBS at the same moment: each has its own CONFIG.SL2,
// all share the host's data directory (USER.SL2, NODES.SL2) and the bank's
// files. Every caller is new to the bank, so every door appends to TOLVAR.DAT
// while the others do; every door locks the USER.SL2 header (the host has
// more than one node) and rewrites its own user record on the hang-up.
TEST(DoorNodesTest, EveryNodeBanksItsOwnMinutesAtTheSameTime) {
  constexpr int kNodes = 8;
  TempDir work;
  const std::string data = work.path() + "data/";
  std::filesystem::create_directories(data);

  testing::HostFixture host;
  host.node_count = kNodes;
  host.session_minutes_left = 50;
  host.data_path = data;
  host.users.clear();
  for (int n = 1; n <= kNodes; ++n) {
    // (A string on the left: GCC 12 for 32-bit ARM misreads "literal" + string as an overlap.)
    host.users.push_back(
        {std::string("CALLER NUMBER ") + std::to_string(n), 10, static_cast<int16_t>(60 + n)});
  }
  const std::vector<std::string> nodes = testing::WriteNodes(host, work.path());
  const std::vector<uint8_t> users_before = ReadFileBytes(data + "USER.SL2");

  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int n = 1; n <= kNodes; ++n) {
    // Deposit (the first item), 10 minutes, a key for the pause, then hang up.
    doors.push_back(std::make_unique<DoorProcess>(
        TOLVAR_BINARY, work.path(), OnPipes(work.path() + "node" + std::to_string(n), "\r10\r ")));
  }
  for (int n = 1; n <= kNodes; ++n) {
    const DoorRun run = doors[n - 1]->Collect();
    EXPECT_EQ(run.ExitCode(), 0) << "node " << n << ": " << run.output;
    EXPECT_NE(run.output.find("Your account has been updated."), std::string::npos) << "node " << n;
    const std::vector<uint8_t> config = ReadFileBytes(nodes[n - 1] + "CONFIG.SL2");
    EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 40) << "node " << n;
  }

  // One account per caller, each appended whole at its own index.
  const std::vector<uint8_t> accounts = ReadFileBytes(work.File("TOLVAR.DAT"));
  ASSERT_EQ(accounts.size(), kNodes * kAccountRecordSize);
  std::set<std::string> names;
  for (int i = 0; i < kNodes; ++i) {
    AccountRecord record;
    DecodeAccount(
        std::span<const uint8_t>(accounts).subspan(i * kAccountRecordSize, kAccountRecordSize),
        record);
    names.insert(record.Name.str());
    EXPECT_EQ(record.Balance, 10) << record.Name.str();
    EXPECT_EQ(record.Transactions, 1) << record.Name.str();
    EXPECT_EQ(record.TimeIn, 10) << record.Name.str();
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kNodes));

  // Each caller's time left today fell by the 10 minutes; nothing else moved.
  std::vector<uint8_t> expected = users_before;
  for (int n = 1; n <= kNodes; ++n) {
    const size_t at = 12 + static_cast<size_t>(n - 1) * 256 + off::kTimeLeftToday;
    const int16_t after = static_cast<int16_t>(60 + n - 10);
    expected[at] = static_cast<uint8_t>(after);
    expected[at + 1] = static_cast<uint8_t>(after >> 8);
  }
  EXPECT_EQ(ReadFileBytes(data + "USER.SL2"), expected);
}

}  // namespace
}  // namespace tolvar
