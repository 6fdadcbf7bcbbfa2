// The built door on pipes working through a long stream of deposits and
// withdrawals, to be killed with SIGKILL at a chosen moment: the kill test
// checks the files after every such kill, and the kill-window benchmark
// counts how often they disagree. Nothing of the door runs after SIGKILL, so
// what the files hold then is all the host and the bank will ever know of
// the call.
#pragma once

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/bank_world.h"
#include "testing/child_process.h"
#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar::testing {

namespace kill_run {

using Clock = std::chrono::steady_clock;

inline constexpr int kPairs = 30;  // a deposit and a withdrawal each
inline constexpr int kDeposit = 4, kWithdrawal = 2;
// In the call and today. Today stays below the default MaxTotal (120), or
// every withdrawal would be refused; it equals the call's minutes so that the
// door's start raises nothing.
inline constexpr int16_t kStartMinutes = 110;
inline constexpr const char* kCaller = "JOHN CALLER";
// The caller's account sits between two others, which no kill may touch.
inline constexpr size_t kCallersIndex = 1;

// TOLVACON.FIG as the bank had it before the call: MaxTime 120, MaxOut 60,
// MaxTotal 120, then the eleven colours.
inline const std::vector<uint8_t> kSettings = {120, 0,  60, 0,  120, 0,  7, 15, 1,
                                               14,  11, 14, 10, 11,  12, 9, 14};

inline AccountRecord OtherBefore() { return MakeAccount("ANN OTHER", 33, 4, 50, 17); }
inline AccountRecord OtherAfter() { return MakeAccount("BOB OTHER", 0, 9, 90, 90); }

// After k pairs the call and the day both hold 110 - 2k minutes and the
// balance is 2k, k < 30: each deposit of 4 leaves more than 5 minutes in the
// call and the balance under MaxTime (120); each withdrawal of 2 takes no
// more than the balance and less than MaxTotal - today. Every amount is
// accepted as typed.
inline std::string Keys() {
  std::string keys;
  for (int i = 0; i < kPairs; ++i) {
    keys += "d\r" + std::to_string(kDeposit) + "\r ";     // deposit, amount, the pause
    keys += "w\r" + std::to_string(kWithdrawal) + "\r ";  // withdrawal, amount, the pause
  }
  return keys;
}

// The caller's account after the first `done` transactions of the keys.
inline AccountRecord AccountAfter(int done) {
  AccountRecord account = MakeAccount(kCaller);
  for (int i = 0; i < done; ++i) {
    const bool deposit = i % 2 == 0;
    const int amount = deposit ? kDeposit : kWithdrawal;
    account.Balance = static_cast<uint16_t>(account.Balance + (deposit ? amount : -amount));
    (deposit ? account.TimeIn : account.TimeOut) += amount;
    ++account.Transactions;
  }
  return account;
}

// The call's and the day's minutes after the first `done` transactions.
inline int MinutesAfter(int done) {
  const int deposits = (done + 1) / 2, withdrawals = done / 2;
  return kStartMinutes - deposits * kDeposit + withdrawals * kWithdrawal;
}

// Where one killed session's files are: the demo BBS in bbs/, the bank's
// files in the working directory.
struct Stage {
  std::string work, bbs;
};

// Writes a fresh host (the caller with kStartMinutes in the call and today)
// and bank (the caller's empty account between two others, kSettings) under
// `work`, which ends in a slash.
inline Stage WriteStage(const std::string& work) {
  Stage stage{work, work + "bbs/"};
  HostFixture host = DemoBbs();
  host.session_minutes_left = kStartMinutes;
  host.users[0].time_left_today = kStartMinutes;
  std::filesystem::create_directories(stage.bbs);
  host.Write(stage.bbs);
  WriteFileBytes(work + "TOLVAR.DAT", EncodeAll({OtherBefore(), AccountAfter(0), OtherAfter()}));
  WriteFileBytes(work + "TOLVACON.FIG", kSettings);
  return stage;
}

// The door on one CPU, the one running it on the others, while it lasts. On
// a shared CPU the killer's timer waits for the busy door to block before the
// kill goes out (the scheduler lets the door run on), so kills would land
// only where the door waits for its output or its keys, hardly ever inside a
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

// The door on pipes, on `cpu` (-1: anywhere), with every key of the script
// already in its input, and the input left open: it never sees a hang-up,
// only its end.
class RunningDoor {
 public:
  RunningDoor(const char* binary, const Stage& stage, const std::string& keys, int cpu)
      : door_(binary, stage.work, Options(stage, keys, cpu)) {}

