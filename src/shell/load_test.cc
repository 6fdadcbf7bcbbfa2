// Sixteen nodes of one multinode BBS, each a built door on pipes, started
// together round after round on the same host data directory and the same
// bank: every round each caller deposits, withdraws and quits, while in some
// rounds another node holds the USER.SL2 header lock as the doors start.
// Afterwards the files must hold exactly what the scripts imply: no update
// lost or applied twice, no record taken by two nodes, no byte outside the
// fields a door owns.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/header_lock_holder.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DecodeAt;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::With16;
namespace off = testing::fixture_offsets;

constexpr int kNodes = 16;
// A node that finds a lock taken waits half a second before it tries again,
// and sixteen doors starting together meet each other's locks all the time:
// a round then takes seconds. A slow round stops the test at the time
// budget, with no fewer rounds than the least; once the waits are short,
// every round is run.
constexpr int kRounds = 50;
constexpr int kLeastRounds = 6;
constexpr auto kTimeBudget = std::chrono::seconds(35);
// In the call and today alike, so that no start raises today's time.
constexpr int16_t kStartMinutes = 100;
// The default limits, far from every amount below.
constexpr int kMaxTime = 120, kMaxOut = 60, kMaxTotal = 120;
// Every third round another node holds the header lock while the doors start.
constexpr int kLockedRoundEvery = 3;
constexpr auto kLockHold = std::chrono::milliseconds(300);
// Far more than a round takes even with every wait.
constexpr auto kRoundLimit = std::chrono::seconds(30);

// A caller's minutes and account as the scripts so far leave them.
struct Caller {
  int call = kStartMinutes, today = kStartMinutes;
  int balance = 0, time_in = 0, time_out = 0, transactions = 0;
};

struct Step {
  bool deposit;
  int amount;
};

// Node n's steps in round r: a deposit of 1 to 3 minutes and mostly a
// withdrawal of one minute less or the same, sometimes before the deposit.
// The net is 0 or 1 minute a round, so the balance stays far below MaxTime
// and the call far above the 5 minutes a deposit must leave.
std::vector<Step> StepsOf(int node, int round, const Caller& now) {
  const int deposit = 1 + (node + round) % 3;
  const int withdrawal = (node + round) % 2 == 0 ? deposit - 1 : deposit;
  std::vector<Step> steps{{true, deposit}};
  if (withdrawal > 0) {
    if ((node * 7 + round) % 5 == 0 && now.balance >= withdrawal) {
      steps.insert(steps.begin(), Step{false, withdrawal});
    } else {
      steps.push_back(Step{false, withdrawal});
    }
  }
  return steps;
}

// Applies a step to the model; false when a limit would bind, which would
// make the keys mean something else than the model.
bool Apply(const Step& step, Caller& caller) {
  if (step.deposit) {
    if (step.amount > caller.call - 5 || caller.balance + step.amount > kMaxTime) return false;
    caller.call -= step.amount;
    caller.today -= step.amount;
    caller.balance += step.amount;
    caller.time_in += step.amount;
  } else {
    if (step.amount > caller.balance || step.amount > kMaxOut ||
        caller.today + step.amount > kMaxTotal) {
      return false;
    }
    caller.call += step.amount;
    caller.today += step.amount;
    caller.balance -= step.amount;
    caller.time_out += step.amount;
  }
  ++caller.transactions;
  return true;
}

std::string KeysOf(const std::vector<Step>& steps) {
  std::string keys;
  for (const Step& step : steps) {
    keys += std::string(step.deposit ? "d" : "w") + "\r" + std::to_string(step.amount) + "\r ";
  }
  return keys + "q\r";
}

std::string NodeName(int node) { return "CALLER OF NODE " + std::to_string(node); }

struct Ended {
  int exit_code = -1;  // -1: killed at the deadline, or ended by a signal
  std::string output;
};

