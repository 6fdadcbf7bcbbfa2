// The built door run as a host runs it, for the tests that check its exit
// code, what it said and the files it left: the one way to start it on
// pipes, one door or several at once, run to its end or killed mid-call.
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
    const DoorOnPipes door = StartOnPipes(binary, work, options);
    pid_ = door.pid;
    if (pid_ <= 0) {
      ADD_FAILURE() << "could not start " << binary;
      return;
    }
    output_fd_ = door.from_door;
    error_fd_ = door.error_from_door;
    signal(SIGPIPE, SIG_IGN);  // a door that ended before reading its keys
    // The keys fit in a pipe's buffer; the door reads them as it goes.
    keys_written_ =
        options.keys.empty() || write(door.to_door, options.keys.data(), options.keys.size()) ==
                                    static_cast<ssize_t>(options.keys.size());
    input_fd_ = door.to_door;
    if (!options.keep_input) CloseInput();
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
  bool started() const { return pid_ > 0; }
  bool keys_written() const { return keys_written_; }
  int input() const { return input_fd_; }    // -1 once closed
  int output() const { return output_fd_; }  // -1 once closed

  void CloseInput() { CloseFd(input_fd_); }
  void CloseOutput() { CloseFd(output_fd_); }

  // SIGKILL now, and the status it was reaped with, waited for until
  // `deadline` at most; -1 when it was not running.
  int Kill(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0 || reaped_) return -1;
    kill(pid_, SIGKILL);
    return Wait(deadline);
  }
  // Whether it has ended, asked without waiting; once it has, it is reaped
  // and `status` is set the first time.
  bool Ended(int& status) {
    if (pid_ <= 0 || reaped_) return true;
    reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
    return reaped_;
  }
  // Its status once it ends, waited for until `deadline` at most.
  int Wait(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0 || reaped_) return -1;
    reaped_ = true;
    return WaitForChild(pid_, deadline);
  }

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
    run.status = Wait(deadline);
    return run;
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void CloseStreams() {
    for (int* fd : {&input_fd_, &output_fd_, &error_fd_}) CloseFd(*fd);
  }

  pid_t pid_ = -1;
  bool keys_written_ = false;
  int input_fd_ = -1;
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
