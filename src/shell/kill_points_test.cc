// The built door killed with SIGKILL in every phase of a call: at start-up,
// in the transactions, in the settings save, at Quit and in a hang-up's
// write-back; once just before each write, sync and rename it makes (through
// strace's fault injection), and then at random moments. Nothing of the door
// runs after SIGKILL, so the files must be whole on their own at every one of
// those moments:
//  - TOLVAR.DAT holds whole records, and no record but the caller's changed;
//  - TOLVACON.FIG is the 17 bytes it held before or the 17 the sysop saved;
//  - CONFIG.SL2 and USER.SL2 differ from what the host wrote only in the
//    minutes left in this call and the caller's time left today;
//  - those minutes agree with the account, except where the kill landed
//    between a transaction's write of the account and of USER.SL2.
// bench/kill_window_bench.cc measures how often that last moment is hit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/child_process.h"
#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DecodeAt;
using testing::FileExists;
using testing::Get16;
using testing::OnlyDiffersWithin;
using testing::ReadFileBytes;
using testing::TempDir;
namespace off = testing::fixture_offsets;

// TOLVACON.FIG as the bank had it before the call, written byte by byte:
// MaxTime 120, MaxOut 60, MaxTotal 120, then the eleven colours.
// Left unformatted: the record's bytes in order on one line each.
// clang-format off
const std::vector<uint8_t> kSettingsBefore = {
    120, 0, 60, 0, 120, 0, 7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 14};
// The same with the MaxTime of 200 the sysop's script saves.
const std::vector<uint8_t> kSettingsSaved = {
    200, 0, 60, 0, 120, 0, 7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 14};
// clang-format on

// One fixed call. Amounts are minutes into the account (a deposit) or out
// of it (negative, a withdrawal), each far inside every limit.
struct Script {
  const char* name;
  bool sysop;           // the sysop on line (record 2) instead of the caller (record 1)
  int16_t call, today;  // as the host wrote them
  bool own_account;     // the caller has an account already (else the door appends one)
  const char* keys;
  bool hang_up;  // the input ends after the keys (else it stays open: the keys end in Quit)
  std::vector<int> amounts;
};

// Left unformatted: one call per line; the formatter splits them field by field.
// clang-format off
const Script kScripts[] = {
    {"caller deposits, withdraws and quits", false, 60, 60, true, "d\r7\r w\r3\r q\r", false, {7, -3}},
    {"newcomer deposits and hangs up", false, 60, 60, false, "d\r5\r ", true, {5}},
    // No transaction: the hang-up raises today's time to the call's.
    {"caller hangs up at once", false, 60, 30, true, "", true, {}},
    {"sysop deposits, saves a limit, withdraws and quits", true, 60, 60, true,
     "d\r10\r c\r\r200\rs\ry" "w\r4\r q\r", false, {10, -4}},
};
// clang-format on

const char* CallerName(const Script& script) { return script.sysop ? "SYSOP" : "JOHN CALLER"; }
size_t TodayOffset(const Script& script) {
  // The demo BBS's header, then the records.
  return 12 + (script.sysop ? 256 : 0) + off::kTimeLeftToday;
}

const AccountRecord kCallersAccount = testing::MakeAccount("", 20, 1, 20, 0);
const AccountRecord kAnn = testing::MakeAccount("ANN OTHER", 33, 4, 50, 17);
const AccountRecord kBob = testing::MakeAccount("BOB OTHER", 0, 9, 90, 90);

// A fresh host and bank for one run of `script`.
struct Stage {
  TempDir dir;
  std::string bbs;
  std::vector<uint8_t> config, users, nodes, accounts;
  size_t callers_index = 0;  // where the caller's account is, or will be appended

