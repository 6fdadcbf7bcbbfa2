// What the benchmarks share: medians of timed runs, starting a program the
// way a host starts the door, and the figure lines scripts/bench.sh gathers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace tolvar::bench {

// Median wall time of `runs` calls of `work`, in milliseconds. The median,
// not the best, so that one lucky or unlucky run on a shared machine moves
// neither side of a ratio.
inline double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// What one program started by QuietRun cost: its wall time, its peak memory
// as the kernel accounted it for that child alone, and its exit code (-1
// when a signal ended it).
struct QuietRun {
  double ms = 0;
  long peak_kib = 0;
  int exit_code = -1;
};

// `words` started directly (no shell; the PATH searched for the first) in
// `dir`, or here when it is empty, with its output to /dev/null; waited for.
// A program that cannot be started ends the bench.
inline QuietRun RunQuietly(std::vector<std::string> words, const std::string& dir = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  QuietRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
      wait4(pid, &status, 0, &usage) != pid) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  run.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.peak_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// `cat FILE > /dev/null` as the yardstick of what merely reading the file
// costs.
inline void Cat(const std::string& path) {
  if (RunQuietly({"cat", path}).exit_code != 0) {
    std::fprintf(stderr, "cat %s failed\n", path.c_str());
    std::exit(1);
  }
}

// One figure: on stdout as the tab-separated line of the shared table with
// --table, else as a line for people.
inline void Figure(bool table, const std::string& name, double value, const std::string& reference,
                   double reference_value, const std::string& unit) {
  if (table) {
    std::printf("FIGURE\t%s\t%.3f\t%s\t%.3f\t%s\n", name.c_str(), value, reference.c_str(),
                reference_value, unit.c_str());
  } else {
    std::printf("%-50s %10.3f %-4s %-30s %10.3f %-4s ratio %.2f\n", name.c_str(), value,
                unit.c_str(), reference.c_str(), reference_value, unit.c_str(),
                reference_value != 0 ? value / reference_value : 0.0);
  }
  std::fflush(stdout);
}

}  // namespace tolvar::bench
