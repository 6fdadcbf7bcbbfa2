#include "platform/output_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/signal_waits.h"

namespace tolvar {

namespace {

// The most one write(2) is handed. The wait before it says only that the fd
// takes something; a pipe that has room takes this much (its atomic size)
// without blocking, where a larger write on a blocking pipe would wait for a
// reader inside the system call, out of reach of the stall limit.
constexpr size_t kMaxWrite = 4096;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

OutputLine::OutputLine(int fd, SignalFlags& signals, int stalled_output_timeout_ms)
    : fd_(fd), stalled_output_timeout_ms_(stalled_output_timeout_ms), signals_(signals) {
  struct stat info {};
  const bool known = fstat(fd_, &info) == 0;
  is_socket_ = known && S_ISSOCK(info.st_mode);
  if (known && S_ISCHR(info.st_mode) && isatty(fd_)) {
    // A terminal says it is writable as soon as it has room for one byte, and
    // a blocking write of more then waits inside the system call, out of
    // reach of the stall limit. The door's own open of the same terminal can
    // be non-blocking without touching the flags of the one it was handed
    // (which the host, and the keyboard, share).
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    own_tty_fd_ = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
}

OutputLine::~OutputLine() {
  if (own_tty_fd_ >= 0) ::close(own_tty_fd_);
}

OutputLine::Result OutputLine::Write(std::string_view buffer) {
  if (failed_) return Result::kGone;
  size_t done = 0;
  // The stall limit counts from the last byte the fd took.
  int64_t deadline = SteadyNowNs() + int64_t{stalled_output_timeout_ms_} * 1'000'000;
  while (done < buffer.size()) {
    // Even a blocking fd is waited on first: a write that blocks could only
    // be ended by a signal, and one that has already moved some bytes then
    // returns a short count rather than EINTR, so the hang-up would be lost
    // and the next write block for good.
    const WaitResult wait = WaitUntilWritable(deadline);
    if (wait == WaitResult::kBreak) {
      // The key read (or the next wait) raises the Ctrl-Break; the flag is
      // left for it. What was pending is dropped: the peer is not taking it,
      // and the door is about to stop.
      return Result::kDropped;
    }
    if (wait != WaitResult::kWritable) {
      // Nobody is left to read (hang-up), the line failed, or the host has
      // stopped reading for so long that its caller is as good as gone.
      failed_ = true;
      signals_.hang_up_requested = 1;
      return Result::kGone;
    }
    const size_t count = std::min(buffer.size() - done, kMaxWrite);
    const char* bytes = buffer.data() + done;
    const ssize_t n = is_socket_         ? ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                      : own_tty_fd_ >= 0 ? ::write(own_tty_fd_, bytes, count)
                                         : ::write(fd_, bytes, count);
    ++write_calls_;
    if (n > 0) {
      done += static_cast<size_t>(n);
      bytes_written_ += static_cast<uint64_t>(n);
      deadline = SteadyNowNs() + int64_t{stalled_output_timeout_ms_} * 1'000'000;
      continue;
    }
    // An interruption is looked at by the wait; a full buffer (a host's
    // non-blocking socket, or room taken between the wait and the write) is
    // a slow caller, not a gone one, and is waited out.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    failed_ = true;
    signals_.hang_up_requested = 1;
    return Result::kGone;
  }
  return Result::kWritten;
}

OutputLine::WaitResult OutputLine::WaitUntilWritable(int64_t deadline_ns) {
  for (;;) {
    pollfd watch{fd_, POLLOUT, 0};
    if (signals_.hang_up_requested) {
      // After a hang-up the door only winds up: what the fd takes at once
      // still goes out (a host that merely closed the door's input still
      // shows the closing box), but nothing is waited for.
      const int ready = ::poll(&watch, 1, 0);
      if (ready > 0) return WaitResult::kWritable;
      if (ready < 0 && errno == EINTR) continue;
      return WaitResult::kGone;
    }
    // A pending break drops the output instead; the key read raises it.
    if (signals_.break_requested) return WaitResult::kBreak;
    const int64_t left_ns = deadline_ns - SteadyNowNs();
    if (left_ns <= 0) return WaitResult::kGone;
    const timespec timeout{static_cast<time_t>(left_ns / 1'000'000'000),
                           static_cast<long>(left_ns % 1'000'000'000)};
    const int ready = PollUnlessSignalled(&watch, 1, &timeout, signals_);
    // Writable, or an error or hang-up on the line, which the write reports
    // itself.
    if (ready > 0) return WaitResult::kWritable;
    if (ready == -1 && errno != EINTR) return WaitResult::kGone;
    // A flag, a signal or the timeout: the next round looks at the flags and
    // the clock.
  }
}

}  // namespace tolvar
