// The built door killed with SIGKILL at random moments of a long run of
// deposits and withdrawals. Nothing of the door runs after SIGKILL, so what
// the files hold then is all the host and the bank will ever know of the
// call. After every kill they must hold a moment the door could have left:
// the minutes taken from the call (CONFIG.SL2) and from the day (USER.SL2)
// are the minutes the account gained (TOLVAR.DAT), or the one transaction in
// flight has reached the account, or the account and CONFIG.SL2, in the
// order the door writes them, and nothing else of any file changed. How
// often a kill lands inside that window is chance, and a figure of
// bench/kill_window_bench.cc, not something this test counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/bank_world.h"
#include "testing/door_under_kill.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

namespace kill_run = testing::kill_run;
using kill_run::Clock;
using testing::OnlyDiffersWithin;
using testing::ReadFileBytes;
using testing::SameBytes;
using testing::TempDir;
namespace off = testing::fixture_offsets;

// As many kills as fit the time budget, up to the most. A session takes 30
// to 60 ms on a quiet machine and several times that on a loaded one, so a
// slow machine stops at the budget, with no fewer kills than the least,
// and the test stays well inside CTest's two minutes.
constexpr int kSessions = 1000;
constexpr int kLeastSessions = 60;
constexpr auto kTimeBudget = std::chrono::seconds(40);
constexpr auto kStartUpLimit = std::chrono::seconds(10);

// Where a killed door left the one transaction in flight.
enum class Moment { kAgree, kAccountWritten, kAccountAndConfigWritten };

std::vector<uint8_t> Encoded(const AccountRecord& record) {
  std::vector<uint8_t> bytes(kAccountRecordSize);
  EncodeAccount(record, bytes);
  return bytes;
}

// The host's and the bank's files as WriteStage left them, before the door.
struct Before {
  std::vector<uint8_t> config, users, nodes, accounts;
};

// The files of `stage` after a kill: which moment of the call they hold (and
// how many transactions the account has), or a failure that says what no
// moment would have left.

