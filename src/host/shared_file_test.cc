/*
 * These tests drive the shared-file code against real files in a temporary directory, with
 * scripted faults laid over the file system and a fake machine whose waits and screen can be
 * examined. A typical case writes a patterned file, opens it, queues error codes for one operation
 * and then checks the stop code, the report row, the number of waits and the number of calls. Two
 * special set-ups go further: a file system whose handles keep a stale size, for
 * resynchronisation, and a forked process that holds the header's bytes, for real lock conflicts.
 * Mode and fault settings often have to come after the open, because OpenShared itself locks and
 * reads the header.
 */
#include "host/shared_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/coding.h"
#include "platform/forwarding_file_system.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "testing/counting_file_system.h"
#include "testing/host_fixture.h"
#include "testing/host_rig.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::FileOperation;
using testing::HostRig;

using testing::kNoStop;
using testing::StopCode;

// A record file: the 12-byte header then `records` records of patterned bytes,
// and `tail` more bytes of a torn last record.
std::vector<uint8_t> RecordFileBytes(uint16_t record_size, int32_t data_offset, int records,
                                     int tail = 0) {
  // The size is worked out in 64 bits and kept to at least 12, so that both header fields below
  // fit in the vector. A call with (256, 12, 3, 100) gives 12 + 768 + 100 = 880 bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(
      std::max<int64_t>(12, int64_t{data_offset} + int64_t{records} * record_size + tail)));
  // The pattern goes in first and the two fields are then written over bytes 2 to 7. The other way
  // round, the pattern would destroy the record size and data offset.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = testing::PatternByte(77, i);
  EncodeU16(bytes, 2, record_size);
  EncodeI32(bytes, 4, data_offset);
  return bytes;
}

// A failed open is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros return
// without a value and so cannot be used in a function that returns one. The caller carries on with
// whatever the open left in the file.
ByteFile OpenByteFile(FileSystem& files, const std::string& path) {
  ByteFile file;
  file.name = path;
  EXPECT_EQ(files.OpenExisting(path, &file.file), 0) << path;
  return file;
}

// A fault script that gives the same code `times` times. Each call of the faulted operation uses
// up one entry, and once the list is empty the calls go through to the file.
std::deque<int> Repeat(int code, int times) {
  return std::deque<int>(static_cast<size_t>(times), code);
}

// --- ReadAt and WriteAt ----------------------------------------------------

TEST(ReadAtTest, LockViolationThreeTimesThenSuccessWaitsThreeTimesAndReportsNothing) {
  HostRig rig;
  const std::string path = rig.dir.File("DATA.SL2");
  const std::vector<uint8_t> bytes = RecordFileBytes(64, 12, 3);
  testing::WriteFileBytes(path, bytes);
  ByteFile file = OpenByteFile(rig.platform.files, path);
  // Three entries mean that attempts one to three fail and the fourth reaches the file, which is
  // why four reads but three waits are expected below.
  rig.tp.files.Fail(FileOperation::kRead, "DATA.SL2", {33, 33, 33});

  std::vector<uint8_t> buffer(64);
  // Position 76 is the start of record 2: (2 - 1) x 64 + 12. The buffer is compared with the same
  // bytes of the image that was written.
  ASSERT_EQ(StopCode([&] { ReadAt(rig.host, file, buffer.data(), 76, 64); }), kNoStop);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 76));
  EXPECT_EQ(rig.Waits(), 3);
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kRead, "DATA.SL2"), 4);
  EXPECT_EQ(rig.Row(1), "");
  // Each wait is 9 ticks: 2 readings to find the edge, then 9.
  EXPECT_EQ(rig.clock, 3u * 11u);
}

// One row of the limit table: `failures` is the length of the fault script, and `stops` says
// whether that many use up the attempts. With 120 the last permitted attempt succeeds; with 121 it
// fails too.
struct RetryLimitCase {
  FileOp op;
  int failures;
  bool stops;
};

class RetryLimitTest : public ::testing::TestWithParam<RetryLimitCase> {};

// Access denied and lock violations count against one limit of 121 attempts.
TEST_P(RetryLimitTest, MixedDeniedAndLockedCountTogether) {
  const RetryLimitCase& c = GetParam();
  HostRig rig;
  const std::string path = rig.dir.File("NODES.SL2");
  testing::WriteFileBytes(path, std::vector<uint8_t>(512, 0xAB));
  ByteFile file = OpenByteFile(rig.platform.files, path);
  std::deque<int> codes;
  // The codes run 5, 33, 5, 5, 33, 5 and so on. If the two codes had separate counters, neither
  // would reach the limit in the 121-failure case and the transfer would go on to succeed.
  for (int i = 0; i < c.failures; ++i) codes.push_back(i % 3 == 1 ? 33 : 5);
  const FileOperation operation =
      c.op == FileOp::kRead ? FileOperation::kRead : FileOperation::kWrite;
  rig.tp.files.Fail(operation, "NODES.SL2", codes);

  std::vector<uint8_t> buffer(128, 0x11);
  const int stop = StopCode([&] {
    if (c.op == FileOp::kRead) {
      ReadAt(rig.host, file, buffer.data(), 128, 128);
    } else {
      WriteAt(rig.host, file, buffer.data(), 128, 128);
    }
  });
  const char* name = c.op == FileOp::kRead ? "READ" : "WRITE";
  // TransferWithRetries waits before it checks the limit, so the final failed attempt is followed
  // by a wait as well: 121 failures give 121 waits, not 120. A script of 200 leaves 79 entries
  // unused.
  EXPECT_EQ(rig.Waits(), std::min(c.failures, 121));
  if (c.stops) {
    EXPECT_EQ(stop, 2);
    EXPECT_EQ(rig.tp.files.Calls(operation, "NODES.SL2"), 121);
    // The report carries the code of the last attempt, not the first. Entry 120 is the 121st
    // failure, and since 120 % 3 is 0 its code is 5.
    EXPECT_EQ(rig.Row(1),
              std::string(name) + " Error " + std::to_string(codes[120]) + " on file " + path);
  } else {
    EXPECT_EQ(stop, kNoStop);
    EXPECT_EQ(rig.tp.files.Calls(operation, "NODES.SL2"), c.failures + 1);
    EXPECT_EQ(rig.Row(1), "");
  }
}

// Listed by what fails and how often, not as a dump of the case's bytes.
void PrintTo(const RetryLimitCase& c, std::ostream* os) {
  *os << (c.op == FileOp::kRead ? "read" : "write") << " fails " << c.failures
      << (c.stops ? ", stops" : "");
}
INSTANTIATE_TEST_SUITE_P(Transfers, RetryLimitTest,
                         ::testing::Values(RetryLimitCase{FileOp::kRead, 120, false},
                                           RetryLimitCase{FileOp::kRead, 121, true},
                                           RetryLimitCase{FileOp::kRead, 200, true},
                                           RetryLimitCase{FileOp::kWrite, 120, false},
                                           RetryLimitCase{FileOp::kWrite, 121, true}),
                         [](const ::testing::TestParamInfo<RetryLimitCase>& info) {
                           return std::string(info.param.op == FileOp::kRead ? "Read" : "Write") +
                                  std::to_string(info.param.failures) + "Failures";
                         });