  explicit Stage(const Script& script) : bbs(dir.File("bbs/")) {
    testing::HostFixture host = testing::DemoBbs(script.sysop ? 2 : 1);
    host.session_minutes_left = script.call;
    host.users[script.sysop ? 1 : 0].time_left_today = script.today;
    std::filesystem::create_directories(bbs);
    host.Write(bbs);
    config = ReadFileBytes(bbs + "CONFIG.SL2");
    users = ReadFileBytes(bbs + "USER.SL2");
    nodes = ReadFileBytes(bbs + "NODES.SL2");
    std::vector<AccountRecord> records{kAnn};
    if (script.own_account) {
      AccountRecord own = kCallersAccount;
      own.Name.Assign(CallerName(script));
      records.push_back(own);
    }
    records.push_back(kBob);
    callers_index = script.own_account ? 1 : 2;
    accounts = testing::EncodeAll(records);
    testing::WriteFileBytes(dir.File("TOLVAR.DAT"), accounts);
    testing::WriteFileBytes(dir.File("TOLVACON.FIG"), kSettingsBefore);
  }
};

// The minutes and the account as the files may consistently hold them: the
// host's start, then each transaction (and the raise of a call without one).
struct State {
  int call, today, balance, transactions;
};

std::vector<State> StatesOf(const Script& script) {
  State now{script.call, script.today, script.own_account ? kCallersAccount.Balance : 0,
            script.own_account ? kCallersAccount.Transactions : 0};
  std::vector<State> states{now};
  for (const int amount : script.amounts) {
    now.call -= amount;
    now.today -= amount;
    now.balance += amount;
    ++now.transactions;
    states.push_back(now);
  }
  return states;
}

enum class Verdict { kAgree, kBetweenWrites };

// The sysop's audit over the books a kill left: a kill between a
// transaction's account write and its log line (written after the syncs)
// leaves the record one transaction ahead of the log, and the audit must
// find exactly that, with its minutes; any other moment leaves right books.
// Only an account's first logged change has nothing before it in the log
// to be compared with: a kill there leaves no trace the audit can see.
// True when the audit found such a change.
bool CheckAudit(const Script& script, const Stage& stage, const std::string& where) {
  SCOPED_TRACE(std::string(script.name) + ", killed " + where + ", the audit");
  const std::vector<uint8_t> accounts = ReadFileBytes(stage.dir.File("TOLVAR.DAT"));
  if (accounts.size() / kAccountRecordSize <= stage.callers_index) return false;  // none appended
  const int on_file =
      DecodeAt(accounts, stage.callers_index).Transactions - StatesOf(script).front().transactions;
  int logged = 0;
  if (FileExists(stage.dir.File("TOLVAR.LOG"))) {
    std::ifstream log(stage.dir.File("TOLVAR.LOG"));
    for (std::string line; std::getline(log, line);)
      logged += line.find(" event=deposit ") != std::string::npos ||
                line.find(" event=withdrawal ") != std::string::npos;
  }
  const AuditResult audit = testing::AuditBooks(stage.dir.path());
  if (on_file == logged || (on_file == 1 && logged == 0)) {
    EXPECT_TRUE(audit.findings.empty()) << testing::DescribeFindings(audit);
    return false;
  }
  EXPECT_EQ(on_file, logged + 1) << "transactions on file and in the log";
  if (audit.findings.size() != 1) {
    ADD_FAILURE() << "not one finding:\n" << testing::DescribeFindings(audit);
    return false;
  }
  const AuditFinding& gap = audit.findings[0];
  EXPECT_TRUE(gap.kind == FindingKind::kLastBalance || gap.kind == FindingKind::kChainGap);
  EXPECT_EQ(gap.account, CallerName(script));
  EXPECT_EQ(gap.record, static_cast<int32_t>(stage.callers_index));
  EXPECT_EQ(gap.second - gap.value, script.amounts[static_cast<size_t>(logged)])
      << "the minutes the log did not see";
  return true;
}

