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
#include <string>
#include <vector>

#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
namespace off = testing::fixture_offsets;

int16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

struct DoorRun {
  int exit_status = -1;  // -1: did not end in time
  std::string output;
};

// Starts the door in `work` with `argument`, writes `keys` to its standard
// input and closes it, and collects everything it writes until it ends.
DoorRun RunOnPipes(const std::string& work, const std::string& argument, const std::string& keys) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (chdir(work.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    execl(TOLVAR_BINARY, TOLVAR_BINARY, argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The keys fit in a pipe's buffer; the door reads them as it goes.
  EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  close(in[1]);

  DoorRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the door closed its output: it has ended
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid, &status, WNOHANG) == 0 && kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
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
  ASSERT_EQ(run.exit_status, 0) << run.output;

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
  std::vector<uint8_t> expected_config = config_;
  expected_config[off::kSessionMinutesLeft] = config[off::kSessionMinutesLeft];
  expected_config[off::kSessionMinutesLeft + 1] = config[off::kSessionMinutesLeft + 1];
  EXPECT_EQ(config, expected_config);
  std::vector<uint8_t> expected_user = user_;
  expected_user[caller + off::kTimeLeftToday] = user[caller + off::kTimeLeftToday];
  expected_user[caller + off::kTimeLeftToday + 1] = user[caller + off::kTimeLeftToday + 1];
  EXPECT_EQ(user, expected_user);
}

TEST_F(DoorOnPipesTest, TheCallersCtrlCIsAKeyNotABreak) {
  // Ctrl-C on the command bar changes nothing; Q and Enter leave normally,
  // which Ctrl-Break (exit code 255, nothing written back) would not.
  const DoorRun run = RunOnPipes(work_.path(), bbs(), "\x03q\r");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR ["), std::string::npos);
  // Quit wrote both host files back; with 60 minutes left today against 45
  // in the call nothing in them changed.
  EXPECT_EQ(ReadFileBytes(bbs() + "CONFIG.SL2"), config_);
  EXPECT_EQ(ReadFileBytes(bbs() + "USER.SL2"), user_);
}

}  // namespace
}  // namespace tolvar
