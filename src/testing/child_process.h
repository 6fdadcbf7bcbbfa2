// Forked children of multi-process tests (several nodes at once, doors on pipes).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::testing {

// For strace's -E: LeakSanitizer checks a process at its exit by tracing it,
// which it cannot do while strace traces it, and then fails the run. A door
// run under strace in a sanitized build therefore skips that one check; any
// other build ignores the variable.
inline constexpr const char* kNoLeakCheckUnderTrace = "ASAN_OPTIONS=detect_leaks=0";

// Bytes waiting in a pipe, asked through either of its ends; -1 on error.
inline int BytesInPipe(int fd) {
  int bytes = -1;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// The scheduler's state of a process ('R' running, 'S' asleep ...), 0 if unknown.
inline char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const size_t name_end = stat.rfind(')');  // the name in brackets may hold blanks
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : 0;
}

// A door started on pipes: the built binary in `work` with `argument`, under
// LC_ALL=C (raw CP437 out, as for a host that translates), and on the one
// CPU `cpu` when it is not -1. The caller owns the two descriptors.
struct DoorOnPipes {
  pid_t pid = -1;
  int to_door = -1;    // its standard input
  int from_door = -1;  // its standard output
};

// Any program started the same way: `command` is its argv, the first word
// the path of the program. For a door run under a tracer, for one.
inline DoorOnPipes StartProgramOnPipes(const std::vector<std::string>& command,
                                       const std::string& work, int cpu = -1) {
  DoorOnPipes door;
  int in[2], out[2];
  if (command.empty() || pipe(in) != 0) return door;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return door;
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  door.pid = fork();
  if (door.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(work.c_str()) != 0) _exit(126);
    if (cpu >= 0) {
      cpu_set_t only;
      CPU_ZERO(&only);
      CPU_SET(cpu, &only);
      if (sched_setaffinity(0, sizeof only, &only) != 0) _exit(126);
    }
    setenv("LC_ALL", "C", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  door.to_door = in[1];
  door.from_door = out[0];
  return door;
}

inline DoorOnPipes StartDoorOnPipes(const char* binary, const std::string& work,
                                    const std::string& argument, int cpu = -1) {
  return StartProgramOnPipes({binary, argument}, work, cpu);
}

// The exit status of a forked child, waited for until `deadline` at most; one
// still running then is killed and is a test failure (its status shows the kill).
inline int WaitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid " << pid << ": " << std::strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "node " << pid << " still running at the deadline: killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tolvar::testing