// Codes other than 5, 33 and a first short read are final. The seek row shows that a failure in
// the positioning step is still reported under the name of the transfer, READ, and the 101 row
// that a short write does not lead to a resync as a short read does.
TEST(ReadAtTest, OtherCodesAreReportedAtOnce) {
  struct Case {
    FileOp op;
    FileOperation operation;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {FileOp::kRead, FileOperation::kRead, 30, "READ Error 30 on file "},
      {FileOp::kRead, FileOperation::kSeek, 6, "READ Error 6 on file "},
      {FileOp::kWrite, FileOperation::kWrite, 29, "WRITE Error 29 on file "},
      {FileOp::kWrite, FileOperation::kWrite, 101, "WRITE Error 101 on file "},
  };
  for (const Case& c : cases) {
    HostRig rig;
    const std::string path = rig.dir.File("NODES.SL2");
    testing::WriteFileBytes(path, std::vector<uint8_t>(256, 1));
    ByteFile file = OpenByteFile(rig.platform.files, path);
    // A single fault is queued, so a second attempt would succeed. The stop code of 2 therefore
    // shows that no retry took place.
    rig.tp.files.Fail(c.operation, "NODES.SL2", {c.code});
    std::vector<uint8_t> buffer(128);
    const int stop = StopCode([&] {
      if (c.op == FileOp::kRead) {
        ReadAt(rig.host, file, buffer.data(), 0, 128);
      } else {
        WriteAt(rig.host, file, buffer.data(), 0, 128);
      }
    });
    EXPECT_EQ(stop, 2) << c.line;
    EXPECT_EQ(rig.Row(1), c.line + path);
    EXPECT_EQ(rig.Waits(), 0) << c.line;
    // The one open is the test's own. ResyncFile would add a second, because it opens a fresh
    // handle by name.
    EXPECT_EQ(rig.tp.files.Calls(FileOperation::kOpen, "NODES.SL2"), 1)
        << "no resync for " << c.line;
  }
}

TEST(WriteAtTest, FullDiskIsAShortWrite) {
  HostRig rig;
  // /dev/full answers every write with ENOSPC. A device is no file the opens
  // accept, so its descriptor is taken as it is.
  PosixFileSystem real;
  const int full_fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  if (full_fd < 0) GTEST_SKIP() << "no /dev/full";
  ByteFile file;
  file.name = "/dev/full";
  file.file = real.AdoptDescriptor(full_fd);
  std::vector<uint8_t> buffer(128, 7);
  EXPECT_EQ(StopCode([&] { WriteAt(rig.host, file, buffer.data(), 0, 128); }), 2);
  // A device without space takes fewer bytes than asked, which comes back as 101. That is not
  // among the codes worth waiting for, so the report follows the first attempt.
  EXPECT_EQ(rig.Row(1), "WRITE Error 101 on file /dev/full");
  EXPECT_EQ(rig.Waits(), 0);
}

TEST(ReadAtTest, ReadPastTheTrueEndResynchronisesOnceThenReports100) {
  HostRig rig;
  const std::string path = rig.dir.File("USER.SL2");
  testing::WriteFileBytes(path, std::vector<uint8_t>(100, 3));
  ByteFile file = OpenByteFile(rig.platform.files, path);
  std::vector<uint8_t> buffer(20);
  // Bytes 90 to 109 are asked of a 100-byte file, so 10 are there and 10 are missing. The first
  // short read triggers a resync; the fresh handle reports the same size, nothing is copied, and
  // the second short read is final.
  EXPECT_EQ(StopCode([&] { ReadAt(rig.host, file, buffer.data(), 90, 20); }), 2);
  EXPECT_EQ(rig.Row(1), "READ Error 100 on file " + path);
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kOpen, "USER.SL2"),
            2);  // its own and one fresh handle
  // Both reads are attempts of the transfer itself. ResyncFile reads through its fresh handle only
  // when the file has grown, and here it has not.
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kRead, "USER.SL2"), 2);
  EXPECT_EQ(rig.Waits(), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), std::vector<uint8_t>(100, 3));
}

TEST(ReadAtTest, ClosedFileAndBadPositionAreReportedWithoutTouchingTheFile) {
  HostRig rig;
  const std::string path = rig.dir.File("USER.SL2");
  testing::WriteFileBytes(path, std::vector<uint8_t>(100, 3));
  std::vector<uint8_t> buffer(20);

  ByteFile closed;
  closed.name = path;
  // The file exists on disk but this object has no handle, so CheckPosition answers 103 before a
  // transfer is tried. The code is not retryable and goes straight to the report.
  EXPECT_EQ(StopCode([&] { ReadAt(rig.host, closed, buffer.data(), 0, 20); }), 2);
  EXPECT_EQ(rig.Row(1), "READ Error 103 on file " + path);

  ByteFile file = OpenByteFile(rig.platform.files, path);
  // A negative position is turned away with 131 ahead of the file's own calls, which the zero seek
  // and write counts confirm. The line lands on row 2 because the same screen already holds the
  // report above.
  EXPECT_EQ(StopCode([&] { WriteAt(rig.host, file, buffer.data(), -20, 20); }), 2);
  EXPECT_EQ(rig.Row(2), "WRITE Error 131 on file " + path);
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kSeek, "USER.SL2"), 0);
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kWrite, "USER.SL2"), 0);
}

// --- Resynchronisation -----------------------------------------------------

// Behaves towards a file that another program lengthens the way DOS does: each
// open file knows the size the file had when it was opened, grown only by its
// own writes, and its reads stop there.
// Made before the forwarding base that refers to it.
struct FaultyUnderneath {
  testing::FaultyFileSystem real_;
};

// The faulty file system sits in a base class because C++ constructs bases in the order listed,
// ahead of every member; as an ordinary member it would not exist yet when ForwardingFileSystem is
// given its reference. Opened files pass through Wrap, which puts a StaleFile around each.
class DosLikeFileSystem : private FaultyUnderneath, public ForwardingFileSystem {
 public:
  // One write as it was requested: the handle's position before the write and the count asked for,
  // noted whether or not the write then succeeds.
  struct WriteSeen {
    int64_t position;
    uint32_t length;
  };

  DosLikeFileSystem() : ForwardingFileSystem(static_cast<FileSystem&>(real_)) {}

  // Creating, renaming, removing and appending are refused with access denied. The tests here need
  // just opens, reads and writes of files that already exist, so a call that strays into one of
  // these shows up as an error instead of changing the directory.
  FileResult Create(const std::string& path, CreateMode, std::unique_ptr<File>*) override {
    return FileResult(5, "create", path);
  }
  FileResult Rename(const std::string&, const std::string& to) override {
    return FileResult(5, "rename", to);
  }
  FileResult RenameIfAbsent(const std::string&, const std::string& to) override {
    return FileResult(5, "rename", to);
  }
  FileResult Remove(const std::string& path) override { return FileResult(5, "remove", path); }
  FileResult AppendToFile(const std::string& path, std::string_view) override {
    return FileResult(5, "append", path);
  }
  std::string ResolveLinks(const std::string& path) override { return path; }

  int opens = 0;
  std::vector<WriteSeen> writes;
  // Faults for the real files underneath.
  testing::FaultyFileSystem& faults() { return real_; }

 protected:
  // The size is taken once, at the moment of opening, and handed to the StaleFile as everything it
  // knows of the file. Growth made later through another handle stays hidden from this one until
  // it writes those bytes itself.
  std::unique_ptr<File> Wrap(std::unique_ptr<File> real) override {
    ++opens;
    int64_t size = 0;
    real->Size(&size);
    return std::make_unique<StaleFile>(*this, std::move(real), size);
  }