// Starts every door at once with its keys (input closed after them), takes
// their output as it comes so that none waits for its line, and reaps them.
std::vector<Ended> RunTogether(const std::string& work, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& keys, Clock::time_point deadline) {
  std::vector<std::unique_ptr<testing::DoorProcess>> doors;
  for (size_t i = 0; i < arguments.size(); ++i) {
    testing::DoorOptions options;
    options.arguments = {arguments[i]};
    options.keys = keys[i];  // they fit in a pipe's buffer
    options.error = testing::ErrorStream::kInherited;
    doors.push_back(std::make_unique<testing::DoorProcess>(TOLVAR_BINARY, work, options));
    if (doors.back()->started()) {
      EXPECT_TRUE(doors.back()->keys_written());
    }
  }
  std::vector<Ended> ended(doors.size());
  for (;;) {
    std::vector<pollfd> open;
    std::vector<size_t> which;
    for (size_t i = 0; i < doors.size(); ++i) {
      if (doors[i]->output() < 0) continue;
      open.push_back(pollfd{doors[i]->output(), POLLIN, 0});
      which.push_back(i);
    }
    if (open.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(open.data(), open.size(), static_cast<int>(left)) <= 0) break;
    for (size_t k = 0; k < open.size(); ++k) {
      if (open[k].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = read(open[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        ended[which[k]].output.append(buffer, static_cast<size_t>(n));
      } else {
        doors[which[k]]->CloseOutput();
      }
    }
  }
  for (size_t i = 0; i < doors.size(); ++i) {
    doors[i]->CloseOutput();
    if (!doors[i]->started()) continue;
    const int status = doors[i]->Wait(deadline);
    if (WIFEXITED(status)) ended[i].exit_code = WEXITSTATUS(status);
  }
  return ended;
}

TEST(LoadTest, SixteenNodesRoundAfterRoundLoseNoMinute) {
  TempDir work;
  const std::string data = work.path() + "data/";
  std::filesystem::create_directories(data);

  testing::HostFixture host;
  host.node_count = kNodes;
  // Records 0 to kNodes - 1: every door finds record kNodes missing and
  // appends it as zeros while the others do.
  host.node_records = kNodes;
  host.data_path = data;
  host.session_minutes_left = kStartMinutes;
  host.users.clear();
  for (int n = 1; n <= kNodes; ++n) host.users.push_back({NodeName(n), 10, kStartMinutes});
  const std::vector<std::string> arguments = testing::WriteNodes(host, work.path());
  std::vector<std::vector<uint8_t>> configs;
  configs.reserve(arguments.size());
  for (const std::string& node : arguments) configs.push_back(ReadFileBytes(node + "CONFIG.SL2"));
  const std::vector<uint8_t> users_before = ReadFileBytes(data + "USER.SL2");
  const std::vector<uint8_t> nodes_before = ReadFileBytes(data + "NODES.SL2");
  // An account nobody on line owns, first in the file: it must come through
  // untouched while sixteen others are appended behind it.
  const std::vector<uint8_t> bystander =
      testing::EncodeAll({testing::MakeAccount("BYSTANDER", 44, 5, 60, 16)});
  testing::WriteFileBytes(work.File("TOLVAR.DAT"), bystander);

  std::vector<Caller> callers(kNodes + 1);
  int locked_rounds = 0;
  const auto start = Clock::now();
  int round = 0;
  for (; round < kRounds; ++round) {
    if (round >= kLeastRounds && Clock::now() - start > kTimeBudget) break;
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> keys;
    for (int n = 1; n <= kNodes; ++n) {
      const std::vector<Step> steps = StepsOf(n, round, callers[n]);
      for (const Step& step : steps)
        ASSERT_TRUE(Apply(step, callers[n])) << "node " << n << ": a limit binds";
      keys.push_back(KeysOf(steps));
    }
    std::unique_ptr<testing::HeaderLockHolder> other_node;
    if (round % kLockedRoundEvery == 1) {
      other_node = std::make_unique<testing::HeaderLockHolder>(data + "USER.SL2", kLockHold);
      ASSERT_TRUE(other_node->locked());
      ++locked_rounds;
    }
    const std::vector<Ended> ended =
        RunTogether(work.path(), arguments, keys, Clock::now() + kRoundLimit);
    other_node.reset();
    for (int n = 1; n <= kNodes; ++n) {
      const Ended& door = ended[n - 1];
      ASSERT_EQ(door.exit_code, 0) << "node " << n << ":\n" << door.output;
      EXPECT_NE(door.output.find(" Credits "), std::string::npos) << "node " << n;
      // A lock given up on after its retries, or a failed write, is reported
      // on the screen even where the door goes on.
      EXPECT_EQ(door.output.find("Error"), std::string::npos) << "node " << n << ":\n"
                                                              << door.output;
      // The host's files as the round leaves them: the call time of this
      // node, nothing else of its CONFIG.SL2.
      ASSERT_TRUE(
          testing::SameBytes(ReadFileBytes(arguments[n - 1] + "CONFIG.SL2"),
                             With16(configs[n - 1], off::kSessionMinutesLeft, callers[n].call)))
          << "node " << n;
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << round << " rounds of " << kNodes << " doors (" << locked_rounds
            << " with the header lock held at the start) took " << took.count() << " ms"
            << std::endl;

  // Only each caller's time left today moved in USER.SL2.
  std::vector<uint8_t> users_expected = users_before;
  for (int n = 1; n <= kNodes; ++n) {
    users_expected =
        With16(users_expected, 12 + static_cast<size_t>(n - 1) * 256 + off::kTimeLeftToday,
               callers[n].today);
  }
  EXPECT_TRUE(testing::SameBytes(ReadFileBytes(data + "USER.SL2"), users_expected));
  std::vector<uint8_t> nodes_expected = nodes_before;
  nodes_expected.resize(nodes_before.size() + 128, 0);
  EXPECT_TRUE(testing::SameBytes(ReadFileBytes(data + "NODES.SL2"), nodes_expected));

  // The bystander untouched, then one whole account per caller with exactly
  // its scripts' totals.
  const std::vector<uint8_t> accounts = ReadFileBytes(work.File("TOLVAR.DAT"));
  ASSERT_EQ(accounts.size(), (kNodes + 1) * kAccountRecordSize);
  EXPECT_TRUE(testing::SameBytes(
      std::vector<uint8_t>(accounts.begin(), accounts.begin() + kAccountRecordSize), bystander));
  std::map<std::string, AccountRecord> by_name;
  for (size_t i = 1; i <= kNodes; ++i) {
    const AccountRecord record = DecodeAt(accounts, i);
    EXPECT_TRUE(by_name.emplace(record.Name.str(), record).second)
        << "two accounts of " << record.Name.str();
  }
  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE(NodeName(n));
    const auto found = by_name.find(NodeName(n));
    ASSERT_NE(found, by_name.end());
    const AccountRecord& record = found->second;
    EXPECT_EQ(record.Balance, callers[n].balance);
    EXPECT_EQ(record.TimeIn, callers[n].time_in);
    EXPECT_EQ(record.TimeOut, callers[n].time_out);
    EXPECT_EQ(record.Transactions, callers[n].transactions);
  }
  // The books the rounds leave are right by the sysop's audit too: every
  // minute in TOLVAR.DAT follows from TOLVAR.LOG, line by line.
  const AuditResult audit = testing::AuditBooks(work.path());
  EXPECT_TRUE(audit.findings.empty()) << testing::DescribeFindings(audit);
  EXPECT_EQ(audit.log_transactions, audit.transactions - 5) << "all but the bystander's logged";
}

}  // namespace
}  // namespace tolvar
