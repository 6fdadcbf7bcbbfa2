// The built door killed with SIGKILL at random moments of a long run of
// deposits and withdrawals. Nothing of the door runs after SIGKILL, so what
// the files hold then is all the host and the bank will ever know of the
// call: the minutes taken from the call (CONFIG.SL2) and from the day
// (USER.SL2) must be the minutes the account gained (TOLVAR.DAT), or a
// caller loses minutes or banks them twice. The test counts the killed
// sessions whose files disagree.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/bank_world.h"
#include "testing/child_process.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::BytesInPipe;
using testing::DecodeAt;
using testing::Get16;
using testing::ProcessState;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WaitForChild;
namespace off = testing::fixture_offsets;

// Enough kills that a share of disagreeing sessions well below the 1 % the
// door must stay under does not cross it by chance. A slow machine stops at
// the time budget, with no fewer kills than the least.
constexpr int kSessions = 1000;
constexpr int kLeastSessions = 400;
constexpr auto kTimeBudget = std::chrono::seconds(70);
constexpr int kPairs = 30;  // a deposit and a withdrawal each
constexpr int kDeposit = 4, kWithdrawal = 2;
// In the call and today. Today stays below the default MaxTotal (120), or
// every withdrawal would be refused; it equals the call's minutes so that the
// door's start raises nothing.
constexpr int16_t kStartMinutes = 110;

// After k pairs the call and the day both hold 110 - 2k minutes and the
// balance is 2k, k < 30: each deposit of 4 leaves more than 5 minutes in the
// call and the balance under MaxTime (120); each withdrawal of 2 takes no
// more than the balance and less than MaxTotal - today. Every amount is
// accepted as typed. The balance never returns to 0, so from the first
// transaction on, a session's account always differs from its start.
std::string Script() {
  std::string keys;
  for (int i = 0; i < kPairs; ++i) {
    keys += "d\r" + std::to_string(kDeposit) + "\r ";     // deposit, amount, the pause
    keys += "w\r" + std::to_string(kWithdrawal) + "\r ";  // withdrawal, amount, the pause
  }
  return keys;
}

// The door on one CPU, the test on the others, while it lasts. On a shared
// CPU the test's timer waits for the busy door to block before the kill goes
// out (the scheduler lets the door run on), so kills would land only where
// the door waits for its output or its keys, hardly ever inside a
// transaction.
class CpuSplit {
 public:
  CpuSplit() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < 2) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) door_cpu_ = cpu;
    }
    cpu_set_t rest = saved_;
    CPU_CLR(door_cpu_, &rest);
    if (sched_setaffinity(0, sizeof rest, &rest) != 0) door_cpu_ = -1;
  }
  ~CpuSplit() {
    if (door_cpu_ >= 0) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  CpuSplit(const CpuSplit&) = delete;
  CpuSplit& operator=(const CpuSplit&) = delete;

  int door_cpu() const { return door_cpu_; }  // -1: no CPU to spare

 private:
  cpu_set_t saved_;
  int door_cpu_ = -1;
};