 private:
  class StaleFile : public ForwardingFile {
   public:
    // The file keeps a reference to its file system in order to log writes there, so the
    // DosLikeFileSystem has to outlive every file opened from it.
    StaleFile(DosLikeFileSystem& owner, std::unique_ptr<File> real, int64_t size)
        : ForwardingFile(std::move(real)), owner_(owner), known_size_(size) {}
    // The position is tracked here as well as in the real file, because Read needs it to work out
    // how many bytes lie before the known end.
    FileResult Seek(int64_t position) override {
      position_ = position;
      return inner().Seek(position);
    }
    FileResult Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
      // The count is cut to what lies before the known size, and to 0 beyond it. With a known size
      // of 140, a read of 64 at 130 gets 10 bytes and a read of 64 at 140 gets none, even if the
      // real file is longer. The short count is what makes the caller resynchronise.
      const int64_t visible = std::clamp<int64_t>(known_size_ - position_, 0, count);
      FileResult result = inner().Read(buffer, static_cast<uint32_t>(visible), transferred);
      position_ += *transferred;
      return result;
    }
    FileResult Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
      owner_.writes.push_back({position_, count});
      FileResult result = inner().Write(buffer, count, transferred);
      position_ += *transferred;
      // A handle's own write is the one thing that raises its known size: 64 bytes written at 140
      // take it from 140 to 204. Writing inside the known part leaves it alone, since the larger
      // value is kept.
      known_size_ = std::max(known_size_, position_);
      return result;
    }
    // Positioned transfers as the seek and transfer DOS makes of them: File's
    // own defaults on purpose, not the real file's pread and pwrite, which
    // would see past the stale size.
    FileResult ReadAt(int64_t position, uint8_t* buffer, uint32_t count,
                      uint32_t* transferred) override {
      // NOLINTNEXTLINE(bugprone-parent-virtual-call): the default, not the forward
      return File::ReadAt(position, buffer, count, transferred);
    }
    FileResult WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                       uint32_t* transferred) override {
      // NOLINTNEXTLINE(bugprone-parent-virtual-call): the default, not the forward
      return File::WriteAt(position, buffer, count, transferred);
    }
    void Touch(int64_t position, uint32_t count) override {
      // NOLINTNEXTLINE(bugprone-parent-virtual-call): through this file's own transfers
      File::Touch(position, count);
    }
    // Answers the remembered size, not the real one. ResyncFile depends on this difference: it
    // compares the stale size with that of a fresh handle to find the range it must copy.
    FileResult Size(int64_t* size) override {
      *size = known_size_;
      return FileResult();
    }
    // DOS has no wait in the kernel for a region.
    FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                             const SignalFlags& signals) override {
      // NOLINTNEXTLINE(bugprone-parent-virtual-call): a file that cannot wait
      return File::WaitForRegion(offset, length, longest, signals);
    }

   private:
    DosLikeFileSystem& owner_;
    int64_t known_size_;
    int64_t position_ = 0;
  };
};

// A second platform and host that share the base rig's screen, machine and signals, so that Row
// and Waits still see what happens, while file access goes through the DOS-like file system. Calls
// must be given dos_host; the inherited host works on the ordinary files. The members are in
// dependency order, each built from the one before.
struct DosLikeRig : HostRig {
  DosLikeFileSystem dos_files;
  Platform dos_platform{screen, tp.keys, dos_files, tp.machine, tp.signals};
  Host dos_host{dos_platform};
  DosLikeRig() {
    dos_host.multitasker.WaitMethod = 0;
    // This reads the DOS version and leaves MultinodeMode off, so the opens in these tests take no
    // region locks and the handles' reads and writes are all that is counted.
    StartSharedFiles(dos_host);
  }
};

TEST(ResyncFileTest, RecordAppendedByAnotherNodeIsReadAfterOneResync) {
  DosLikeRig rig;
  const std::string path = rig.dir.File("USER.SL2");
  std::vector<uint8_t> bytes = RecordFileBytes(64, 12, 2);
  testing::WriteFileBytes(path, bytes);
  SharedFile shared;
  shared.file.name = path;
  // The handle is opened while the file is 12 + 2 x 64 = 140 bytes long, and that is the size it
  // will remember when record 3 arrives.
  ASSERT_TRUE(OpenShared(rig.dos_host, shared));

  // Another node appends record 3 through its own handle.
  ByteFile writer = OpenByteFile(rig.dos_files, path);
  std::vector<uint8_t> record3(64);
  for (size_t i = 0; i < record3.size(); ++i) record3[i] = static_cast<uint8_t>(200 + i);
  WriteAt(rig.dos_host, writer, record3.data(), 140, 64);
  bytes.insert(bytes.end(), record3.begin(), record3.end());
  // The log is emptied after the other node's append, so whatever it holds later was written by
  // the resync.
  rig.dos_files.writes.clear();

  std::vector<uint8_t> buffer(64);
  // Record 3 starts at 2 x 64 + 12 = 140, exactly the stale end, so the first read gets 0 bytes.
  // The resync finds sizes 140 and 204, copies those 64 bytes through the stale handle, and the
  // second read succeeds.
  ASSERT_EQ(StopCode([&] { ReadRecord(rig.dos_host, shared, 3, buffer.data()); }), kNoStop);
  EXPECT_EQ(buffer, record3);
  EXPECT_EQ(rig.Row(1), "");
  EXPECT_EQ(rig.Waits(), 0);
  EXPECT_EQ(rig.dos_files.opens, 3);           // the record file, the writer, one fresh handle
  ASSERT_EQ(rig.dos_files.writes.size(), 1u);  // the new bytes, back through the file's own handle
  EXPECT_EQ(rig.dos_files.writes[0].position, 140);
  EXPECT_EQ(rig.dos_files.writes[0].length, 64u);
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
  // The count uses the record file's own handle: (204 - 12) / 64 = 3. It would still be 2 if the
  // resync had not written the bytes back through that handle.
  EXPECT_EQ(RecordCount(shared), 3);
}

TEST(ResyncFileTest, LargeGrowthIsCopiedInBoundedPiecesUnchanged) {
  DosLikeRig rig;
  const std::string path = rig.dir.File("USER.SL2");
  std::vector<uint8_t> bytes = RecordFileBytes(100, 12, 1);  // 112 bytes
  testing::WriteFileBytes(path, bytes);
  ByteFile reader = OpenByteFile(rig.dos_files, path);
  ByteFile writer = OpenByteFile(rig.dos_files, path);
  std::vector<uint8_t> growth(100000);
  // The i / 256 term shifts the pattern by one in each block of 256 bytes. With i * 7 alone every
  // block would be the same, and a piece copied to the wrong multiple of 256 would go unnoticed.
  for (size_t i = 0; i < growth.size(); ++i) growth[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // The growth is written in two halves because WriteAt takes a 16-bit count, whose largest value
  // is 65535.
  WriteAt(rig.dos_host, writer, growth.data(), 112, 50000);
  WriteAt(rig.dos_host, writer, growth.data() + 50000, 112 + 50000, 50000);
  bytes.insert(bytes.end(), growth.begin(), growth.end());
  rig.dos_files.writes.clear();

  std::vector<uint8_t> buffer(10);
  // Just the last ten bytes are wanted, yet the resync must bring over the whole gap from 112 to
  // 100112, or the handle's known end would not reach them.
  ASSERT_EQ(StopCode([&] { ReadAt(rig.dos_host, reader, buffer.data(), 112 + 99990, 10); }),
            kNoStop);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), growth.end() - 10));
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
  int64_t next = 112;
  // Each piece has to begin where the previous one ended, so a gap or an overlap fails here even
  // if the final bytes happen to be right.
  for (const auto& write : rig.dos_files.writes) {
    EXPECT_EQ(write.position, next);
    EXPECT_LE(write.length, kResyncPiece);
    next += write.length;
  }
  EXPECT_EQ(next, 112 + 100000);
  // 100000 bytes in pieces of 32768 make three full pieces and a last one of 1696.
  EXPECT_GE(rig.dos_files.writes.size(), 4u);
}