  bool started() const { return door_.started() && door_.keys_written(); }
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
  bool WaitsForAKey() const {
    return BytesInPipe(door_.input()) == 0 && ProcessState(door_.pid()) == 'S';
  }

  // SIGKILL, and the status it was reaped with.
  int Kill() { return door_.Kill(Clock::now() + std::chrono::seconds(30)); }

 private:
  // The script fits in a pipe's buffer.
  static DoorOptions Options(const Stage& stage, const std::string& keys, int cpu) {
    DoorOptions options;
    options.arguments = {stage.bbs};
    options.keys = keys;
    options.error = ErrorStream::kInherited;
    options.cpu = cpu;
    options.keep_input = true;
    return options;
  }

  void ReadOutput(Clock::time_point until, bool up_to_first_output) {
    char buffer[16384];
    for (auto now = Clock::now();
         now < until && door_.output() >= 0 && !(up_to_first_output && first_output_);
         now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
      const timespec wait{static_cast<time_t>(left / 1000000000),
                          static_cast<long>(left % 1000000000)};
      pollfd ready{door_.output(), POLLIN, 0};
      if (ppoll(&ready, 1, &wait, nullptr) <= 0) continue;
      if (read(door_.output(), buffer, sizeof buffer) <= 0) {  // the door has ended
        door_.CloseOutput();
        return;
      }
      last_output_ = Clock::now();
      if (!first_output_) first_output_ = last_output_;
    }
  }

  Clock::time_point last_output_ = Clock::now();
  DoorProcess door_;
  std::optional<Clock::time_point> first_output_;
};

// How long the keys take once the door is up, run to their end in `stage`:
// from its first output until it has taken every key and drawn its last
// screen. The start-up itself (a few milliseconds, and varying by as much)
// writes nothing of a transaction, so each kill is timed from that door's
// own first output instead of from its start. Nothing when the door did not
// get through the keys within `limit`.
inline std::optional<Clock::duration> ScriptTime(const char* binary, const Stage& stage,
                                                 const std::string& keys, int cpu,
                                                 Clock::duration limit) {
  RunningDoor door(binary, stage, keys, cpu);
  const auto deadline = Clock::now() + limit;
  while (!(door.first_output() && door.WaitsForAKey() &&
           Clock::now() - door.last_output() > std::chrono::milliseconds(50))) {
    if (!door.started() || Clock::now() >= deadline) return std::nullopt;
    door.ReadOutputUntil(Clock::now() + std::chrono::milliseconds(10));
  }
  return door.last_output() - *door.first_output();
}

// A caller's minutes as the three files tell them.
struct Minutes {
  int call = -1, today = -1;  // -1: the host file is too short to hold it
  int transactions = -1;      // -1: the caller's account is not whole on file
  int balance = 0;
};

inline Minutes MinutesOnFile(const Stage& stage) {
  namespace off = fixture_offsets;
  Minutes minutes;
  const std::vector<uint8_t> config = ReadFileBytes(stage.bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users = ReadFileBytes(stage.bbs + "USER.SL2");
  const size_t today_at = 12 + off::kTimeLeftToday;  // record 1 of the demo BBS
  if (config.size() >= off::kSessionMinutesLeft + 2)
    minutes.call = Get16(config, off::kSessionMinutesLeft);
  if (users.size() >= today_at + 2) minutes.today = Get16(users, today_at);
  const std::vector<uint8_t> accounts = ReadFileBytes(stage.work + "TOLVAR.DAT");
  if (accounts.size() >= (kCallersIndex + 1) * kAccountRecordSize) {
    const AccountRecord account = DecodeAt(accounts, kCallersIndex);
    minutes.transactions = account.Transactions;
    minutes.balance = account.Balance;
  }
  return minutes;
}

// The files agree: the minutes taken from the call and from the day are the
// minutes the account gained.
inline bool Agree(const Minutes& minutes) {
  return minutes.call >= 0 && minutes.today >= 0 &&
         kStartMinutes - minutes.call == minutes.balance &&
         kStartMinutes - minutes.today == minutes.balance;
}

}  // namespace kill_run

}  // namespace tolvar::testing
