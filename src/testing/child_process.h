// Forked children of multi-process tests (several nodes at once, doors on pipes).
#pragma once

#include <fcntl.h>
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
#include <functional>
#include <optional>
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

// Where the door's standard error goes.
enum class ErrorStream {
  kWithOutput,  // the pipe standard output is: one line to the caller, as on a pty
  kOwnPipe,     // a pipe of its own, collected apart (the sysop's channel)
  kInherited,   // the test's own
};

struct DoorOptions {
  std::vector<std::string> arguments;  // after the program's name
  std::string keys;  // written to its input, which is then closed: the end of input, a hang-up
  std::optional<uid_t> uid;          // run as this user (and group) when set
  std::function<void()> in_child;    // in the forked child just before the door starts
  std::vector<std::string> wrapper;  // a tracer and its arguments to start it through
  ErrorStream error = ErrorStream::kWithOutput;
  int cpu = -1;  // the one CPU it runs on, when not -1
  // Its input left open after the keys: it never sees a hang-up, only the
  // end of its keys, until the caller closes it (CloseInput).
  bool keep_input = false;
  // The capacity of its output pipe in bytes when not 0, rounded up to a
  // page: a small one fills after a screen or two.
  int output_pipe_size = 0;
  // When set, the path of a terminal that is the door's line instead of
  // the pipes: its controlling terminal, input and output, its error going
  // nowhere; the test talks to it through the terminal's other side.
  std::string terminal;
};

// In the forked child: a session of its own with `terminal` as its
// controlling terminal, input and output, as a host's line would be, its
// error to /dev/null and nothing else of the test's left open.
inline bool TakeTerminal(const std::string& terminal) {
  setsid();
  const int line = open(terminal.c_str(), O_RDWR);
  if (line < 0) return false;
  ioctl(line, TIOCSCTTY, 0);
  dup2(line, 0);
  dup2(line, 1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  return true;
}

// A door started on pipes by StartOnPipes. The caller owns the descriptors.
struct DoorOnPipes {
  pid_t pid = -1;
  int to_door = -1;          // its standard input
  int from_door = -1;        // its standard output
  int error_from_door = -1;  // its standard error, ErrorStream::kOwnPipe
};

// The one start of the built door (or of a tracer over it) for every test
// and benchmark: `binary` in `work` under LC_ALL=C (raw CP437 out, as for a
// host that translates), set up as `options` says; nothing written to its
// input yet. DoorProcess (door_run.h) is the usual way to it.
inline DoorOnPipes StartOnPipes(const char* binary, const std::string& work,
                                const DoorOptions& options) {
  DoorOnPipes door;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool on_pipes = options.terminal.empty();
  if (on_pipes && (pipe(in) != 0 || pipe(out) != 0 ||
                   (options.output_pipe_size > 0 &&
                    fcntl(out[1], F_SETPIPE_SZ, options.output_pipe_size) < 0) ||
                   (options.error == ErrorStream::kOwnPipe && pipe(err) != 0))) {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    return door;
  }
  std::vector<std::string> command = options.wrapper;
  command.emplace_back(binary);
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  door.pid = fork();
  if (door.pid == 0) {
    if (!on_pipes) {
      if (!TakeTerminal(options.terminal)) _exit(126);
    } else {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (options.error != ErrorStream::kInherited) {
        dup2(options.error == ErrorStream::kOwnPipe ? err[1] : out[1], 2);
      }
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        if (fd >= 0) close(fd);
      }
    }
    if (chdir(work.c_str()) != 0) _exit(126);
    if (options.cpu >= 0) {
      cpu_set_t only;
      CPU_ZERO(&only);
      CPU_SET(options.cpu, &only);
      if (sched_setaffinity(0, sizeof only, &only) != 0) _exit(126);
    }
    if (options.uid && (setgid(*options.uid) != 0 || setuid(*options.uid) != 0)) _exit(126);
    setenv("LC_ALL", "C", 1);
    if (options.in_child) options.in_child();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  if (door.pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) {
      if (fd >= 0) close(fd);
    }
    return door;
  }
  door.to_door = in[1];
  door.from_door = out[0];
  door.error_from_door = err[0];
  return door;
}

// The door with one argument, its standard error the caller's, on the one
// CPU `cpu` when it is not -1.
inline DoorOnPipes StartDoorOnPipes(const char* binary, const std::string& work,
                                    const std::string& argument, int cpu = -1) {
  DoorOptions options;
  options.arguments = {argument};
  options.error = ErrorStream::kInherited;
  options.cpu = cpu;
  return StartOnPipes(binary, work, options);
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