// The fresh handle only shows the other node's bytes. One that cannot be
// opened leaves the file as it was, and the read then fails as any read past
// the end; one that cannot be closed is a runtime fault.
TEST(ResyncFileTest, FreshHandleThatCannotBeOpenedOrClosed) {
  struct Case {
    FileOperation operation;
    int code;
    int stop;
    int fault;      // the runtime fault's number, 0 for none
    size_t writes;  // back through the file's own handle
    const char* row;
  };
  // In the first row the resync gives up quietly, so the repeated read is still short and ends in
  // report 100. In the second the bytes have already been copied back when the close fails, hence
  // one write and no report, but a RuntimeFault that carries the close's code.
  const Case cases[] = {
      {FileOperation::kOpen, 5, 2, 0, 0, "READ Error 100 on file "},
      {FileOperation::kClose, 6, kNoStop, 6, 1, ""},
  };
  for (const Case& c : cases) {
    DosLikeRig rig;
    const std::string path = rig.dir.File("USER.SL2");
    std::vector<uint8_t> bytes = RecordFileBytes(64, 12, 2);
    testing::WriteFileBytes(path, bytes);
    SharedFile shared;
    shared.file.name = path;
    ASSERT_TRUE(OpenShared(rig.dos_host, shared));
    ByteFile writer = OpenByteFile(rig.dos_files, path);
    const std::vector<uint8_t> record3(64, 0xC3);
    WriteAt(rig.dos_host, writer, record3.data(), 140, 64);
    bytes.insert(bytes.end(), record3.begin(), record3.end());
    rig.dos_files.writes.clear();
    // The fault is queued once both long-lived handles are open, so that it strikes the next open
    // or close, which is that of the resync's fresh handle. Queued earlier, it would hit the
    // set-up instead.
    rig.dos_files.faults().Fail(c.operation, "USER.SL2", {c.code});

    std::vector<uint8_t> buffer(64);
    int stop = kNoStop;
    int fault = 0;
    try {
      // StopCode turns a ProgramStop into a number, whereas a RuntimeFault passes through it to
      // the catch below. In that case `stop` keeps its initial kNoStop.
      stop = StopCode([&] { ReadRecord(rig.dos_host, shared, 3, buffer.data()); });
    } catch (const RuntimeFault& f) {
      fault = f.number;
      EXPECT_EQ(f.file, path) << c.code;
    }
    EXPECT_EQ(stop, c.stop) << c.code;
    EXPECT_EQ(fault, c.fault) << c.code;
    EXPECT_EQ(rig.Rows(1, 2), std::string(c.row) + (*c.row != 0 ? path : "")) << c.code;
    // The count comes from the faulty layer, which also sees opens that fail: the record file, the
    // writer and the one attempt at a fresh handle.
    EXPECT_EQ(rig.dos_files.faults().Calls(FileOperation::kOpen, "USER.SL2"), 3)
        << "one fresh handle, " << c.code;
    EXPECT_EQ(rig.dos_files.writes.size(), c.writes) << c.code;
    EXPECT_EQ(testing::ReadFileBytes(path), bytes) << c.code;
  }
}

TEST(ResyncFileTest, SizeFailureIsARuntimeFault) {
  HostRig rig;
  const std::string path = rig.dir.File("USER.SL2");
  testing::WriteFileBytes(path, std::vector<uint8_t>(10, 0));
  ByteFile file = OpenByteFile(rig.platform.files, path);
  // Asking 20 bytes of a 10-byte file forces a resync, whose first step is the size of the stale
  // handle. The fault therefore arrives before a fresh handle is opened.
  rig.tp.files.Fail(FileOperation::kSize, "USER.SL2", {30});
  std::vector<uint8_t> buffer(20);
  try {
    ReadAt(rig.host, file, buffer.data(), 0, 20);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 30);
    EXPECT_EQ(fault.file, path);
  }
}

// --- Header lock -----------------------------------------------------------

struct OpenFileRig : HostRig {
  std::string path = dir.File("USER.SL2");
  std::vector<uint8_t> bytes = RecordFileBytes(256, 12, 3, 100);
  SharedFile shared;
  OpenFileRig() {
    testing::WriteFileBytes(path, bytes);
    shared.file.name = path;
  }
  // The assertion returns from this helper alone; a failed open is recorded, but the calling test
  // goes on to its next line.
  void Open() { ASSERT_TRUE(OpenShared(host, shared)); }
  // Failed attempts count too, so this is the number of tries and not the number of locks
  // obtained.
  int Locks() const { return tp.files.Calls(FileOperation::kLock, "USER.SL2"); }
  int Unlocks() const { return tp.files.Calls(FileOperation::kUnlock, "USER.SL2"); }
};

TEST(LockHeaderTest, SingleNodeNestsWithoutAnyDosCall) {
  OpenFileRig rig;
  rig.host.DosVersion = DosVersion{3, 10};  // too old for locking, and never asked
  rig.Open();
  const size_t calls_before = rig.tp.machine.calls().size();
  std::vector<int> depths;
  EXPECT_TRUE(LockHeader(rig.host, rig.shared));
  depths.push_back(rig.shared.LockDepth);
  EXPECT_TRUE(LockHeader(rig.host, rig.shared));
  depths.push_back(rig.shared.LockDepth);
  UnlockHeader(rig.host, rig.shared);
  depths.push_back(rig.shared.LockDepth);
  UnlockHeader(rig.host, rig.shared);
  depths.push_back(rig.shared.LockDepth);
  UnlockHeader(rig.host, rig.shared);  // one too many: nothing happens
  depths.push_back(rig.shared.LockDepth);
  // The depth is kept on a single-node host as well, so nesting behaves alike in both modes. The
  // surplus unlock finds 0 and leaves it there instead of going to -1.
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 1, 0, 0}));
  EXPECT_EQ(rig.Locks(), 0);
  EXPECT_EQ(rig.Unlocks(), 0);
  EXPECT_EQ(rig.tp.machine.calls().size(), calls_before);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(LockHeaderTest, MultinodeLockCallsCoverBytesZeroToElevenOnce) {
  OpenFileRig rig;
  rig.host.MultinodeMode = true;
  rig.Open();  // the open itself locks and unlocks once
  EXPECT_EQ(rig.Locks(), 1);
  EXPECT_EQ(rig.Unlocks(), 1);
  EXPECT_TRUE(LockHeader(rig.host, rig.shared));
  EXPECT_TRUE(LockHeader(rig.host, rig.shared));
  // One lock came from the open and one from the first LockHeader. The nested call just raised the
  // depth to 2, which is also why the first of the two unlocks below does not reach the file.
  EXPECT_EQ(rig.Locks(), 2);
  // Another open file of this process may not take any of bytes 0..11 now,
  // but byte 12 is free.
  PosixFileSystem posix;
  std::unique_ptr<File> other;
  ASSERT_EQ(posix.OpenExisting(rig.path, &other), 0);
  EXPECT_EQ(other->LockRegion(11, 1), 33);
  EXPECT_EQ(other->LockRegion(12, 1), 0);
  EXPECT_EQ(other->UnlockRegion(12, 1), 0);
  UnlockHeader(rig.host, rig.shared);
  EXPECT_EQ(rig.Unlocks(), 1);
  UnlockHeader(rig.host, rig.shared);
  EXPECT_EQ(rig.Unlocks(), 2);
  EXPECT_EQ(other->LockRegion(0, 12), 0);
}

TEST(LockHeaderTest, DosVersionIsCheckedAtTheFirstMultinodeLock) {
  struct Case {
    DosVersion version;
    bool refused;
  };
  for (const Case c :
       {Case{{3, 10}, true}, Case{{2, 11}, true}, Case{{3, 30}, false}, Case{{5, 0}, false}}) {
    OpenFileRig rig;
    rig.tp.machine.version = c.version;
    // StartSharedFiles copies the machine's version into the host and switches multinode mode off.
    // The version must be set before it, and MultinodeMode after it. The open in between takes no
    // lock, which leaves the version check to the LockHeader call under test.
    StartSharedFiles(rig.host);
    rig.Open();
    rig.host.MultinodeMode = true;
    bool locked = false;
    const int stop = StopCode([&] { locked = LockHeader(rig.host, rig.shared); });
    const std::string label = std::to_string(c.version.Combined());
    if (c.refused) {
      EXPECT_EQ(stop, 2) << label;
      EXPECT_EQ(rig.Row(1), "DOS 3.3 or higher is required for running multinode systems.")
          << label;
      EXPECT_EQ(rig.Locks(), 0) << label;
    } else {
      EXPECT_EQ(stop, kNoStop) << label;
      EXPECT_TRUE(locked) << label;
      EXPECT_EQ(rig.Row(1), "") << label;
    }
  }
}