// Checks the files after a kill; adds a failure for anything broken and
// says whether the minutes agree or the kill fell between a transaction's
// writes.
Verdict CheckFiles(const Script& script, const Stage& stage, const std::string& where) {
  SCOPED_TRACE(std::string(script.name) + ", killed " + where);
  const std::vector<uint8_t> config = ReadFileBytes(stage.bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users = ReadFileBytes(stage.bbs + "USER.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, stage.config, off::kSessionMinutesLeft, 2));
  EXPECT_TRUE(OnlyDiffersWithin(users, stage.users, TodayOffset(script), 2));
  EXPECT_TRUE(testing::SameBytes(ReadFileBytes(stage.bbs + "NODES.SL2"), stage.nodes));

  const std::vector<uint8_t> settings = ReadFileBytes(stage.dir.File("TOLVACON.FIG"));
  EXPECT_TRUE(settings == kSettingsBefore || settings == kSettingsSaved)
      << "TOLVACON.FIG of " << settings.size() << " bytes is neither the old nor the saved one";

  // Whole records; the others' bytes as they were; the caller's where it was.
  const std::vector<uint8_t> accounts = ReadFileBytes(stage.dir.File("TOLVAR.DAT"));
  EXPECT_EQ(accounts.size() % kAccountRecordSize, 0u)
      << "a torn record: " << accounts.size() << " bytes";
  const size_t before_records = stage.accounts.size() / kAccountRecordSize;
  const size_t records = accounts.size() / kAccountRecordSize;
  EXPECT_TRUE(records == before_records || (!script.own_account && records == before_records + 1))
      << records << " records";
  for (size_t i = 0; i < std::min(records, before_records); ++i) {
    if (script.own_account && i == stage.callers_index) continue;
    const auto at = static_cast<std::ptrdiff_t>(i * kAccountRecordSize);
    EXPECT_TRUE(std::equal(accounts.begin() + at, accounts.begin() + at + kAccountRecordSize,
                           stage.accounts.begin() + at))
        << "record " << i << " is not the caller's and changed";
  }
  State found{Get16(config, off::kSessionMinutesLeft), Get16(users, TodayOffset(script)), 0, 0};
  if (records > stage.callers_index) {
    const AccountRecord account = DecodeAt(accounts, stage.callers_index);
    EXPECT_EQ(account.Name.view(), CallerName(script));
    found.balance = account.Balance;
    found.transactions = account.Transactions;
  } else if (script.own_account) {
    ADD_FAILURE() << "the caller's account is gone";
  }

  // The account tells how many transactions are on file; the host's files
  // may lag it by that transaction's writes, and by nothing else.
  const std::vector<State> states = StatesOf(script);
  const int done = found.transactions - states.front().transactions;
  if (done < 0 || done >= static_cast<int>(states.size())) {
    ADD_FAILURE() << found.transactions << " transactions on file";
    return Verdict::kAgree;
  }
  const State& expected = states[static_cast<size_t>(done)];
  EXPECT_EQ(found.balance, expected.balance) << "after " << done << " transactions";
  const bool raised =
      script.amounts.empty() && found.call == script.call && found.today == script.call;
  if ((found.call == expected.call && found.today == expected.today) || raised)
    return Verdict::kAgree;
  if (done > 0) {
    const State& previous = states[static_cast<size_t>(done) - 1];
    // The account written, CONFIG.SL2 written or not, USER.SL2 not yet.
    if ((found.call == previous.call || found.call == expected.call) &&
        found.today == previous.today) {
      return Verdict::kBetweenWrites;
    }
  }
  ADD_FAILURE() << "the minutes on file fit no moment of the call: call " << found.call
                << ", today " << found.today << ", balance " << found.balance << " after " << done
                << " transactions";
  return Verdict::kAgree;
}

// Runs the door in `stage` (through `wrapper`, a tracer, when not empty),
// with the script's keys; kills it with SIGKILL at `kill_at` after the start
// unless it has ended by then. Returns the wait status.
int RunDoor(const std::vector<std::string>& wrapper, const Script& script, const Stage& stage,
            std::optional<Clock::duration> kill_at) {
  const Clock::time_point start = Clock::now();
  testing::DoorOptions options;
  options.arguments = {stage.bbs};
  options.keys = script.keys;  // they fit the pipe: one write takes them all
  options.wrapper = wrapper;
  options.error = testing::ErrorStream::kInherited;
  options.keep_input = !script.hang_up;
  testing::DoorProcess door(TOLVAR_BINARY, stage.dir.path(), options);
  if (!door.started()) return -1;
  EXPECT_TRUE(door.keys_written());
  const Clock::time_point until = kill_at ? start + *kill_at : start + std::chrono::seconds(20);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    const timespec wait{static_cast<time_t>(left / 1000000),
                        static_cast<long>(left % 1000000) * 1000};
    pollfd ready{door.output(), POLLIN, 0};
    if (ppoll(&ready, 1, &wait, nullptr) <= 0) continue;
    char buffer[16384];
    if (read(door.output(), buffer, sizeof buffer) <= 0) break;  // it has ended
  }
  const Clock::time_point reaped_by = Clock::now() + std::chrono::seconds(20);
  return kill_at ? door.Kill(reaped_by) : door.Wait(reaped_by);
}

// strace on this machine, or empty.
std::string FindStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// The system calls that put bytes or names on the disk, in the order the
// door makes them in an undisturbed run.
const char kDiskCalls[] = "pwrite64,write,fdatasync,fsync,rename,renameat,renameat2,link,linkat";

struct DiskCall {
  std::string name;
  int ordinal;          // the how-manieth of its name
  bool between_writes;  // after a transaction's account write, before its USER.SL2 write
};

std::vector<DiskCall> TraceDiskCalls(const std::string& strace, const Script& script) {
  const Stage stage(script);
  const std::string trace = stage.dir.File("trace.txt");
  // Left unformatted: each flag beside its value, as on a command line.
  // clang-format off
  std::vector<std::string> command{strace, "-f", "-qq", "-y", "-o", trace,
                                   "-e", std::string("trace=") + kDiskCalls,
                                   "-E", testing::kNoLeakCheckUnderTrace};
  // clang-format on
  const int status = RunDoor(command, script, stage, std::nullopt);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << script.name << ": status " << status;
  // The undisturbed run ends where its script means it to.
  const std::vector<uint8_t> settings = ReadFileBytes(stage.dir.File("TOLVACON.FIG"));
  EXPECT_EQ(settings, script.sysop ? kSettingsSaved : kSettingsBefore) << script.name;
  const State last = StatesOf(script).back();
  EXPECT_EQ(Get16(ReadFileBytes(stage.bbs + "CONFIG.SL2"), off::kSessionMinutesLeft), last.call)
      << script.name;
  EXPECT_EQ(Get16(ReadFileBytes(stage.bbs + "USER.SL2"), TodayOffset(script)),
            script.amounts.empty() ? script.call : last.today)
      << script.name;
  EXPECT_EQ(DecodeAt(ReadFileBytes(stage.dir.File("TOLVAR.DAT")), stage.callers_index).Transactions,
            last.transactions)
      << script.name;

  std::vector<DiskCall> calls;
  std::map<std::string, int> seen;
  bool account_written = false;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // "PID name(fd</path>, ..." ; resumed and signal lines are skipped.
    const size_t name_at = line.find_first_not_of(' ', line.find(' '));
    const size_t paren = line.find('(');
    if (name_at == std::string::npos || paren == std::string::npos || paren < name_at) continue;
    const std::string name = line.substr(name_at, paren - name_at);
    if (name.empty() || name.find_first_of(" <>+-") != std::string::npos) continue;
    const DiskCall call{name, ++seen[name], account_written};
    calls.push_back(call);
    if (name == "pwrite64") {
      if (line.find("/TOLVAR.DAT>") != std::string::npos) account_written = true;
      if (line.find("/USER.SL2>") != std::string::npos) account_written = false;
    }
  }
  return calls;
}

