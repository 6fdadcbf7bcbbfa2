// Many nodes of one BBS at once: 16 door processes, each running 100 short
// sessions one after another (a deposit of one minute, then the caller
// hangs up) on one host directory with NodeCount 16, so every start takes
// the USER.SL2 header lock and every deposit the TOLVAR.DAT lock while the
// other nodes want them too. The same harness then starts the smallest C++
// program (bench/minimal_program.cc: reads its input, answers one line) as
// the reference. Also the time from one process letting a lock go
// to another, blocked waiting for it, having it.
//
//   node_load_bench [--table] [--door PATH] [--label TEXT] [runs]   (default 3 runs of each)
//
// The door is the one this tree builds unless --door names another (an
// older build, to compare). The host directory is made under $TMPDIR, so
// that TMPDIR picks the disk (or tmpfs) measured; --label names it in the
// figures. The same harness also runs the durable floor
// (bench/durable_floor.cc: the deposit's lock, three record writes and
// three syncs, nothing else), the most the disk lets 16 nodes do.
//
// Sessions per second, and the 50th and 99th percentile of one session from
// start to exit, each the median of the runs; afterwards the accounts, the
// call times and the users' time left must be exactly what the sessions'
// keys imply.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "account_records.h"
#include "arguments.h"
#include "bank/accounts.h"
#include "door_load.h"
#include "figures.h"
#include "platform/dos_error.h"
#include "platform/posix_file_system.h"
#include "platform/signals.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/lock_waiters.h"
#include "testing/temp_dir.h"

namespace {

using namespace tolvar;
namespace tt = tolvar::testing;

constexpr int kNodes = 16;
constexpr int kSessions = 100;
constexpr int16_t kSessionMinutes = 200;
constexpr int16_t kTimeLeftToday = 1000;

struct Fixture {
  tt::TempDir work;
  std::string data = work.path() + "data/";
  std::string Node(int n) const { return work.path() + "node" + std::to_string(n); }

  Fixture() {
    std::filesystem::create_directories(data);
    tt::HostFixture host;
    host.node_count = kNodes;
    host.session_minutes_left = kSessionMinutes;
    host.data_path = data;
    host.users.clear();
    for (int n = 1; n <= kNodes; ++n)
      host.users.push_back({"CALLER NUMBER " + std::to_string(n), 10, kTimeLeftToday});
    host.Write(data);
    for (int n = 1; n <= kNodes; ++n) {
      host.node_number = static_cast<int16_t>(n);
      host.caller_record_number = n;
      std::filesystem::create_directories(Node(n));
      host.Write(Node(n) + "/");
    }
  }
};

struct RunResult {
  double sessions_per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  int failed = 0;
};

double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1,
                                static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return static_cast<double>(values[index]) / 1e6;
}

// 16 workers, released together, each running its node's sessions in turn:
// a deposit of one minute, then a key for the pause.
RunResult RunHarness(const char* program, const Fixture& fixture) {
  const bench::LoadRun run = bench::RunReleasedTogether(
      kNodes, [](int) { return kSessions; },
      [&](int worker, int) {
        return bench::TimedSession(program, fixture.work.path(), fixture.Node(worker + 1),
                                   "\r1\r ");
      });
  if (!run.started) return {};
  std::vector<int64_t> sessions;
  RunResult result;
  for (int64_t ns : run.sessions) {
    if (ns < 0) {
      ++result.failed;
    } else {
      sessions.push_back(ns);
    }
  }
  result.sessions_per_second =
      static_cast<double>(sessions.size()) / (static_cast<double>(run.wall_ns) / 1e9);
  result.p50_ms = Percentile(sessions, 0.50);
  result.p99_ms = Percentile(sessions, 0.99);
  return result;
}

// Minutes that are not where the sessions' keys put them: each caller's
// account, its node's call time and its time left today, all 100 deposits.
int MinutesAstray(const Fixture& fixture) {
  int astray = 0;
  const std::vector<uint8_t> accounts = tt::ReadFileBytes(fixture.work.File("TOLVAR.DAT"));
  int64_t banked = 0;
  for (const AccountRecord& record : bench::DecodedAccounts(accounts)) {
    banked += record.Balance;
    astray += std::abs(record.Balance - kSessions) + std::abs(record.Transactions - kSessions);
  }
  astray += static_cast<int>(std::abs(banked - int64_t{kNodes} * kSessions));
  if (accounts.size() != kNodes * kAccountRecordSize) astray += kNodes * kSessions;
  const std::vector<uint8_t> users = tt::ReadFileBytes(fixture.data + "USER.SL2");
  namespace off = tt::fixture_offsets;
  for (int n = 1; n <= kNodes; ++n) {
    const std::vector<uint8_t> config = tt::ReadFileBytes(fixture.Node(n) + "/CONFIG.SL2");
    astray += std::abs(tt::Get16(config, off::kSessionMinutesLeft) - (kSessionMinutes - kSessions));
    const size_t user_at = 12 + static_cast<size_t>(n - 1) * 256 + off::kTimeLeftToday;
    astray += std::abs(tt::Get16(users, user_at) - (kTimeLeftToday - kSessions));
  }
  return astray;
}

