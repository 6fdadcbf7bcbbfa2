/*
 * Checks that queued faults and short transfers are used up call by call, and that whatever is not
 * faulted reaches the real file. Each test works in its own temporary directory, queues its codes
 * or limits by path suffix, then drives the File objects handed out. Where the bytes on disk
 * matter, they are read back with ReadFileBytes, which does not go through the faulty layer. The
 * file system is declared before the File pointers in every test, so the files that refer back to
 * it are destroyed first.
 */
#include "testing/faulty_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/dos_error.h"
#include "testing/temp_dir.h"

namespace tolvar::testing {
namespace {

TEST(FaultyFileSystemTest, FaultsComeInOrderThenTheRealFileAnswers) {
  TempDir dir;
  WriteFileBytes(dir.File("USER.SL2"), {1, 2, 3, 4});
  WriteFileBytes(dir.File("NODES.SL2"), {9, 9});
  FaultyFileSystem files;
  // The 0 in the middle takes up a place in the queue, so the 5 meets the third read; the fourth
  // finds the queue empty and succeeds.
  files.Fail(FileOperation::kRead, "USER.SL2", {33, 0, 5});

  std::unique_ptr<File> user, nodes;
  ASSERT_EQ(files.OpenExisting(dir.File("USER.SL2"), &user), 0);
  ASSERT_EQ(files.OpenExisting(dir.File("NODES.SL2"), &nodes), 0);
  uint8_t buffer[4] = {};
  // 99 is a count no read here can give, so finding 0 after a fault shows that the faulted call
  // set it.
  uint32_t transferred = 99;

  EXPECT_EQ(nodes->Read(buffer, 2, &transferred), 0);  // another file is not affected
  EXPECT_EQ(transferred, 2u);

  const int expected_codes[] = {33, 0, 5, 0};
  for (int code : expected_codes) {
    // A read that succeeds leaves the position at 4. Without the rewind the fourth read would
    // start at the end of the file and move 0 bytes instead of 4.
    ASSERT_EQ(user->Seek(0), 0);
    transferred = 99;
    EXPECT_EQ(user->Read(buffer, 4, &transferred), code);
    EXPECT_EQ(transferred, code == 0 ? 4u : 0u);
  }
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(files.Calls(FileOperation::kRead, "USER.SL2"), 4);
  // The shorter suffix matches both files: four reads of USER.SL2, the two faulted ones included,
  // and one of NODES.SL2.
  EXPECT_EQ(files.Calls(FileOperation::kRead, ".SL2"), 5);
  EXPECT_EQ(files.Calls(FileOperation::kSeek, "USER.SL2"), 4);
  EXPECT_EQ(files.Calls(FileOperation::kWrite, "USER.SL2"), 0);
}

TEST(FaultyFileSystemTest, FaultedOpenGivesNoFileAndFaultedWriteOrAppendWritesNothing) {
  TempDir dir;
  WriteFileBytes(dir.File("CONFIG.SL2"), {1, 2, 3});
  FaultyFileSystem files;
  // Each operation has a queue of its own, so the write fault is still waiting after the failed
  // open and the two searches.
  files.Fail(FileOperation::kOpen, "CONFIG.SL2", {5});
  files.Fail(FileOperation::kWrite, "CONFIG.SL2", {29});
  files.Fail(FileOperation::kFindFirst, "CONFIG.SL2", {2});

  std::unique_ptr<File> file;
  EXPECT_EQ(files.OpenExisting(dir.File("CONFIG.SL2"), &file), 5);
  EXPECT_EQ(file, nullptr);
  FoundFile found;
  EXPECT_EQ(files.FindFirst(dir.File("CONFIG.SL2"), 0, &found), 2);
  EXPECT_EQ(files.FindFirst(dir.File("CONFIG.SL2"), 0, &found), 0);
  EXPECT_EQ(found.size, 3);

  ASSERT_EQ(files.OpenExisting(dir.File("CONFIG.SL2"), &file), 0);
  const uint8_t bytes[3] = {7, 7, 7};
  uint32_t transferred = 99;
  EXPECT_EQ(file->Write(bytes, 3, &transferred), 29);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(ReadFileBytes(dir.File("CONFIG.SL2")), (std::vector<uint8_t>{1, 2, 3}));
  // The faulted write left the position at 0, so this one replaces all three bytes; had the
  // position moved, the file would have grown.
  EXPECT_EQ(file->Write(bytes, 3, &transferred), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("CONFIG.SL2")), (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_EQ(files.Calls(FileOperation::kOpen, "CONFIG.SL2"), 2);

  files.Fail(FileOperation::kAppend, "TOLVAR.LOG", {kDosDiskFull});
  EXPECT_EQ(files.AppendToFile(dir.File("TOLVAR.LOG"), "a\n"), kDosDiskFull);
  // The fault comes before the real append could create the file; the next append does create it.
  EXPECT_FALSE(FileExists(dir.File("TOLVAR.LOG")));
  EXPECT_EQ(files.AppendToFile(dir.File("TOLVAR.LOG"), "b\n"), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("TOLVAR.LOG")), (std::vector<uint8_t>{'b', '\n'}));
  EXPECT_EQ(files.Calls(FileOperation::kAppend, "TOLVAR.LOG"), 2);
}

TEST(FaultyFileSystemTest, ShortTransfersSucceedButMoveOnlyPartOfTheBytes) {
  TempDir dir;
  const std::vector<uint8_t> content = {1, 2, 3, 4, 5, 6};
  WriteFileBytes(dir.File("TOLVAR.DAT"), content);
  FaultyFileSystem files;
  files.ShortTransfer(FileOperation::kRead, "TOLVAR.DAT", {kHalfTransfer, 1, 10});
  // Queued after the limits yet met first: a fault goes before a limit whatever the order in which
  // the two were set up.
  files.Fail(FileOperation::kRead, "TOLVAR.DAT", {30});
  std::unique_ptr<File> file;
  ASSERT_EQ(files.OpenExisting(dir.File("TOLVAR.DAT"), &file), 0);

  // The faulted read takes no limit; then half, one byte, a limit above the
  // count (all of it), and the real file again.
  const struct {
    int code;
    uint32_t moved;
  } reads[] = {{30, 0}, {0, 3}, {0, 1}, {0, 6}, {0, 6}};
  for (const auto& read : reads) {
    // Each read is compared with the start of the content, so the position that the last one left
    // must be undone.
    ASSERT_EQ(file->Seek(0), 0);
    // The content holds no zero byte, so a zero left in this fresh buffer marks a byte that the
    // read did not touch.
    std::vector<uint8_t> buffer(6, 0);
    uint32_t transferred = 99;
    EXPECT_EQ(file->Read(buffer.data(), 6, &transferred), read.code);
    EXPECT_EQ(transferred, read.moved);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + read.moved, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + read.moved, buffer.end(), [](uint8_t b) {
      return b == 0;
    })) << "no byte past the short read is filled";
  }