TEST(KillPointsTest, KilledBeforeEachWriteSyncAndRenameTheFilesStayWhole) {
  const std::string strace = FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: apt-get install strace";
  // A machine that forbids tracing (a container without ptrace) cannot run
  // this test; a strace that works but sees no call of the door is a failure.
  const std::string probe = strace + " -qq -o /dev/null /bin/true >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0)
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  int kills = 0, between = 0, gaps = 0;
  for (const Script& script : kScripts) {
    const std::vector<DiskCall> calls = TraceDiskCalls(strace, script);
    ASSERT_FALSE(calls.empty()) << script.name << ": strace saw no call of the door";
    for (const DiskCall& call : calls) {
      const Stage stage(script);
      const std::string where = "before " + call.name + " #" + std::to_string(call.ordinal);
      // Left unformatted: each flag beside its value, as on a command line.
      // clang-format off
      std::vector<std::string> command{
          strace, "-f", "-qq", "-o", "/dev/null",
          "-e", "trace=" + call.name,
          "-e", "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.ordinal)};
      // clang-format on
      const int status = RunDoor(command, script, stage, std::nullopt);
      // strace ends the way its tracee did.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << script.name << " " << where << ": not killed there (status " << status << ")";
      ++kills;
      const Verdict verdict = CheckFiles(script, stage, where);
      gaps += CheckAudit(script, stage, where);
      if (verdict == Verdict::kBetweenWrites) {
        ++between;
        EXPECT_TRUE(call.between_writes)
            << script.name << " " << where
            << ": the minutes disagree, but no transaction was half written";
      }
      if (::testing::Test::HasFailure()) return;  // one broken case is enough to read
    }
  }
  std::cout << kills << " kills before a write, sync or rename; " << between
            << " between a transaction's writes; " << gaps << " found by the audit" << std::endl;
  // Kills between a later transaction's account write and its log line.
  EXPECT_GT(gaps, 0) << "no kill left a change the log did not see";
}

TEST(KillPointsTest, KilledAtRandomMomentsTheFilesStayWhole) {
  constexpr int kKills = 240;
  // The time each script takes undisturbed, from the start; the kills fall
  // anywhere in it, start-up included.
  std::vector<Clock::duration> lengths;
  // The shortest of a few runs: a first run from a cold cache would put
  // many kills after the end.
  for (const Script& script : kScripts) {
    Clock::duration shortest = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
      const Stage stage(script);
      const Clock::time_point start = Clock::now();
      const int status = RunDoor({}, script, stage, std::nullopt);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << script.name << ": status " << status;
      shortest = std::min(shortest, Clock::now() - start);
    }
    lengths.push_back(shortest);
  }
  const int flag_seed = GTEST_FLAG_GET(random_seed);
  const uint32_t seed =
      flag_seed != 0 ? static_cast<uint32_t>(flag_seed) : std::random_device{}() % 99999 + 1;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed repeats it)");

  int killed = 0, ended = 0, between = 0;
  for (int run = 0; killed < kKills && run < 4 * kKills; ++run) {
    const size_t which = static_cast<size_t>(run) % std::size(kScripts);
    const Script& script = kScripts[which];
    const auto length =
        std::chrono::duration_cast<std::chrono::microseconds>(lengths[which]).count();
    const std::chrono::microseconds kill_at(
        std::uniform_int_distribution<int64_t>(0, length)(random));
    const Stage stage(script);
    const int status = RunDoor({}, script, stage, kill_at);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed;
    } else {
      // It finished first: its files are checked all the same, and the
      // script is shorter now than it was measured (a machine less loaded),
      // so its next kills fall inside this run's length.
      ++ended;
      lengths[which] = std::min(lengths[which], Clock::duration(kill_at) * 9 / 10);
    }
    const std::string where = std::to_string(kill_at.count()) + " us after the start";
    if (CheckFiles(script, stage, where) == Verdict::kBetweenWrites) ++between;
    CheckAudit(script, stage, where);
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << killed << " doors killed at random moments (" << ended << " ended first), "
            << between << " between a transaction's writes (seed " << seed << ")" << std::endl;
  EXPECT_GE(killed, kKills);
}

}  // namespace
}  // namespace tolvar
