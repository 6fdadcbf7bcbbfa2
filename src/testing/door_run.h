// The built door run to its end on pipes, for tests that check its exit
// code, what it said and the files it left.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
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

// The built door `binary` run as a host runs it: in `work`, with the host
// directory as its argument, `keys` on its input (then the end of input, a
// hang-up), under the user `uid` when it is set, after `in_child` (a
// resource limit, say) in the forked child just before the door starts, and
// started through `wrapper` (a tracer and its arguments) when one is given. Bounded in time: a door
// still running after 20 seconds is killed, which the status shows.
struct DoorRun {
  int status = -1;
  std::string output;
  bool Exited() const { return WIFEXITED(status); }
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline DoorRun RunDoorBinary(const char* binary, const std::string& work, const std::string& bbs,
                             const std::string& keys, std::optional<uid_t> uid = std::nullopt,
                             const std::function<void()>& in_child = nullptr,
                             const std::vector<std::string>& wrapper = {}) {
  DoorRun run;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(work.c_str()) != 0) _exit(126);
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
    setenv("LC_ALL", "C", 1);
    if (in_child) in_child();
    if (!wrapper.empty()) {
      std::vector<const char*> argv;
      argv.reserve(wrapper.size() + 4);
      for (const std::string& word : wrapper) argv.push_back(word.c_str());
      argv.push_back(binary);
      argv.push_back(bbs.c_str());
      argv.push_back(nullptr);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    execl(binary, binary, bbs.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);  // a door that ended before reading its keys
  (void)!write(in[1], keys.data(), keys.size());
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  run.status = WaitForChild(pid, deadline);
  return run;
}

}  // namespace tolvar::testing
