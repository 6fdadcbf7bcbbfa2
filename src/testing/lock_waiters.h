// Whether a process is blocked in the kernel behind a lock of one file, as
// /proc/locks shows it: for a holder that must let go only once the other
// side really waits, so that the handover it measures or tests is the
// kernel's wake-up and not a lucky race.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tolvar::testing {

// True once /proc/locks has a "->" line (a blocked waiter) naming the inode,
// or false after about 20 seconds. Waits on other files do not count.
inline bool SomeoneWaitsForALockOn(ino_t inode) {
  char name[32];
  std::snprintf(name, sizeof name, ":%llu ", static_cast<unsigned long long>(inode));
  for (int i = 0; i < 100000; ++i) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find(name) != std::string::npos) return true;
    }
    usleep(200);
  }
  return false;
}

inline bool SomeoneWaitsForALockOn(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && SomeoneWaitsForALockOn(info.st_ino);
}

inline bool SomeoneWaitsForALockOn(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && SomeoneWaitsForALockOn(info.st_ino);
}

}  // namespace tolvar::testing