  // A short write really writes its part: the rest of the file stays.
  files.ShortTransfer(FileOperation::kWrite, "TOLVAR.DAT", {kHalfTransfer});
  const uint8_t bytes[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(file->Seek(0), 0);
  uint32_t transferred = 99;
  EXPECT_EQ(file->Write(bytes, 6, &transferred), 0);
  EXPECT_EQ(transferred, 3u);
  EXPECT_EQ(ReadFileBytes(dir.File("TOLVAR.DAT")), (std::vector<uint8_t>{9, 9, 9, 4, 5, 6}));
  // The short write advanced the position by the 3 bytes it moved; without this the full write
  // would run from 3 to 9 and lengthen the file.
  ASSERT_EQ(file->Seek(0), 0);
  EXPECT_EQ(file->Write(bytes, 6, &transferred), 0);
  EXPECT_EQ(transferred, 6u);
  EXPECT_EQ(files.Calls(FileOperation::kRead, "TOLVAR.DAT"), 5);
  EXPECT_EQ(files.Calls(FileOperation::kWrite, "TOLVAR.DAT"), 2);
  // Only reads and writes have a count to limit, so another operation is refused when it is
  // queued, not when it is called.
  EXPECT_THROW(files.ShortTransfer(FileOperation::kSeek, "TOLVAR.DAT", {1}), std::invalid_argument);
}

TEST(FaultyFileSystemTest, WrappedFilesLockAndCloseForReal) {
  TempDir dir;
  FaultyFileSystem files;
  std::unique_ptr<File> first, second;
  ASSERT_EQ(files.Create(dir.File("TOLVAR.DAT"), CreateMode::kTruncate, &first), 0);
  // A second open of the same path within one process is enough for a conflict, because the locks
  // belong to the open file and not to the process.
  ASSERT_EQ(files.OpenExisting(dir.File("TOLVAR.DAT"), &second), 0);
  EXPECT_EQ(first->LockRegion(0, 12), 0);
  EXPECT_EQ(second->LockRegion(0, 12), kDosLockViolation);
  files.Fail(FileOperation::kUnlock, "TOLVAR.DAT", {1});
  EXPECT_EQ(first->UnlockRegion(0, 12), 1);
  EXPECT_EQ(second->LockRegion(0, 12), kDosLockViolation);  // the faulted unlock kept the lock
  EXPECT_EQ(first->UnlockRegion(0, 12), 0);
  EXPECT_EQ(second->LockRegion(0, 12), 0);

  EXPECT_GE(first->Handle(), 0);
  EXPECT_EQ(first->Close(), 0);
  EXPECT_EQ(first->Handle(), -1);
  // Closing gave up the handle, so a repeated close answers an error code.
  EXPECT_EQ(first->Close(), kDosInvalidHandle);
}

// A lock another open file really holds is waited for in the kernel, as in
// production, so tests on this file system run the same wait; a lock refused
// by a fault stands for a holder the test means to last, waited out by the
// clock (the wait answers that it cannot wait), and the next try meets the
// next fault.
TEST(FaultyFileSystemTest, LockWaitsGoToTheKernelUnlessAFaultRefusedTheLock) {
  TempDir dir;
  WriteFileBytes(dir.File("USER.SL2"), {1, 2, 3, 4});
  FaultyFileSystem files;
  // A plain file system plays the other node: faults queued on `files` do not touch its locks, and
  // its calls are not counted there.
  PosixFileSystem other_node;
  std::unique_ptr<File> mine, theirs;
  ASSERT_EQ(files.OpenExisting(dir.File("USER.SL2"), &mine), 0);
  ASSERT_EQ(other_node.OpenExisting(dir.File("USER.SL2"), &theirs), 0);
  const SignalFlags signals;
  // Bounds the real waits below; the first one runs for this long, as the other node keeps its
  // lock.
  constexpr auto kShort = std::chrono::milliseconds(20);

  ASSERT_EQ(theirs->LockRegion(0, 12), 0);
  EXPECT_EQ(mine->LockRegion(0, 12), kDosLockViolation);
  EXPECT_EQ(mine->WaitForRegion(0, 12, kShort, signals), kDosLockViolation);  // timed out
  ASSERT_EQ(theirs->UnlockRegion(0, 12), 0);
  EXPECT_EQ(mine->WaitForRegion(0, 12, kShort, signals), 0);
  // A wait that answers 0 has taken the lock itself, so it is let go here before the next part
  // locks the region afresh.
  ASSERT_EQ(mine->UnlockRegion(0, 12), 0);

  // Nobody holds the region by now, so the refusal can only come from the fault.
  files.Fail(FileOperation::kLock, "USER.SL2", {kDosLockViolation});
  EXPECT_EQ(mine->LockRegion(0, 12), kDosLockViolation);
  EXPECT_EQ(mine->WaitForRegion(0, 12, kShort, signals), kRegionWaitUnsupported);
  // The unsupported wait took no lock, so the caller has to try again; with the queue empty this
  // try reaches the real file.
  EXPECT_EQ(mine->LockRegion(0, 12), 0);
}

}  // namespace
}  // namespace tolvar::testing