TEST(LockHeaderTest, FatalSharingErrorsStopWithoutWaiting) {
  struct Case {
    int code;
    const char* message;
  };
  const Case cases[] = {
      {1, "Share not detected.  Load SHARE.EXE or equivalent."},
      {6, "Invalid file handle"},
      {36, "SHARE buffer overflow"},
  };
  for (const Case& c : cases) {
    for (bool unlock : {false, true}) {
      OpenFileRig rig;
      rig.Open();
      rig.host.MultinodeMode = true;
      if (unlock) {
        // The unlock cases need a lock that is really held, since UnlockHeader returns at once at
        // depth 0 and the queued fault would never be met.
        ASSERT_TRUE(LockHeader(rig.host, rig.shared));
        rig.tp.files.Fail(FileOperation::kUnlock, "USER.SL2", {c.code});
      } else {
        rig.tp.files.Fail(FileOperation::kLock, "USER.SL2", {c.code});
      }
      const int stop = StopCode([&] {
        if (unlock) {
          UnlockHeader(rig.host, rig.shared);
        } else {
          LockHeader(rig.host, rig.shared);
        }
      });
      EXPECT_EQ(stop, 2) << c.code << " unlock=" << unlock;
      // StopOnFatalSharingError ends the current line before it writes, so row 1 stays empty, the
      // message is on row 2 and the cursor waits at the start of row 3.
      EXPECT_EQ(rig.Row(1), "") << c.code;
      EXPECT_EQ(rig.Row(2), c.message) << c.code;
      EXPECT_EQ(rig.screen.WhereY(), 3) << c.code;
      EXPECT_EQ(rig.screen.WhereX(), 1) << c.code;
      EXPECT_EQ(rig.Waits(), 0) << c.code;
    }
  }
}

TEST(LockHeaderTest, OtherLockFailuresAreWaitedOnUpToFortySixAttempts) {
  struct Case {
    int code;
    int failures;
    bool locked;
  };
  for (const Case c :
       {Case{33, 45, true}, Case{33, 46, false}, Case{5, 46, false}, Case{33, 100, false}}) {
    OpenFileRig rig;
    rig.Open();
    rig.host.MultinodeMode = true;
    // The script lengths sit on either side of the limit: after 45 failures the 46th attempt gets
    // the lock, and with 46 there is no attempt left. Code 5 follows the plain tick wait and 33
    // the wait for the region, yet both use the same counter.
    rig.tp.files.Fail(FileOperation::kLock, "USER.SL2", Repeat(c.code, c.failures));
    bool locked = true;
    ASSERT_EQ(StopCode([&] { locked = LockHeader(rig.host, rig.shared); }), kNoStop);
    const std::string label = std::to_string(c.code) + " x" + std::to_string(c.failures);
    EXPECT_EQ(locked, c.locked) << label;
    EXPECT_EQ(rig.shared.LockDepth, c.locked ? 1 : 0) << label;
    // As with transfers, the wait comes before the limit check, so the 46th failure is waited on
    // too, although no attempt follows it.
    EXPECT_EQ(rig.Waits(), std::min(c.failures, 46)) << label;
    EXPECT_EQ(rig.Locks(), std::min(c.failures + 1, 46)) << label;
    EXPECT_EQ(rig.Row(1),
              c.locked ? "" : "LOCK Error " + std::to_string(c.code) + " on file " + rig.path)
        << label;
  }
}

// A shared file that is not open has no handle to lock: in multinode mode that
// is the invalid-handle stop, after the DOS version check.
TEST(LockHeaderTest, ClosedFileInMultinodeModeIsAnInvalidHandle) {
  struct Case {
    bool unlock;
    DosVersion version;
    const char* row1;
    const char* row2;
  };
  const char* const kOldDos = "DOS 3.3 or higher is required for running multinode systems.";
  const Case cases[] = {
      {false, {5, 0}, "", "Invalid file handle"},
      {true, {5, 0}, "", "Invalid file handle"},
      {false, {3, 10}, kOldDos, ""},
      {true, {3, 10}, kOldDos, ""},
  };
  for (const Case& c : cases) {
    OpenFileRig rig;  // the file exists but is never opened
    rig.host.MultinodeMode = true;
    rig.host.DosVersion = c.version;
    // The depth is set by hand because no lock can be taken on a file that is not open. At depth 0
    // UnlockHeader would return before it noticed the missing handle.
    if (c.unlock) rig.shared.LockDepth = 1;
    const int stop = StopCode([&] {
      if (c.unlock) {
        UnlockHeader(rig.host, rig.shared);
      } else {
        LockHeader(rig.host, rig.shared);
      }
    });
    const std::string label =
        std::string(c.unlock ? "unlock " : "lock ") + std::to_string(c.version.Combined());
    EXPECT_EQ(stop, 2) << label;
    EXPECT_EQ(rig.Row(1), c.row1) << label;
    EXPECT_EQ(rig.Row(2), c.row2) << label;
    EXPECT_EQ(rig.Row(3), "") << label;
    // The lock case never raised the depth, and UnlockHeader lowers it before it tries the region,
    // so both end at 0 even though a stop was thrown.
    EXPECT_EQ(rig.shared.LockDepth, 0) << label;
    EXPECT_EQ(rig.Waits(), 0) << label;
  }
}

TEST(UnlockHeaderTest, FailureIsReportedAndTheProgramGoesOn) {
  OpenFileRig rig;
  rig.Open();
  rig.host.MultinodeMode = true;
  ASSERT_TRUE(LockHeader(rig.host, rig.shared));
  // An unlock has no other node's lock to wait for, so even code 33 takes the plain tick wait
  // here. All 46 attempts fail, and the result is a report without a stop.
  rig.tp.files.Fail(FileOperation::kUnlock, "USER.SL2", Repeat(33, 46));
  ASSERT_EQ(StopCode([&] { UnlockHeader(rig.host, rig.shared); }), kNoStop);
  EXPECT_EQ(rig.Row(1), "UNLOCK Error 33 on file " + rig.path);
  EXPECT_EQ(rig.shared.LockDepth, 0);
  EXPECT_EQ(rig.Waits(), 46);
  EXPECT_EQ(rig.Unlocks(), 46);
}

