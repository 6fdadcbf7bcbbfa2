#include "platform/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/signal_waits.h"

namespace tolvar {

bool StandardErrorIsCallersLine() {
  struct stat out {};
  struct stat err {};
  if (::fstat(2, &err) != 0) return true;
  if (::fstat(1, &out) != 0) return false;
  // Two opens of one tty are one line too, hence st_rdev beside the inode.
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  // Device numbers count only between character devices: two unrelated regular files can both hold
  // 0 in st_rdev and would otherwise match.
  return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}

namespace {

void WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // No flags here: the sysop's line and the answers to --help are written
    // whole whatever signal comes.
    const ssize_t n = RetryOnInterrupt(
        nullptr, [&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void WriteStandardErrorLine(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  WriteAll(2, bytes);
}

void WriteStandardOutput(std::string_view text) { WriteAll(1, text); }

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace tolvar