// The door on pipes, on `cpu`, with every key of the script already in its
// input, and the input left open: it never sees a hang-up, only its end.
class RunningDoor {
 public:
  RunningDoor(const std::string& work, const std::string& argument, const std::string& keys,
              int cpu)
      : last_output_(Clock::now()) {
    const testing::DoorOnPipes door = testing::StartDoorOnPipes(TOLVAR_BINARY, work, argument, cpu);
    pid_ = door.pid;
    to_door_ = door.to_door;
    from_door_ = door.from_door;
    // The script fits in a pipe's buffer.
    EXPECT_EQ(write(to_door_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  ~RunningDoor() {
    if (pid_ > 0) Kill();
    if (to_door_ >= 0) close(to_door_);
    if (from_door_ >= 0) close(from_door_);
  }

  // The first output comes when the door has opened its files and draws its
  // main screen; the script starts there.
  std::optional<Clock::time_point> first_output() const { return first_output_; }
  Clock::time_point last_output() const { return last_output_; }

  // Takes what the door writes until `until`, so that it never waits for
  // its output.
  void ReadOutputUntil(Clock::time_point until) { ReadOutput(until, false); }
  // The same until the door's first output, or `deadline` without one.
  void ReadFirstOutput(Clock::time_point deadline) { ReadOutput(deadline, true); }

  // Every key taken and the door asleep: it waits for the next one.
  bool WaitsForAKey() const { return BytesInPipe(to_door_) == 0 && ProcessState(pid_) == 'S'; }

  // SIGKILL, and the status it was reaped with.
  int Kill() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    const int status = WaitForChild(pid_, Clock::now() + std::chrono::seconds(5));
    pid_ = -1;
    return status;
  }

 private:
  void ReadOutput(Clock::time_point until, bool up_to_first_output) {
    char buffer[16384];
    for (auto now = Clock::now();
         now < until && from_door_ >= 0 && !(up_to_first_output && first_output_);
         now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
      const timespec wait{static_cast<time_t>(left / 1000000000),
                          static_cast<long>(left % 1000000000)};
      pollfd ready{from_door_, POLLIN, 0};
      if (ppoll(&ready, 1, &wait, nullptr) <= 0) continue;
      const ssize_t n = read(from_door_, buffer, sizeof buffer);
      if (n <= 0) {  // the door has ended
        close(from_door_);
        from_door_ = -1;
        return;
      }
      last_output_ = Clock::now();
      if (!first_output_) first_output_ = last_output_;
    }
  }

  pid_t pid_ = -1;
  int to_door_ = -1, from_door_ = -1;
  std::optional<Clock::time_point> first_output_;
  Clock::time_point last_output_;
};

// A caller's minutes as the three files tell them; 0 in the account when the
// door never got to write one.
struct Minutes {
  int call = -1, today = -1;  // -1: the host file is too short to hold it
  int balance = 0, transactions = 0;
};

Minutes MinutesOnFile(const std::string& bbs, const std::string& work) {
  Minutes minutes;
  const std::vector<uint8_t> config = ReadFileBytes(bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users = ReadFileBytes(bbs + "USER.SL2");
  const size_t today_at = 12 + off::kTimeLeftToday;  // record 1 of the demo BBS
  if (config.size() >= off::kSessionMinutesLeft + 2)
    minutes.call = Get16(config, off::kSessionMinutesLeft);
  if (users.size() >= today_at + 2) minutes.today = Get16(users, today_at);
  if (!testing::FileExists(work + "TOLVAR.DAT")) return minutes;
  const std::vector<uint8_t> accounts = ReadFileBytes(work + "TOLVAR.DAT");
  for (size_t i = 0; i < accounts.size() / kAccountRecordSize; ++i) {
    const AccountRecord record = DecodeAt(accounts, i);
    if (record.Name.view() != "JOHN CALLER") continue;
    minutes.balance = record.Balance;
    minutes.transactions = record.Transactions;
  }
  return minutes;
}

// A fresh demo BBS in `bbs`, the caller with kStartMinutes in the call and today.
void WriteHost(const std::string& bbs) {
  testing::HostFixture host = testing::DemoBbs();
  host.session_minutes_left = kStartMinutes;
  host.users[0].time_left_today = kStartMinutes;
  std::filesystem::create_directories(bbs);
  host.Write(bbs);
}

TEST(DoorKillTest, FilesAgreeAboutMinutesWhereverTheDoorIsKilled) {
  const CpuSplit cpus;
  if (cpus.door_cpu() < 0) GTEST_SKIP() << "the door needs a CPU of its own";
  const std::string keys = Script();
  constexpr auto kStartUpLimit = std::chrono::seconds(10);

  // How long the script takes once the door is up: from its first output
  // until it has taken every key and drawn its last screen. The start-up
  // itself (a few milliseconds, and varying by as much) writes nothing of a
  // transaction, so each kill below is timed from that door's own first
  // output instead of from its start.
  Clock::duration script_time{};
  {
    TempDir dir;
    WriteHost(dir.File("bbs/"));
    RunningDoor door(dir.path(), dir.File("bbs/"), keys, cpus.door_cpu());
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!(door.first_output() && door.WaitsForAKey() &&
             Clock::now() - door.last_output() > std::chrono::milliseconds(50))) {
      ASSERT_LT(Clock::now(), deadline) << "the door never finished the script";
      door.ReadOutputUntil(Clock::now() + std::chrono::milliseconds(10));
    }
    script_time = door.last_output() - *door.first_output();
    // The keys did what the script means: every transaction on file.
    const Minutes done = MinutesOnFile(dir.File("bbs/"), dir.path());
    ASSERT_EQ(done.transactions, 2 * kPairs);
    ASSERT_EQ(done.balance, kPairs * (kDeposit - kWithdrawal));
  }

  // --gtest_random_seed=N repeats the kill moments of a run.
  const int flag_seed = GTEST_FLAG_GET(random_seed);
  const uint32_t seed =
      flag_seed != 0 ? static_cast<uint32_t>(flag_seed) : std::random_device{}() % 99999 + 1;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> kill_time(
      0, std::chrono::duration_cast<std::chrono::microseconds>(script_time).count());

  const auto test_start = Clock::now();
  int disagree = 0, with_transaction = 0, not_killed = 0;
  std::ostringstream examples;
  int sessions = 0;
  for (; sessions < kSessions; ++sessions) {
    if (sessions >= kLeastSessions && Clock::now() - test_start > kTimeBudget) break;
    TempDir dir;
    const std::string bbs = dir.File("bbs/");
    WriteHost(bbs);
    const Minutes before = MinutesOnFile(bbs, dir.path());
    const std::chrono::microseconds kill_at(kill_time(random));
    int status = -1;
    {
      RunningDoor door(dir.path(), bbs, keys, cpus.door_cpu());
      door.ReadFirstOutput(Clock::now() + kStartUpLimit);
      if (door.first_output()) door.ReadOutputUntil(*door.first_output() + kill_at);
      status = door.Kill();
    }
    // A door that ended by itself, or never came up, was not measured.
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) ++not_killed;

    const Minutes after = MinutesOnFile(bbs, dir.path());
    if (after.balance != before.balance || after.transactions > 0) ++with_transaction;
    const int banked = after.balance - before.balance;
    const bool agree = after.call >= 0 && after.today >= 0 && before.call - after.call == banked &&
                       before.today - after.today == banked;
    if (!agree && ++disagree <= 5) {
      examples << "\n  killed " << kill_at.count() << " us into the script: call " << before.call
               << " -> " << after.call << ", today " << before.today << " -> " << after.today
               << ", balance " << before.balance << " -> " << after.balance << " after "
               << after.transactions << " transactions";
    }
  }
  const auto run_time =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - test_start);

  std::cout << "SIGKILL window: " << disagree << " of " << sessions << " killed sessions disagree; "
            << with_transaction << " had a transaction on file (seed " << seed << ", script "
            << std::chrono::duration_cast<std::chrono::microseconds>(script_time).count()
            << " us, kills " << run_time.count() << " ms)" << std::endl;
  EXPECT_EQ(not_killed, 0);
  // Too few transactions on file and the kills measured mostly the start.
  EXPECT_GE(2 * with_transaction, sessions);
  EXPECT_LE(100 * disagree, sessions) << "the first sessions that disagree:" << examples.str();
}

}  // namespace
}  // namespace tolvar