::testing::AssertionResult FilesHoldAMoment(const kill_run::Stage& stage, const Before& before,
                                            Moment& moment, int& done) {
  const std::vector<uint8_t> config = ReadFileBytes(stage.bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users = ReadFileBytes(stage.bbs + "USER.SL2");
  const size_t today_at = 12 + off::kTimeLeftToday;  // record 1 of the demo BBS
  if (auto same = OnlyDiffersWithin(config, before.config, off::kSessionMinutesLeft, 2); !same)
    return same << " (CONFIG.SL2)";
  if (auto same = OnlyDiffersWithin(users, before.users, today_at, 2); !same)
    return same << " (USER.SL2)";
  if (auto same = SameBytes(ReadFileBytes(stage.bbs + "NODES.SL2"), before.nodes); !same)
    return same << " (NODES.SL2)";
  if (auto same = SameBytes(ReadFileBytes(stage.work + "TOLVACON.FIG"), kill_run::kSettings); !same)
    return same << " (TOLVACON.FIG)";

  const std::vector<uint8_t> accounts = ReadFileBytes(stage.work + "TOLVAR.DAT");
  if (accounts.size() != before.accounts.size()) {
    return ::testing::AssertionFailure()
           << "TOLVAR.DAT of " << accounts.size() << " bytes instead of " << before.accounts.size();
  }
  const std::span<const uint8_t> now(accounts), was(before.accounts);
  for (size_t i : {size_t{0}, size_t{2}}) {
    if (!std::ranges::equal(now.subspan(i * kAccountRecordSize, kAccountRecordSize),
                            was.subspan(i * kAccountRecordSize, kAccountRecordSize)))
      return ::testing::AssertionFailure()
             << "account record " << i << " is not the caller's and changed";
  }
  const AccountRecord account = testing::DecodeAt(accounts, kill_run::kCallersIndex);
  done = account.Transactions;
  if (done < 0 || done > 2 * kill_run::kPairs) {
    return ::testing::AssertionFailure() << done << " transactions on file";
  }
  // The caller's whole record as that many transactions leave it: balance,
  // the time in and out, and the bytes the door does not interpret.
  const std::vector<uint8_t> expected = Encoded(kill_run::AccountAfter(done));
  if (auto same = SameBytes(std::vector<uint8_t>(now.begin() + kAccountRecordSize,
                                                 now.begin() + 2 * kAccountRecordSize),
                            expected);
      !same) {
    return same << " (the caller's account after " << done << " transactions)";
  }

  const int call = testing::Get16(config, off::kSessionMinutesLeft);
  const int today = testing::Get16(users, today_at);
  const int after = kill_run::MinutesAfter(done);
  if (call == after && today == after) {
    moment = Moment::kAgree;
    return ::testing::AssertionSuccess();
  }
  if (done > 0) {
    const int previous = kill_run::MinutesAfter(done - 1);
    // The account first, then CONFIG.SL2, then USER.SL2.
    if (today == previous && (call == previous || call == after)) {
      moment = call == previous ? Moment::kAccountWritten : Moment::kAccountAndConfigWritten;
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "the minutes fit no moment of the call: call " << call << ", today " << today
         << " after " << done << " transactions on the account (" << after << " due)";
}

TEST(DoorKillTest, FilesHoldAMomentOfTheCallWhereverTheDoorIsKilled) {
  // Without a CPU to spare the kills still land anywhere the door waits, and
  // every file is still checked; they merely fall inside a transaction less often.
  const kill_run::CpuSplit cpus;
  const std::string keys = kill_run::Keys();

  Clock::duration script_time{};
  {
    TempDir dir;
    const kill_run::Stage stage = kill_run::WriteStage(dir.path());
    const std::optional<Clock::duration> took =
        kill_run::ScriptTime(TOLVAR_BINARY, stage, keys, cpus.door_cpu(), std::chrono::seconds(60));
    ASSERT_TRUE(took) << "the door never finished the script";
    script_time = *took;
    // The keys did what the script means: every transaction on file.
    const kill_run::Minutes done = kill_run::MinutesOnFile(stage);
    ASSERT_EQ(done.transactions, 2 * kill_run::kPairs);
    ASSERT_TRUE(kill_run::Agree(done));
  }

  // --gtest_random_seed=N repeats the kill moments of a run.
  const int flag_seed = GTEST_FLAG_GET(random_seed);
  const uint32_t seed =
      flag_seed != 0 ? static_cast<uint32_t>(flag_seed) : std::random_device{}() % 99999 + 1;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed repeats it)");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> kill_time(
      0, std::chrono::duration_cast<std::chrono::microseconds>(script_time).count());

  const auto test_start = Clock::now();
  int sessions = 0, with_transaction = 0;
  int moments[3] = {};
  for (; sessions < kSessions; ++sessions) {
    if (sessions >= kLeastSessions && Clock::now() - test_start > kTimeBudget) break;
    TempDir dir;
    const kill_run::Stage stage = kill_run::WriteStage(dir.path());
    const Before before{
        ReadFileBytes(stage.bbs + "CONFIG.SL2"), ReadFileBytes(stage.bbs + "USER.SL2"),
        ReadFileBytes(stage.bbs + "NODES.SL2"), ReadFileBytes(stage.work + "TOLVAR.DAT")};
    const std::chrono::microseconds kill_at(kill_time(random));
    int status = -1;
    {
      kill_run::RunningDoor door(TOLVAR_BINARY, stage, keys, cpus.door_cpu());
      ASSERT_TRUE(door.started());
      door.ReadFirstOutput(Clock::now() + kStartUpLimit);
      if (door.first_output()) door.ReadOutputUntil(*door.first_output() + kill_at);
      status = door.Kill();
    }
    // The door never ends by itself: its input stays open.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "session " << sessions << " was not killed but ended with status " << status;
    Moment moment = Moment::kAgree;
    int done = 0;
    ASSERT_TRUE(FilesHoldAMoment(stage, before, moment, done))
        << "killed " << kill_at.count() << " us into the script of session " << sessions;
    ++moments[static_cast<int>(moment)];
    if (done > 0) ++with_transaction;
  }
  const auto run_time =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - test_start);
  std::cout << sessions << " doors killed: " << moments[0] << " with the files agreeing, "
            << moments[1] << " with the account written, " << moments[2]
            << " with the account and CONFIG.SL2 written; " << with_transaction
            << " had a transaction on file (seed " << seed << ", script "
            << std::chrono::duration_cast<std::chrono::microseconds>(script_time).count()
            << " us, kills " << run_time.count() << " ms)" << std::endl;
  // That the kills reached the transactions at all, not only the start-up;
  // not a rate. The kills fall evenly over the script as one run took it,
  // whose first transaction is on file after about 1/60 of it, so even a door
  // 20 times slower than in that run has one on file in 2/3 of the sessions.
  // Fewer than a third of 60 sessions (the least) then has a chance below
  // exp(-60 * KL(1/3 || 2/3)) = exp(-60 * 0.231) < 1e-6 (Chernoff), and
  // less with every session more.
  EXPECT_GE(3 * with_transaction, sessions);
}

}  // namespace
}  // namespace tolvar