TEST(CloseSharedTest, ReleasesTheRegionOnceWhateverTheDepth) {
  OpenFileRig rig;
  rig.host.MultinodeMode = true;
  rig.Open();
  // Three nested calls make depth 3 but hold a single region lock. CloseShared sets the depth to 1
  // first, so that one UnlockHeader call really releases it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(LockHeader(rig.host, rig.shared));
  const int unlocks_before = rig.Unlocks();
  CloseShared(rig.host, rig.shared);
  EXPECT_EQ(rig.Unlocks(), unlocks_before + 1);
  EXPECT_FALSE(rig.shared.IsOpen);
  EXPECT_FALSE(rig.shared.file.is_open());
  EXPECT_EQ(rig.shared.LockDepth, 0);
  CloseShared(rig.host, rig.shared);  // already closed: nothing
  EXPECT_EQ(rig.Unlocks(), unlocks_before + 1);
  PosixFileSystem posix;
  std::unique_ptr<File> other;
  ASSERT_EQ(posix.OpenExisting(rig.path, &other), 0);
  EXPECT_EQ(other->LockRegion(0, 12), 0);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(CloseSharedTest, ClosesEvenWhenTheUnlockAsksForAStop) {
  OpenFileRig rig;
  rig.host.MultinodeMode = true;
  rig.Open();
  ASSERT_TRUE(LockHeader(rig.host, rig.shared));
  // Code 6 makes the unlock throw ProgramStop. CloseShared swallows it and goes on to close the
  // handle, while the message written before the throw stays on the screen.
  rig.tp.files.Fail(FileOperation::kUnlock, "USER.SL2", {6});
  const int descriptors = testing::OpenDescriptors();
  EXPECT_EQ(StopCode([&] { CloseShared(rig.host, rig.shared); }), kNoStop);
  EXPECT_EQ(rig.Row(2), "Invalid file handle");
  EXPECT_FALSE(rig.shared.IsOpen);
  // Exactly one descriptor fewer shows that the file was really closed at system level, not just
  // marked as closed.
  EXPECT_EQ(testing::OpenDescriptors(), descriptors - 1);
}

// What the holder does once it sees this process wait in the kernel for its lock.
enum class WhenWaitedOn { kHold, kRelease, kHangUp, kBreak };

// True once /proc/locks shows a process blocked behind a lock of the file
// open as `fd` (a "->" line naming its inode), or false after 20 seconds.
// Other tests' waits, on other files, do not count.
bool SomeoneWaitsForALockOn(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  char inode[32];
  // The colon and the blank around the inode number make the match exact: a search for ":12 "
  // finds neither ":112 " nor ":120 ".
  std::snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(info.st_ino));
  for (int i = 0; i < 20000; ++i) {
    // The list is opened anew in each round so that it shows the locks of that moment. With a
    // pause of 1 ms, 20000 rounds make about 20 seconds.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
        return true;
    }
    ::usleep(1000);
  }
  return false;
}