// One process holds a lock of the whole file; another waits for it in the
// kernel. The holder lets go once the waiter sleeps and notes the moment; the
// waiter notes when it has the lock. Nanoseconds between the two.
std::vector<int64_t> LockHandovers(int rounds) {
  tt::TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  std::ofstream(path) << "accounts";
  std::vector<int64_t> handovers;
  PosixFileSystem files;
  SignalFlags quiet;
  for (int round = 0; round < rounds; ++round) {
    int ready[2], released[2];
    if (pipe(ready) != 0 || pipe(released) != 0) break;
    const pid_t holder = fork();
    if (holder == 0) {
      std::unique_ptr<File> file;
      if (files.OpenExisting(path, &file) != 0 || file->LockRegion(0, 0) != 0) _exit(1);
      const char locked = 'L';
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      // Until the waiter is queued behind this lock.
      tt::SomeoneWaitsForALockOn(path);
      const int64_t at = bench::NowNs();
      file->UnlockRegion(0, 0);
      if (write(released[1], &at, sizeof at) != sizeof at) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    close(released[1]);
    char locked = 0;
    std::unique_ptr<File> file;
    if (read(ready[0], &locked, 1) == 1 && files.OpenExisting(path, &file) == 0 &&
        file->LockRegion(0, 0) == kDosLockViolation &&
        file->WaitForRegion(0, 0, std::chrono::seconds(10), quiet) == 0) {
      const int64_t taken = bench::NowNs();
      int64_t released_at = 0;
      if (read(released[0], &released_at, sizeof released_at) == sizeof released_at) {
        handovers.push_back(taken - released_at);
      }
      file->UnlockRegion(0, 0);
    }
    close(ready[0]);
    close(released[0]);
    waitpid(holder, nullptr, 0);
  }
  return handovers;
}

}  // namespace

int main(int argc, char** argv) {
  using tolvar::bench::Figure;
  using tolvar::bench::Median;
  const tolvar::bench::Arguments arguments = tolvar::bench::ParseArguments(argc, argv);
  const bool table = arguments.table;
  const int runs = tolvar::bench::CountArgument(arguments, 3);
  const std::string door = arguments.door.empty() ? TOLVAR_BINARY : arguments.door;
  const std::string& label = arguments.label;
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> rate, p50, p99, reference_rate, reference_p50, reference_p99, floor_rate,
      floor_p50;
  int failed = 0, astray = 0;
  for (int run = 0; run < runs; ++run) {
    // A fresh host every run, so that every run makes the same accounts.
    Fixture fixture;
    const RunResult doors = RunHarness(door.c_str(), fixture);
    failed += doors.failed;
    astray += MinutesAstray(fixture);
    const RunResult minimal = RunHarness(TOLVAR_MINIMAL_PROGRAM, fixture);
    failed += minimal.failed;
    const RunResult floor = RunHarness(TOLVAR_DURABLE_FLOOR, fixture);
    failed += floor.failed;
    floor_rate.push_back(floor.sessions_per_second);
    floor_p50.push_back(floor.p50_ms);
    rate.push_back(doors.sessions_per_second);
    p50.push_back(doors.p50_ms);
    p99.push_back(doors.p99_ms);
    reference_rate.push_back(minimal.sessions_per_second);
    reference_p50.push_back(minimal.p50_ms);
    reference_p99.push_back(minimal.p99_ms);
    std::fprintf(stderr,
                 "run %d: doors %.0f sessions/s p50 %.2f ms p99 %.2f ms; minimal %.0f sessions/s "
                 "p50 %.2f ms p99 %.2f ms; durable floor %.0f sessions/s p50 %.2f ms\n",
                 run + 1, doors.sessions_per_second, doors.p50_ms, doors.p99_ms,
                 minimal.sessions_per_second, minimal.p50_ms, minimal.p99_ms,
                 floor.sessions_per_second, floor.p50_ms);
  }
  std::vector<int64_t> handovers = LockHandovers(50);
  std::sort(handovers.begin(), handovers.end());
  const double handover_median =
      handovers.empty() ? 0 : static_cast<double>(handovers[handovers.size() / 2]) / 1e6;
  const double handover_worst = handovers.empty() ? 0 : static_cast<double>(handovers.back()) / 1e6;
  std::fprintf(stderr,
               "failed sessions %d, minutes astray %d, lock handovers %zu (worst %.3f ms)\n",
               failed, astray, handovers.size(), handover_worst);

  const std::string nodes =
      std::to_string(kNodes) + " nodes x " + std::to_string(kSessions) + " sessions" + label;
  const double sessions = static_cast<double>(runs) * kNodes * kSessions;
  const std::string minimal = nodes + ", minimal C++ program";
  Figure(table, nodes + ", door", Median(rate), minimal, Median(reference_rate), "sessions/s");
  Figure(table, nodes + ", door p50", Median(p50), minimal + " p50", Median(reference_p50), "ms");
  const std::string floor = nodes + ", durable floor";
  Figure(table, nodes + ", door against its durable calls", Median(rate), floor, Median(floor_rate),
         "sessions/s");
  Figure(table, nodes + ", door p50 against its durable calls", Median(p50), floor + " p50",
         Median(floor_p50), "ms");
  Figure(table, nodes + ", door p99", Median(p99), "target", 20, "ms");
  Figure(table, nodes + ", sessions that ended as their keys imply",
         astray == 0 ? sessions - failed : 0, "sessions run", sessions, "sessions");
  Figure(table,
         "lock handover to a process waiting for it, median of " + std::to_string(handovers.size()),
         handover_median, "target", 2, "ms");
  return 0;
}
