#include "shell/watched_file_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "platform/dos_error.h"
#include "platform/posix_file_system.h"
#include "platform/signals.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

// The door's files go through the watcher: a wait for another node's lock
// must reach the kernel through it, not fall back to waiting by the clock.
TEST(WatchedFileSystemTest, AWaitForALockHeldElsewhereReachesTheRealFile) {
  testing::TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  std::ofstream(path) << "accounts";
  PosixFileSystem posix;
  WatchedFileSystem watched(posix);
  std::unique_ptr<File> holder;
  std::unique_ptr<File> waiter;
  ASSERT_EQ(posix.OpenExisting(path, &holder), kDosOk);
  ASSERT_EQ(watched.OpenExisting(path, &waiter), kDosOk);
  // Two open files of one process conflict as two nodes' would.
  ASSERT_EQ(holder->LockRegion(0, 0), kDosOk);
  SignalFlags quiet;
  EXPECT_EQ(waiter->WaitForRegion(0, 0, std::chrono::milliseconds(1), quiet), kDosLockViolation);
  ASSERT_TRUE(watched.last_failure().has_value());
  EXPECT_EQ(watched.last_failure()->operation, "lock");
  ASSERT_EQ(holder->UnlockRegion(0, 0), kDosOk);
  EXPECT_EQ(waiter->WaitForRegion(0, 0, std::chrono::seconds(10), quiet), kDosOk);
  EXPECT_EQ(holder->LockRegion(0, 1), kDosLockViolation);  // the waiter holds it now
}

}  // namespace
}  // namespace tolvar