// Another process holds bytes 0..11 of the file, the way another node would.
class LockHolder {
 public:
  // Forks a child that takes the lock with `command`, F_SETLK or F_OFD_SETLK, neither of which
  // blocks. It answers 'L' or 'E' through the ready pipe, and the constructor waits for that byte,
  // so locked() is settled on return. The release pipe carries no data; closing the parent's end
  // is the signal to leave.
  LockHolder(const std::string& path, int command, WhenWaitedOn then = WhenWaitedOn::kHold) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The file is opened after the fork, so the child has the sole descriptor for it. An
      // inherited one would share its open file with the parent, and closing it in the child would
      // not drop an open-file lock.
      const int fd = ::open(path.c_str(), O_RDWR);
      // The braces zero the whole structure, including l_pid, which Linux requires to be 0 for the
      // F_OFD commands.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 12;
      const char answer = (fd >= 0 && ::fcntl(fd, command, &lock) == 0) ? 'L' : 'E';
      // The answer has to go out before the child looks for a waiter. The parent blocks on the
      // header only after it has read this byte, so the reverse order would leave each side
      // waiting for the other.
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      if (then != WhenWaitedOn::kHold && SomeoneWaitsForALockOn(fd)) {
        // Closing the descriptor drops either kind of lock, and the kernel can then give the
        // region to the waiting parent. In the two signal cases the lock stays held, so that the
        // signal alone can end the wait.
        if (then == WhenWaitedOn::kRelease) ::close(fd);
        if (then == WhenWaitedOn::kHangUp) ::kill(::getppid(), SIGHUP);
        if (then == WhenWaitedOn::kBreak) ::kill(::getppid(), SIGINT);
      }
      // Holds the lock until the release pipe ends (or anything but a signal
      // breaks the read): a parent that is gone must not leave this running.
      char done;
      // The read returns 0 once every write end of the pipe is closed. The child closed its own
      // copy above; had it kept that, the end would never come.
      while (::read(release[0], &done, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 0;
    // A child that dies without answering gives an end of file here, because the parent has
    // already closed its own write end. That leaves locked_ false instead of hanging the test.
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'L';
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  bool locked() const { return locked_; }
  // Returns once the child has been waited for, so its lock is gone by then. Setting pid_ to -1
  // makes a second call, such as the destructor's after an explicit release, do nothing.
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    // Closing the pipe ends the child at once; one still there after some
    // seconds is killed, so that a broken child fails the test, not hangs it.
    int status = 0;
    pid_t ended = 0;
    // 500 rounds of 10 ms allow about 5 seconds. waitpid with WNOHANG answers 0 while the child
    // still runs, so 0 after the loop means it must be killed.
    for (int i = 0; i < 500; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended != 0 && !(ended < 0 && errno == EINTR)) break;
      ::usleep(10000);
    }
    if (ended == 0) {
      ADD_FAILURE() << "the lock holder did not end when released";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// The parameter is the fcntl command with which the other process locks. Classic locks belong to a
// process and open-file locks to an open file, and the header lock has to respect both.
class OtherProcessLockTest : public ::testing::TestWithParam<int> {};

TEST_P(OtherProcessLockTest, LockHeaderGivesUpAfterFortySixAttemptsAndTheOpenStillReadsTheHeader) {
  OpenFileRig rig;
  rig.host.MultinodeMode = true;
  rig.host.multitasker.WaitMethod = 3;  // no waits: the attempts follow each other
  LockHolder holder(rig.path, GetParam());
  ASSERT_TRUE(holder.locked());

  rig.Open();
  EXPECT_EQ(rig.Row(1), "LOCK Error 33 on file " + rig.path);
  EXPECT_EQ(rig.Locks(), 46);
  EXPECT_EQ(rig.shared.RecordSize, 256);
  EXPECT_EQ(rig.shared.DataOffset, 12);
  EXPECT_EQ(rig.shared.LockDepth, 0);

  EXPECT_FALSE(LockHeader(rig.host, rig.shared));
  EXPECT_EQ(rig.Row(2), "LOCK Error 33 on file " + rig.path);
  // Each LockHeader call starts its count afresh: 46 attempts for the open and 46 for this call.
  // The first call after the release needs just one more, the 93rd.
  EXPECT_EQ(rig.Locks(), 92);
  EXPECT_EQ(rig.shared.LockDepth, 0);

  holder.Release();
  EXPECT_TRUE(LockHeader(rig.host, rig.shared));
  EXPECT_EQ(rig.Locks(), 93);
  UnlockHeader(rig.host, rig.shared);
  EXPECT_EQ(rig.Row(3), "");
}

INSTANTIATE_TEST_SUITE_P(LockKinds, OtherProcessLockTest, ::testing::Values(F_OFD_SETLK, F_SETLK),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == F_OFD_SETLK ? "OpenFileLock"
                                                                        : "ClassicLock");
                         });

// --- Waits in the kernel for another node's lock ---------------------------

// A multinode host whose USER.SL2 another process can hold. The fake
// machine's tick lasts `tick` of real time for the kernel's waits; its clock
// never moves, so a wait by the clock would never end: only the kernel's
// waits can pass here.
struct KernelLockRig {
  explicit KernelLockRig(std::chrono::nanoseconds tick) {
    testing::WriteFileBytes(path, RecordFileBytes(256, 12, 3, 100));
    shared.file.name = path;
    tp.machine.tick_duration = tick;
    host.multitasker.WaitMethod = kWaitBiosTickCounter;
    // StartSharedFiles turns MultinodeMode off, so the next line must stay after it; otherwise the
    // open would not try to lock at all.
    StartSharedFiles(host);
    host.MultinodeMode = true;
  }
  testing::TestPlatform tp;
  testing::CountingFileSystem files;
  Platform platform{tp.screen, tp.keys, files, tp.machine, tp.signals};
  Host host{platform};
  testing::TempDir dir;
  std::string path = dir.File("USER.SL2");
  SharedFile shared;
};

class KernelLockWaitTest : public ::testing::TestWithParam<int> {};

TEST_P(KernelLockWaitTest, AHeaderReleasedByAnotherNodeIsTakenInTheFirstWait) {
  // Nine ticks of ten seconds: only the release can end the wait in time.
  KernelLockRig rig(std::chrono::seconds(10));
  LockHolder holder(rig.path, GetParam(), WhenWaitedOn::kRelease);
  ASSERT_TRUE(holder.locked());
  ASSERT_TRUE(OpenShared(rig.host, rig.shared));
  // One attempt that met the holder, one wait that ended with the header
  // taken; no second attempt, no reading of the clock, nothing reported.
  EXPECT_EQ(rig.files.attempts, 1);
  // WaitTicksForRegion returns with the region already locked, and LockRegion then reports success
  // without another attempt. That is why one attempt and one wait are enough.
  EXPECT_EQ(rig.files.waits, 1);
  EXPECT_EQ(rig.tp.machine.tick_reads(), 0);
  EXPECT_EQ(rig.tp.Row(1), "");
  EXPECT_EQ(rig.shared.RecordSize, 256);
  EXPECT_EQ(rig.shared.DataOffset, 12);
  EXPECT_EQ(rig.shared.LockDepth, 0);
  // The open let the header go again.
  PosixFileSystem posix;
  std::unique_ptr<File> other;
  ASSERT_EQ(posix.OpenExisting(rig.path, &other), 0);
  EXPECT_EQ(other->LockRegion(0, 12), 0);
}

TEST_P(KernelLockWaitTest, AHeaderNeverReleasedStillTakesFortySixAttemptsAndWaits) {
  // Nine ticks of 20 microseconds make 180 microseconds a wait, so 46 fruitless waits add up to
  // roughly 8 milliseconds.
  KernelLockRig rig(std::chrono::microseconds(20));
  LockHolder holder(rig.path, GetParam());
  ASSERT_TRUE(holder.locked());
  ASSERT_TRUE(OpenShared(rig.host, rig.shared));
  EXPECT_EQ(rig.tp.Row(1), "LOCK Error 33 on file " + rig.path);
  EXPECT_EQ(rig.files.attempts, 46);
  EXPECT_EQ(rig.files.waits, 46);
  EXPECT_EQ(rig.shared.RecordSize, 256);  // read without the lock, as before

  EXPECT_FALSE(LockHeader(rig.host, rig.shared));
  EXPECT_EQ(rig.tp.Row(2), "LOCK Error 33 on file " + rig.path);
  EXPECT_EQ(rig.files.attempts, 92);
  EXPECT_EQ(rig.files.waits, 92);
  EXPECT_EQ(rig.shared.LockDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(LockKinds, KernelLockWaitTest, ::testing::Values(F_OFD_SETLK, F_SETLK),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == F_OFD_SETLK ? "OpenFileLock"
                                                                        : "ClassicLock");
                         });

// Puts back the handlers the test binary had once the door's are no longer wanted.
class SavedHandlers {
 public:
  SavedHandlers() {
    // With a null new action, sigaction just reports the current one. The object must therefore be
    // made before InstallSignalHandlers runs, or it would save the handlers it is meant to remove.
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  ~SavedHandlers() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  // Only signals in this list are saved and put back. A handler installed for another signal would
  // stay in the test process after the test.
  static constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGXFSZ};
  struct sigaction saved_[std::size(kSignals)];
};

TEST(KernelLockSignalTest, AHangUpOrBreakDuringTheWaitEndsItAtOnce) {
  struct Case {
    WhenWaitedOn signal;
    int stop;  // kNoStop: a hang-up
  };
  for (const Case c : {Case{WhenWaitedOn::kHangUp, kNoStop}, Case{WhenWaitedOn::kBreak, 255}}) {
    const std::string label = c.stop == kNoStop ? "hang-up" : "break";
    // A wait the signal did not end would last 46 x 90 seconds.
    KernelLockRig rig(std::chrono::seconds(10));
    SavedHandlers saved;
    InstallSignalHandlers(rig.tp.signals);
    // The holder starts after the handlers are in place, since an unhandled SIGHUP or SIGINT would
    // end the test process. On leaving the scope the order reverses: the holder ends, the old
    // handlers return, and the rig with its signal flags goes last.
    LockHolder holder(rig.path, F_OFD_SETLK, c.signal);
    ASSERT_TRUE(holder.locked());
    bool hung_up = false;
    int stop = kNoStop;
    try {
      OpenShared(rig.host, rig.shared);
    } catch (const CallerHangUp&) {
      hung_up = true;
    } catch (const ProgramStop& program_stop) {
      stop = program_stop.exit_code;
    }
    // A hang-up arrives as CallerHangUp and a break as ProgramStop with exit code 255. Both leave
    // the lock loop as exceptions, so the header is not read and no LOCK report appears.
    EXPECT_EQ(hung_up, c.stop == kNoStop) << label;
    EXPECT_EQ(stop, c.stop) << label;
    EXPECT_EQ(rig.files.attempts, 1) << label;
    EXPECT_EQ(rig.files.waits, 1) << label;
    EXPECT_EQ(rig.tp.Row(1), "") << label;
  }
}

// --- Open and records ------------------------------------------------------

TEST(OpenSharedTest, TakesRecordSizeAndDataOffsetFromTheHeader) {
  OpenFileRig rig;
  rig.Open();
  EXPECT_TRUE(rig.shared.IsOpen);
  EXPECT_EQ(rig.shared.RecordSize, 256);
  EXPECT_EQ(rig.shared.DataOffset, 12);
  EXPECT_TRUE(std::equal(rig.shared.Header.begin(), rig.shared.Header.end(), rig.bytes.begin()));
  EXPECT_EQ(rig.Row(1), "");
}

TEST(OpenSharedTest, MissingFileIsFalse) {
  HostRig rig;
  SharedFile shared;
  shared.file.name = rig.dir.File("USER.SL2");
  EXPECT_FALSE(OpenShared(rig.host, shared));
  EXPECT_FALSE(shared.IsOpen);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(OpenSharedTest, HeaderReadWithoutTheLockWhenTheLockFails) {
  OpenFileRig rig;
  rig.host.MultinodeMode = true;
  // Exactly 46 failures use up the attempts of the open. UnlockHeader is skipped in that branch,
  // because no lock was obtained, hence the zero unlocks below.
  rig.tp.files.Fail(FileOperation::kLock, "USER.SL2", Repeat(33, 46));
  rig.Open();
  EXPECT_EQ(rig.Row(1), "LOCK Error 33 on file " + rig.path);
  EXPECT_EQ(rig.shared.RecordSize, 256);
  EXPECT_EQ(rig.shared.DataOffset, 12);
  EXPECT_EQ(rig.Unlocks(), 0);
  EXPECT_EQ(RecordCount(rig.shared), 3);
}

TEST(OpenSharedTest, DamagedHeadersStopWithOneLineNamingTheFile) {
  struct Case {
    uint16_t record_size;
    int32_t data_offset;
    size_t length;
    const char* line;
  };
  const Case cases[] = {
      {0, 12, 600, "Damaged header (record size 0) in file "},
      {256, -1, 600, "Damaged header (data offset -1) in file "},
      {256, INT32_MIN, 600, "Damaged header (data offset -2147483648) in file "},
      {256, 12, 5, "READ Error 100 on file "},  // shorter than a header
  };
  for (const Case& c : cases) {
    HostRig rig;
    const std::string path = rig.dir.File("USER.SL2");
    // The file is built with an ordinary offset of 12 and the offset under test is written over it
    // afterwards, so the layout does not depend on extreme values. Cutting it to 5 bytes then
    // gives the header that is too short to read.
    std::vector<uint8_t> bytes = RecordFileBytes(c.record_size, 12, 2);
    EncodeI32(bytes, 4, c.data_offset);
    bytes.resize(c.length);
    testing::WriteFileBytes(path, bytes);
    SharedFile shared;
    shared.file.name = path;
    EXPECT_EQ(StopCode([&] { OpenShared(rig.host, shared); }), 2) << c.line;
    // The longest of these lines wraps onto the next row.
    EXPECT_EQ(rig.Rows(1, 2), c.line + path);
    // OpenShared marks the file open before it checks the header, so after the stop there is still
    // a handle, and CloseShared can release it.
    CloseShared(rig.host, shared);
    EXPECT_FALSE(shared.file.is_open());
  }
}

TEST(RecordTest, PositionsAndCount) {
  OpenFileRig rig;
  rig.Open();
  EXPECT_EQ(RecordPosition(rig.shared, 1), 12);
  EXPECT_EQ(RecordPosition(rig.shared, 3), 524);
  // Record 0 gives (0 - 1) x 256 + 12 = -244. RecordPosition itself refuses nothing; the range
  // check belongs to ReadRecord and WriteRecord.
  EXPECT_EQ(RecordPosition(rig.shared, 0), -244);
  EXPECT_EQ(RecordPosition(rig.shared, INT32_MAX), int64_t{INT32_MAX - 1} * 256 + 12);
  EXPECT_EQ(RecordCount(rig.shared), 3);  // the torn fourth record does not count

  // A file holding less than its data offset has no records (truncating).
  std::vector<uint8_t> small = RecordFileBytes(256, 300, 0);
  small.resize(100);
  testing::WriteFileBytes(rig.dir.File("SMALL.SL2"), small);
  SharedFile other;
  other.file.name = rig.dir.File("SMALL.SL2");
  ASSERT_TRUE(OpenShared(rig.host, other));
  // (100 - 300) / 256 is -200 / 256, which C++ truncates to 0. Rounding down would give -1.
  EXPECT_EQ(RecordCount(other), 0);
}

TEST(RecordTest, ReadAndWriteMoveExactlyTheirRecord) {
  OpenFileRig rig;
  rig.Open();
  std::vector<uint8_t> buffer(256);
  ReadRecord(rig.host, rig.shared, 2, buffer.data());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), rig.bytes.begin() + 268));
  std::fill(buffer.begin(), buffer.end(), 0x5A);
  WriteRecord(rig.host, rig.shared, 2, buffer.data());
  std::vector<uint8_t> expected = rig.bytes;
  // Record 2 covers bytes 268 to 523, from 256 + 12 up to the start of record 3 at 524. Comparing
  // the whole file shows that its neighbours and the header were left alone.
  std::fill(expected.begin() + 268, expected.begin() + 524, 0x5A);
  EXPECT_EQ(testing::ReadFileBytes(rig.path), expected);
}

