// A session's system calls and nothing else: started the way a host starts
// the door, this makes the calls a door's short session makes (signal
// handlers, the terminal checks, CONFIG.SL2, NODES.SL2 and USER.SL2 opened
// and read, the settings file and the account file looked at under the
// account lock) and sends the screen bytes a door sent, from the file
// TOLVAR_FLOOR_SCREEN names (each chunk a 32-bit little-endian size and its
// bytes), one write per chunk with the output check before it, reading a
// key between them. With TOLVAR_FLOOR_DEPOSIT set it also makes a deposit's
// durable calls (the three records written under the lock, three syncs, a
// log line). It computes nothing: a door against this is its CPU alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kConfigSize = 6858;
constexpr size_t kDataPathAt = 155;
constexpr size_t kAccountRecord = 52;
constexpr size_t kUserRecord = 256;

void Ignore(int) {}

std::vector<std::string> Chunks(const char* path) {
  std::vector<std::string> chunks;
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return chunks;
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  close(fd);
  for (size_t at = 0; at + 4 <= all.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
    const size_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<size_t>(p[3]) << 24;
    chunks.push_back(all.substr(at + 4, size));
    at += 4 + size;
  }
  return chunks;
}

// What the door's output line does for each write: the stall check, the
// signals held off around it.
void Send(const std::string& bytes) {
  sigset_t held, old;
  sigemptyset(&held);
  sigaddset(&held, SIGHUP);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &old);
  pollfd out = {1, POLLOUT, 0};
  const timespec limit = {60, 0};
  ppoll(&out, 1, &limit, &old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (write(1, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
}

bool input_open = true;

void ReadKey() {
  if (!input_open) return;
  pollfd in = {0, POLLIN, 0};
  ppoll(&in, 1, nullptr, nullptr);
  char keys[256];
  if (read(0, keys, sizeof keys) <= 0) input_open = false;
}

int Locked(const char* path, int flags) {
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC | flags, 0666);
  if (fd < 0) return fd;
  fcntl(fd, F_SETFL, O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLKW, &lock) != 0) std::exit(1);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> chunks = Chunks(std::getenv("TOLVAR_FLOOR_SCREEN"));
  const bool deposit = std::getenv("TOLVAR_FLOOR_DEPOSIT") != nullptr;
  for (int s : {SIGINT, SIGHUP, SIGTERM}) signal(s, Ignore);
  signal(SIGPIPE, SIG_IGN);
  termios mode{};
  ioctl(1, TCGETS, &mode);
  ioctl(0, TCGETS, &mode);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGXCPU, SIGSYS, SIGTRAP,
                SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT}) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
  }

  const std::string dir = argv[1];
  const int config = open((dir + "/CONFIG.SL2").c_str(), O_RDWR | O_CLOEXEC);
  static uint8_t image[kConfigSize];
  if (config < 0 || pread(config, image, kConfigSize, 0) != static_cast<ssize_t>(kConfigSize))
    return 1;
  std::string data(reinterpret_cast<const char*>(image + kDataPathAt + 1), image[kDataPathAt]);
  if (!data.empty() && data.back() != '/') data += '/';
  const int nodes = open((dir + "/NODES.SL2").c_str(), O_RDWR | O_CLOEXEC);
  uint8_t node[128];
  if (nodes >= 0 && pread(nodes, node, sizeof node, 128) < 0) return 1;
  const int users = open((data + "USER.SL2").c_str(), O_RDWR | O_CLOEXEC);
  uint8_t user[kUserRecord];
  if (users < 0 || pread(users, user, 12, 0) != 12 || pread(users, user, kUserRecord, 12) < 0)
    return 1;
  const int settings = open("TOLVACON.FIG", O_RDWR | O_CLOEXEC);
  if (settings >= 0) {
    uint8_t bytes[64];
    if (read(settings, bytes, sizeof bytes) < 0) return 1;
    close(settings);
  }
  uint8_t account[kAccountRecord] = {};
  int accounts = Locked("TOLVAR.DAT", O_CREAT);
  if (accounts < 0 || pread(accounts, account, kAccountRecord, 0) < 0) return 1;
  close(accounts);

  for (size_t i = 0; i < chunks.size(); ++i) {
    Send(chunks[i]);
    if (deposit && i == 1) {
      // The transaction, as the door makes it.
      accounts = Locked("TOLVAR.DAT", 0);
      if (pread(accounts, account, kAccountRecord, 0) < 0 ||
          pwrite(accounts, account, kAccountRecord, 0) != kAccountRecord ||
          pwrite(config, image + 695, 2, 695) != 2 ||
          pwrite(users, user, kUserRecord, 12) != kUserRecord) {
        return 1;
      }
      struct flock lock {};
      lock.l_type = F_UNLCK;
      lock.l_whence = SEEK_SET;
      fcntl(accounts, F_OFD_SETLK, &lock);
      if (fdatasync(accounts) != 0 || fdatasync(config) != 0 || fdatasync(users) != 0) return 1;
      const int log = open("TOLVAR.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      const char line[] = "floor deposit\n";
      if (log < 0 || write(log, line, sizeof line - 1) < 0) return 1;
      close(log);
      close(accounts);
    }
    if (i + 2 < chunks.size()) ReadKey();
  }
  while (input_open) ReadKey();
  close(users);
  close(config);
  if (nodes >= 0) close(nodes);
  return 0;
}
