// The built door run as a host runs it, for the tests that check its exit
// code, what it said and the files it left: the one way to start it on
// pipes, one door or several at once.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace tolvar::testing {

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
};

struct DoorRun {
  int status = -1;     // as waitpid gives it; -1 when it could not be started
  std::string output;  // standard output (and error, kWithOutput)
  std::string error;   // standard error, kOwnPipe
  bool Exited() const { return status != -1 && WIFEXITED(status); }
  int ExitCode() const { return Exited() ? WEXITSTATUS(status) : -1; }
};

// The built door `binary` started in `work` under LC_ALL=C (raw CP437 out,
// as for a host that translates), with `options`. Collect reads until it
// ends; bounded in time: a door still running after 20 seconds is killed,
// which the status shows. One never collected is killed when this goes.
class DoorProcess {
 public:
  DoorProcess(const char* binary, const std::string& work, const DoorOptions& options) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 ||
        (options.error == ErrorStream::kOwnPipe && pipe(err) != 0)) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> command = options.wrapper;
    command.emplace_back(binary);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (options.error != ErrorStream::kInherited) {
        dup2(options.error == ErrorStream::kOwnPipe ? err[1] : out[1], 2);
      }
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        if (fd >= 0) close(fd);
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
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    output_fd_ = out[0];
    error_fd_ = err[0];
    signal(SIGPIPE, SIG_IGN);  // a door that ended before reading its keys
    // The keys fit in a pipe's buffer; the door reads them as it goes.
    (void)!write(in[1], options.keys.data(), options.keys.size());
    close(in[1]);
  }
  ~DoorProcess() {
    CloseStreams();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Everything the door writes until it closes its output, and its status.
  DoorRun Collect() {
    DoorRun run;
    if (pid_ <= 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (output_fd_ >= 0 || error_fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
      if (poll(ready, 2, static_cast<int>(left.count())) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (ready[i].fd < 0 || ready[i].revents == 0) continue;
        const ssize_t n = read(ready[i].fd, buffer, sizeof buffer);
        int& fd = i == 0 ? output_fd_ : error_fd_;
        if (n <= 0) {
          close(fd);
          fd = -1;
          continue;
        }
        (i == 0 ? run.output : run.error).append(buffer, static_cast<size_t>(n));
      }
    }
    CloseStreams();
    run.status = WaitForChild(pid_, deadline);
    reaped_ = true;
    return run;
  }

 private:
  void CloseStreams() {
    for (int* fd : {&output_fd_, &error_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  bool reaped_ = false;
};

// One door run to its end with the host directory `bbs` as its argument and
// standard error on its output.
inline DoorRun RunDoorBinary(const char* binary, const std::string& work, const std::string& bbs,
                             const std::string& keys, std::optional<uid_t> uid = std::nullopt,
                             const std::function<void()>& in_child = nullptr,
                             const std::vector<std::string>& wrapper = {}) {
  DoorOptions options;
  options.arguments = {bbs};
  options.keys = keys;
  options.uid = uid;
  options.in_child = in_child;
  options.wrapper = wrapper;
  return DoorProcess(binary, work, options).Collect();
}

}  // namespace tolvar::testing
