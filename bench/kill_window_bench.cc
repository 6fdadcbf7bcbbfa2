// How often a door killed with SIGKILL at a random moment leaves files that
// disagree about the caller's minutes: the built door works through a long
// stream of deposits and withdrawals on pipes and is killed at a moment drawn
// evenly from the time the stream takes. A transaction writes the account,
// CONFIG.SL2 and the caller's USER.SL2 record back to back; a kill between
// the first and the last of those writes leaves the account ahead of the
// host's files. The share of such sessions measures how short that window is
// against the whole call, and is chance, so it is a figure here rather than
// a bound of the kill test (src/shell/door_kill_test.cc), which checks that
// every kill leaves one of the moments the door can leave.
//
//   kill_window_bench [--table] [KILLS]     (default 1000 kills)
//
// Reports the share of killed sessions whose files disagree with its 95 %
// interval (Wilson's), against the 1 % the door is meant to stay under.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "figures.h"
#include "testing/door_under_kill.h"
#include "testing/temp_dir.h"

namespace {

namespace kill_run = tolvar::testing::kill_run;
using kill_run::Clock;

constexpr double kTargetPercent = 1.0;

struct Interval {
  double low, high;
};

// Wilson's score interval at 95 % of `hits` in `trials`: unlike the normal
// approximation it stays inside 0..1 and holds for shares near 0.
Interval Wilson(int hits, int trials) {
  constexpr double z = 1.959964;
  const double n = trials, p = static_cast<double>(hits) / n;
  const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
  const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n);
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  int kills = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      table = true;
    } else {
      kills = std::max(1, std::atoi(argv[i]));
    }
  }
  const kill_run::CpuSplit cpus;
  if (cpus.door_cpu() < 0) {
    // On one CPU the kill waits for the busy door to block, so it lands
    // where the door waits for its output or keys: the figure would say
    // nothing of the window.
    std::fprintf(stderr, "kill_window_bench: needs two CPUs, one for the door; no figures\n");
    return 0;
  }
  const std::string keys = kill_run::Keys();

  std::optional<Clock::duration> script_time;
  {
    tolvar::testing::TempDir dir;
    const kill_run::Stage stage = kill_run::WriteStage(dir.path());
    script_time =
        kill_run::ScriptTime(TOLVAR_BINARY, stage, keys, cpus.door_cpu(), std::chrono::seconds(60));
    if (!script_time || kill_run::MinutesOnFile(stage).transactions != 2 * kill_run::kPairs) {
      std::fprintf(stderr, "kill_window_bench: the door did not get through its keys\n");
      return 1;
    }
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> kill_time(
      0, std::chrono::duration_cast<std::chrono::microseconds>(*script_time).count());

  int disagree = 0, with_transaction = 0, not_killed = 0;
  for (int session = 0; session < kills; ++session) {
    tolvar::testing::TempDir dir;
    const kill_run::Stage stage = kill_run::WriteStage(dir.path());
    const std::chrono::microseconds kill_at(kill_time(random));
    int status = -1;
    {
      kill_run::RunningDoor door(TOLVAR_BINARY, stage, keys, cpus.door_cpu());
      door.ReadFirstOutput(Clock::now() + std::chrono::seconds(10));
      if (door.first_output()) door.ReadOutputUntil(*door.first_output() + kill_at);
      status = door.Kill();
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) ++not_killed;
    const kill_run::Minutes after = kill_run::MinutesOnFile(stage);
    if (after.transactions > 0) ++with_transaction;
    if (!kill_run::Agree(after)) ++disagree;
  }
  if (not_killed > 0) {
    std::fprintf(stderr, "kill_window_bench: %d doors ended before their kill\n", not_killed);
    return 1;
  }
  const Interval interval = Wilson(disagree, kills);
  std::fprintf(stderr,
               "kill_window_bench: %d of %d killed sessions disagree, %d had a transaction on "
               "file (script %lld us)\n",
               disagree, kills, with_transaction,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::microseconds>(*script_time).count()));
  const std::string name = "killed sessions whose files disagree (" + std::to_string(kills) + ")";
  using tolvar::bench::Figure;
  Figure(table, name, 100.0 * disagree / kills, "target", kTargetPercent, "%");
  Figure(table, name + ", 95 % interval low", 100 * interval.low, "target", kTargetPercent, "%");
  Figure(table, name + ", 95 % interval high", 100 * interval.high, "target", kTargetPercent, "%");
  Figure(table, "killed sessions with a transaction on file", 100.0 * with_transaction / kills,
         "all", 100, "%");
  return 0;
}
