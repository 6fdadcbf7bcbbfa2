#include "bank/bank_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/waits.h"
#include "platform/dos_error.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "testing/counting_file_system.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

// Another node holding the whole account file, as a deposit of its does.
// With `release_when_waited_on` it lets go once /proc/locks shows a process
// queued behind it on this file; otherwise it holds on until the test ends.
class AccountFileHolder {
 public:
  AccountFileHolder(const std::string& path, bool release_when_waited_on) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char answer = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'L' : 'E';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      // Only a wait for this file counts, not other tests' waits on theirs.
      struct stat info {};
      char inode[32] = "?";
      if (fstat(fd, &info) == 0)
        std::snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(info.st_ino));
      for (int i = 0; release_when_waited_on && i < 20000; ++i) {
        std::ifstream locks("/proc/locks");
        std::string line;
        bool waited_on = false;
        while (std::getline(locks, line)) {
          waited_on = waited_on || (line.find("->") != std::string::npos &&
                                    line.find(inode) != std::string::npos);
        }
        if (waited_on) {
          close(fd);
          break;
        }
        usleep(1000);
      }
      for (;;) pause();  // until the test ends it
    }
    close(ready[1]);
    char answer = 0;
    locked_ = read(ready[0], &answer, 1) == 1 && answer == 'L';
    close(ready[0]);
  }
  ~AccountFileHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// A door's host on the real file system, so the kernel's waits are real. The
// fake clock moves a tick per reading: a wait by the clock would end at once
// and show in tick_reads().
struct AccountFileRig {
  explicit AccountFileRig(std::chrono::nanoseconds tick) {
    std::ofstream(path) << std::string(52, 'A');
    tp.machine.tick_duration = tick;
    std::vector<uint32_t> clock;
    for (uint32_t t = 0; t < 10000; ++t) clock.push_back(t);
    tp.machine.ScriptTicks(clock);
    host.multitasker.WaitMethod = 3;  // the host asks for no waits: the lock waits all the same
  }
  testing::TestPlatform tp;
  testing::CountingFileSystem files;
  Platform platform{tp.screen, tp.keys, files, tp.machine, tp.signals};
  Host host{platform};
  testing::TempDir dir;
  std::string path = dir.File("TOLVAR.DAT");
};

TEST(BankFileLockTest, ALockLetGoByAnotherNodeIsTakenInTheFirstWait) {
  // Nine ticks of ten seconds each: only the release ends the wait in time.
  AccountFileRig rig(std::chrono::seconds(10));
  AccountFileHolder holder(rig.path, true);
  ASSERT_TRUE(holder.locked());
  BankFile file("TOLVAR.DAT", rig.path);
  ASSERT_TRUE(file.OpenExisting(rig.files));
  ASSERT_NO_THROW(file.LockWhole(rig.host));
  // One attempt that met the holder, one wait that ended with the lock.
  EXPECT_EQ(rig.files.attempts, 1);
  EXPECT_EQ(rig.files.waits, 1);
  EXPECT_EQ(rig.tp.machine.tick_reads(), 0);  // the kernel waited, not the clock
  // This open file holds it now.
  std::unique_ptr<File> other;
  ASSERT_EQ(rig.files.OpenExisting(rig.path, &other), 0);
  EXPECT_EQ(other->LockRegion(0, 1), kDosLockViolation);
}

TEST(BankFileLockTest, ALockNeverLetGoIsFault33AfterItsWaits) {
  AccountFileRig rig(std::chrono::microseconds(20));
  AccountFileHolder holder(rig.path, false);
  ASSERT_TRUE(holder.locked());
  BankFile file("TOLVAR.DAT", rig.path);
  ASSERT_TRUE(file.OpenExisting(rig.files));
  try {
    file.LockWhole(rig.host);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, kDosLockViolation);
    EXPECT_EQ(fault.file, "TOLVAR.DAT");
  }
  EXPECT_EQ(rig.files.attempts, 121);
  EXPECT_EQ(rig.files.waits, 121);
  EXPECT_EQ(rig.tp.machine.tick_reads(), 0);
}

}  // namespace
}  // namespace tolvar
