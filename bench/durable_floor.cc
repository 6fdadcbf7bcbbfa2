// The least a deposit can cost the disk, as a program the benchmarks start
// the way a host starts the door (the working directory holds TOLVAR.DAT,
// the argument is the node's CONFIG.SL2 directory): it reads its input to
// the end, takes the lock a transaction takes on TOLVAR.DAT, reads and
// writes back the caller's account record, the node's whole CONFIG.SL2 and
// the caller's USER.SL2 record, lets the lock go, syncs the three files and
// answers with one line. It computes nothing and shows nothing: the
// difference between a door's deposit and this is the door's own work.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kConfigSize = 6858;
constexpr size_t kDataPathAt = 155;      // a counted string
constexpr size_t kCallerRecordAt = 616;  // 32 bits, little-endian, from 1
constexpr size_t kNodeNumberAt = 57;     // 16 bits
constexpr off_t kUserHeader = 12;
constexpr size_t kUserRecord = 256;
constexpr size_t kAccountRecord = 52;

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

bool Rewrite(int fd, uint8_t* bytes, size_t size, off_t at) {
  return pread(fd, bytes, size, at) == static_cast<ssize_t>(size) &&
         pwrite(fd, bytes, size, at) == static_cast<ssize_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char input[4096];
  size_t keys = 0;
  for (ssize_t n; (n = read(0, input, sizeof input)) > 0;) keys += static_cast<size_t>(n);

  const std::string config_dir = argv[1];
  const int config = open((config_dir + "/CONFIG.SL2").c_str(), O_RDWR | O_CLOEXEC);
  if (config < 0) return Fail("CONFIG.SL2");
  static uint8_t image[kConfigSize];
  if (pread(config, image, kConfigSize, 0) != static_cast<ssize_t>(kConfigSize))
    return Fail("CONFIG.SL2");
  std::string data_path(reinterpret_cast<const char*>(image + kDataPathAt + 1), image[kDataPathAt]);
  if (!data_path.empty() && data_path.back() != '/') data_path += '/';
  const uint32_t caller = image[kCallerRecordAt] | image[kCallerRecordAt + 1] << 8 |
                          image[kCallerRecordAt + 2] << 16 |
                          static_cast<uint32_t>(image[kCallerRecordAt + 3]) << 24;
  const int node = image[kNodeNumberAt] | image[kNodeNumberAt + 1] << 8;
  const int users = open((data_path + "USER.SL2").c_str(), O_RDWR | O_CLOEXEC);
  if (users < 0) return Fail("USER.SL2");
  const int accounts = open("TOLVAR.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (accounts < 0) return Fail("TOLVAR.DAT");

  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(accounts, F_OFD_SETLKW, &lock) != 0) return Fail("lock");
  uint8_t account[kAccountRecord] = {};
  const off_t account_at = static_cast<off_t>(node > 0 ? node - 1 : 0) * kAccountRecord;
  // A record not there yet is written as a new one is.
  if (pread(accounts, account, kAccountRecord, account_at) < 0 ||
      pwrite(accounts, account, kAccountRecord, account_at) != kAccountRecord) {
    return Fail("TOLVAR.DAT");
  }
  uint8_t user[kUserRecord];
  if (!Rewrite(config, image, kConfigSize, 0) ||
      !Rewrite(users, user, kUserRecord,
               kUserHeader + static_cast<off_t>(caller > 0 ? caller - 1 : 0) * kUserRecord)) {
    return Fail("CONFIG.SL2 or USER.SL2");
  }
  lock.l_type = F_UNLCK;
  if (fcntl(accounts, F_OFD_SETLK, &lock) != 0) return Fail("unlock");
  if (fdatasync(accounts) != 0 || fdatasync(config) != 0 || fdatasync(users) != 0)
    return Fail("fdatasync");
  close(accounts);
  close(users);
  close(config);
  std::printf("read %zu bytes\n", keys);
  return 0;
}