TEST(RecordTest, RecordsOutsideTheAddressableRangeAreReported) {
  // 8388609 is the first record beyond the range for this file: 8388608 x 256 + 12 is 2147483660,
  // above 2147483647, while the record before it starts at 2147483404 and still fits.
  for (const int32_t n : {0, -5, INT32_MIN, INT32_MAX, 8388609}) {
    for (const FileOp op : {FileOp::kRead, FileOp::kWrite}) {
      OpenFileRig rig;
      rig.Open();
      // The count is taken after the open, which has positioned the file for its header, so what
      // is compared is the effect of the refused record alone.
      const int seeks = rig.tp.files.Calls(FileOperation::kSeek, "USER.SL2");
      std::vector<uint8_t> buffer(256);
      const int stop = StopCode([&] {
        if (op == FileOp::kRead) {
          ReadRecord(rig.host, rig.shared, n, buffer.data());
        } else {
          WriteRecord(rig.host, rig.shared, n, buffer.data());
        }
      });
      EXPECT_EQ(stop, 2) << n;
      EXPECT_EQ(rig.Row(1), std::string(op == FileOp::kRead ? "READ" : "WRITE") +
                                " Error 131 on file " + rig.path)
          << n;
      EXPECT_EQ(rig.tp.files.Calls(FileOperation::kSeek, "USER.SL2"), seeks) << n;
      EXPECT_EQ(testing::ReadFileBytes(rig.path), rig.bytes) << n;
    }
  }
  // Record 0 of a file whose records start a record or more in lies inside
  // the file, before record 1: still refused, and the bytes there untouched.
  OpenFileRig rig;
  // With 64-byte records from offset 200, record 0 would start at 136 and record -1 at 72. Both
  // are valid file positions, so it is the n < 1 test and not the position test that refuses them.
  const std::vector<uint8_t> padded = RecordFileBytes(64, 200, 3);
  testing::WriteFileBytes(rig.dir.File("PADDED.SL2"), padded);
  SharedFile file;
  file.file.name = rig.dir.File("PADDED.SL2");
  ASSERT_TRUE(OpenShared(rig.host, file));
  std::vector<uint8_t> buffer(64, 0x5A);
  for (const int32_t n : {0, -1}) {
    EXPECT_EQ(StopCode([&] { WriteRecord(rig.host, file, n, buffer.data()); }), 2) << n;
    EXPECT_EQ(StopCode([&] { ReadRecord(rig.host, file, n, buffer.data()); }), 2) << n;
  }
  EXPECT_EQ(testing::ReadFileBytes(rig.dir.File("PADDED.SL2")), padded);
}

TEST(RecordTest, CountOfAFileThatCannotBeSizedIsARuntimeFault) {
  OpenFileRig rig;
  try {
    RecordCount(rig.shared);  // never opened
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 103);
    EXPECT_EQ(fault.file, rig.path);
  }
  rig.Open();
  // The size query does not go through the retry loop, so even code 5, which a transfer would wait
  // on, becomes a fault at the first failure.
  rig.tp.files.Fail(FileOperation::kSize, "USER.SL2", {5});
  try {
    RecordCount(rig.shared);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 5);
  }
}

TEST(ReportFileErrorTest, WritesOneLineAndStopsOnlyForTransfers) {
  struct Case {
    FileOp op;
    int code;
    const char* line;
    int stop;
  };
  const Case cases[] = {
      {FileOp::kLock, 33, "LOCK Error 33 on file C:\\BBS\\USER.SL2", kNoStop},
      {FileOp::kUnlock, 1, "UNLOCK Error 1 on file C:\\BBS\\USER.SL2", kNoStop},
      {FileOp::kRead, 100, "READ Error 100 on file C:\\BBS\\USER.SL2", 2},
      {FileOp::kWrite, 5, "WRITE Error 5 on file C:\\BBS\\USER.SL2", 2},
  };
  for (const Case& c : cases) {
    HostRig rig;
    ByteFile file;
    file.name = "C:\\BBS\\USER.SL2";
    // The report starts wherever the cursor is, here column 5 of row 4, which accounts for the
    // four blanks expected in front of it. The line end then moves the cursor to column 1 of row
    // 5.
    rig.screen.GotoXY(5, 4);
    EXPECT_EQ(StopCode([&] {
                // The result says "read" in every row, yet the report's first word follows `op`,
                // so the LOCK, UNLOCK and WRITE rows show that the result's own operation is not
                // used for it.
                ReportFileError(rig.host, file, c.op, FileResult(c.code, "read", file.name));
              }),
              c.stop)
        << c.line;
    EXPECT_EQ(rig.Row(4), std::string(4, ' ') + c.line);
    EXPECT_EQ(rig.screen.WhereY(), 5);
    EXPECT_EQ(rig.screen.WhereX(), 1);
  }
}

}  // namespace
}  // namespace tolvar
