// How much processor time this process spends while a piece of it runs, as a
// share of the wall time: a wait that spins instead of sleeping shows near
// 100 %, one that sleeps in the kernel near 0.
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace tolvar::bench {

inline double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User and system time of this process so far; a child's is not in it.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU as a share of wall time, in per cent, while `body` runs.
template <typename Body>
double CpuShare(Body body) {
  const double wall0 = WallSeconds();
  const double cpu0 = CpuSeconds();
  body();
  const double wall = WallSeconds() - wall0;
  const double cpu = CpuSeconds() - cpu0;
  return wall > 0 ? cpu / wall * 100 : 0;
}

}  // namespace tolvar::bench
