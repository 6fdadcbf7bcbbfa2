#include "testing/node_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <set>

#include "testing/child_process.h"

namespace tolvar::testing {

namespace {

// The parent's ends of every node's channels. A node forked later inherits
// them and must close them, or an earlier node would never see the end of
// its keys, nor the parent the end of its report.
std::set<int>& ParentEnds() {
  static std::set<int> ends;
  return ends;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Milliseconds left until `deadline`, for poll.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` can be read; false when the deadline passes first.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

[[noreturn]] void RunChild(const NodeProcess::Body& body, int keys_fd, int waits_fd,
                           int report_fd) {
  for (const int fd : ParentEnds()) close(fd);
  // A parent that stopped listening must not kill the node mid-write.
  signal(SIGPIPE, SIG_IGN);
  int code = 125;
  std::string report;
  try {
    PipeKeyboard keys(keys_fd, waits_fd);
    code = body(keys, report);
  } catch (const std::exception& error) {
    report += std::string("exception: ") + error.what() + "\n";
  } catch (...) {
    report += "exception of a type the harness does not know\n";
  }
  WriteAll(report_fd, report.data(), report.size());
  _exit(code);
}

}  // namespace

KeyRead PipeKeyboard::ReadByte() {
  if (on_wait_) on_wait_();
  const char wait = 'w';
  WriteAll(waits_fd_, &wait, 1);
  for (;;) {
    uint8_t byte = 0;
    const ssize_t n = read(keys_fd_, &byte, 1);
    if (n == 1) return KeyRead{KeyEvent::kByte, byte};
    if (n < 0 && errno == EINTR) continue;
    return KeyRead{KeyEvent::kHangUp, 0};
  }
}

NodeProcess::NodeProcess(const Body& body, std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline) {
  // The keys go through a socket so that sending to a node that has ended
  // is an error to report, not a SIGPIPE for the whole test binary.
  int keys[2], waits[2], report[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, keys) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    gone_ = finished_ = true;
    return;
  }
  if (pipe(waits) != 0 || pipe(report) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(keys[0]);
    close(keys[1]);
    gone_ = finished_ = true;
    return;
  }
  keys_fd_ = keys[0];
  waits_fd_ = waits[0];
  report_fd_ = report[0];
  ParentEnds().insert({keys_fd_, waits_fd_, report_fd_});
  pid_ = fork();
  if (pid_ == 0) RunChild(body, keys[1], waits[1], report[1]);
  close(keys[1]);
  close(waits[1]);
  close(report[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    CloseParentEnd(keys_fd_);
    CloseParentEnd(waits_fd_);
    CloseParentEnd(report_fd_);
    gone_ = finished_ = true;
  }
}

NodeProcess::~NodeProcess() { Finish(); }

void NodeProcess::CloseParentEnd(int& fd) {
  if (fd < 0) return;
  ParentEnds().erase(fd);
  close(fd);
  fd = -1;
}

bool NodeProcess::AwaitKeyWait() {
  while (!gone_ && waits_ <= typed_) {
    if (!Readable(waits_fd_, deadline_)) {
      ADD_FAILURE() << "node " << pid_ << " still not waiting for key " << typed_ + 1
                    << " at the deadline";
      gone_ = true;
      break;
    }
    char notices[64];
    const ssize_t n = read(waits_fd_, notices, sizeof notices);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "node " << pid_ << " ended after " << waits_
                    << " key reads instead of waiting for key " << typed_ + 1;
      gone_ = true;
      break;
    }
    waits_ += n;
  }
  return !gone_;
}

bool NodeProcess::Type(std::string_view keys) {
  if (gone_) return false;
  for (const char key : keys) {
    if (keys_fd_ < 0 || send(keys_fd_, &key, 1, MSG_NOSIGNAL) != 1) return false;
    ++typed_;
  }
  return true;
}

const NodeProcess::Outcome& NodeProcess::Finish() {
  if (finished_) return outcome_;
  finished_ = true;
  CloseParentEnd(keys_fd_);
  for (;;) {
    // At the deadline WaitForChild kills the node and reports it.
    if (!Readable(report_fd_, deadline_)) break;
    char buffer[4096];
    const ssize_t n = read(report_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome_.report.append(buffer, static_cast<size_t>(n));
  }
  const int status = WaitForChild(pid_, deadline_);
  if (WIFEXITED(status)) outcome_.exit_code = WEXITSTATUS(status);
  CloseParentEnd(waits_fd_);
  CloseParentEnd(report_fd_);
  gone_ = true;
  return outcome_;
}

}  // namespace tolvar::testing
