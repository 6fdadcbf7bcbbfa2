// What the benchmarks share: medians of timed runs, starting a program the
// way a host starts the door, and the figure lines scripts/bench.sh gathers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// `cat FILE > /dev/null`, started directly (no shell), as the yardstick of
// what merely reading the file costs.
inline void Cat(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid || status != 0) {
    std::fprintf(stderr, "cat %s failed\n", path.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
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
