// Another node that holds the header lock of a shared host file: a forked
// child with a classic POSIX lock on the 12 header bytes, which conflicts
// with the door's open-file-description lock. The lock is held until the
// holder is released or destroyed, or until the hold time given has passed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tolvar::testing {

class HeaderLockHolder {
 public:
  // `hold` < 0: until Release(). Otherwise the child lets go by itself after
  // `hold`, so that doors already started find the lock free again without
  // the test having to act at the right moment.
  explicit HeaderLockHolder(const std::string& path,
                            std::chrono::milliseconds hold = std::chrono::milliseconds(-1)) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 12;
      const char ok = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      // Returns when the test closes its end, or when the hold time is over.
      pollfd released{release[0], POLLIN, 0};
      (void)poll(&released, 1, hold.count() < 0 ? -1 : static_cast<int>(hold.count()));
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    if (pid_ < 0) {
      close(ready[0]);
      Release();
      return;
    }
    char ok = 'n';
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~HeaderLockHolder() { Release(); }
  HeaderLockHolder(const HeaderLockHolder&) = delete;
  HeaderLockHolder& operator=(const HeaderLockHolder&) = delete;

  bool locked() const { return locked_; }

  // Lets go of the lock (if the hold time has not already) and reaps the child.
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

}  // namespace tolvar::testing
