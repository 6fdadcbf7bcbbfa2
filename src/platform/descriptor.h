// A file descriptor that closes itself, so that no way out of a function (an
// early return, an exception from a signal check) leaks one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvar {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, for a caller that wants close's own answer (a network file
  // system may report a failed write only then): 0, or -1 with errno. Linux
  // releases the descriptor even when close fails, and EINTR means it is
  // closed, so it is never closed twice or retried.
  int Close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno == EINTR) return 0;
    return result;
  }

 private:
  int fd_ = -1;
};

}  // namespace tolvar
