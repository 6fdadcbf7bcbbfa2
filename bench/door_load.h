// The load harness of the many-node benches: door sessions on pipes, timed
// from the start to the exit, run by worker processes that a pipe releases
// all at once, so that every node contends for the same locks from the
// first session on.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child_process.h"

namespace tolvar::bench {

inline int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// One session: `program` on pipes in `work` with `argument`, the keys, the
// end of input, all its output, its exit. The session's time in nanoseconds,
// or -1 when it did not exit 0.
inline int64_t TimedSession(const char* program, const std::string& work,
                            const std::string& argument, std::string_view keys) {
  const int64_t start = NowNs();
  const testing::DoorOnPipes door = testing::StartDoorOnPipes(program, work, argument);
  if (door.pid < 0) return -1;
  const bool sent =
      write(door.to_door, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  close(door.to_door);
  char buffer[8192];
  while (read(door.from_door, buffer, sizeof buffer) > 0) {
  }
  close(door.from_door);
  int status = 0;
  waitpid(door.pid, &status, 0);
  if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return NowNs() - start;
}

struct LoadRun {
  // Every session's time as `session` returned it, in the order they ended.
  std::vector<int64_t> sessions;
  // From the release of the workers to the last session's end.
  int64_t wall_ns = 0;
  bool started = false;
};

// `workers` processes, released together; worker w (from 0) runs sessions
// 1..sessions(w) one after another, each as session(w, s), and sends the
// parent every session's time. Returns when all of them have ended.
inline LoadRun RunReleasedTogether(int workers, const std::function<int(int)>& sessions,
                                   const std::function<int64_t(int, int)>& session) {
  LoadRun run;
  int start[2], times[2];
  if (pipe(start) != 0 || pipe(times) != 0) return run;
  std::vector<pid_t> pids;
  for (int w = 0; w < workers; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      close(times[0]);
      char go;
      if (read(start[0], &go, 1) != 1) _exit(1);
      for (int s = 1; s <= sessions(w); ++s) {
        const int64_t ns = session(w, s);
        if (write(times[1], &ns, sizeof ns) != sizeof ns) _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(times[1]);
  const int64_t begin = NowNs();
  const std::string go(static_cast<size_t>(workers), 'g');
  run.started = write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
  close(start[1]);
  int64_t ns = 0;
  while (run.started && read(times[0], &ns, sizeof ns) == sizeof ns) run.sessions.push_back(ns);
  run.wall_ns = NowNs() - begin;
  close(times[0]);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace tolvar::bench
