#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_error.h"
#include "platform/signals.h"
#include "platform/termination.h"
#include "testing/child_process.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::OpenDescriptors;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::unique_ptr<File> MustOpen(PosixFileSystem& files, const std::string& path) {
  std::unique_ptr<File> file;
  const int code = files.OpenExisting(path, &file).code();
  EXPECT_EQ(code, 0) << path;
  return file;
}

// A pipe end that the test reads with a time limit, so a child that died or
// misbehaved fails the test instead of hanging it.
class Channel {
 public:
  Channel() {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Channel() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }
  void Send(char c) { (void)!::write(write_fd_, &c, 1); }
  // The next byte, or 0 when nothing came within ten seconds or the writer closed.
  char Receive() {
    pollfd p{read_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return 0;
    char c = 0;
    return ::read(read_fd_, &c, 1) == 1 ? c : 0;
  }
  void CloseWriter() {
    ::close(write_fd_);
    write_fd_ = -1;
  }
  void CloseReader() {
    ::close(read_fd_);
    read_fd_ = -1;
  }
  int write_fd() const { return write_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Runs `body` in a forked child and returns what it reported. For what must
// not touch the test process: dropped privileges, resource limits, locks that
// only another process can hold.
std::string RunInChild(const std::function<std::string()>& body) {
  Channel result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    result.CloseReader();
    const std::string report = body();
    (void)!::write(result.write_fd(), report.data(), report.size());
    ::_exit(0);
  }
  result.CloseWriter();
  std::string report;
  for (char c; (c = result.Receive()) != 0;) report += c;
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return report;
}

TEST(PosixFileSystemTest, CreateTruncatesOrKeepsAndOpenSeesTheBytes) {
  TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  PosixFileSystem files;
  std::unique_ptr<File> file;

  ASSERT_EQ(files.Create(path, CreateMode::kKeepExisting, &file), 0);  // missing: made
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  uint32_t transferred = 0;
  ASSERT_EQ(file->Write(bytes, 5, &transferred), 0);
  EXPECT_EQ(transferred, 5u);
  ASSERT_EQ(file->Close(), 0);

  ASSERT_EQ(files.Create(path, CreateMode::kKeepExisting, &file), 0);
  int64_t size = -1;
  EXPECT_EQ(file->Size(&size), 0);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(file->Close(), 0);
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  file = MustOpen(files, path);
  uint8_t back[5] = {};
  ASSERT_EQ(file->Seek(2), 0);
  EXPECT_EQ(file->Read(back, 2, &transferred), 0);
  EXPECT_EQ(transferred, 2u);
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(back[1], 4);
  ASSERT_EQ(file->Close(), 0);

  ASSERT_EQ(files.Create(path, CreateMode::kTruncate, &file), 0);
  EXPECT_EQ(file->Size(&size), 0);
  EXPECT_EQ(size, 0);

  // New files get 0666 less the umask, like any file the user makes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

// "Create" means only where nothing is: a file another machine made a moment
// ago answers 80 and keeps its bytes, rather than the create opening it.
TEST(PosixFileSystemTest, CreatingNewRefusesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  PosixFileSystem files;
  std::unique_ptr<File> file;
  ASSERT_EQ(files.Create(path, CreateMode::kNew, &file), kDosOk);
  const uint8_t bytes[2] = {7, 8};
  uint32_t transferred = 0;
  ASSERT_EQ(file->Write(bytes, 2, &transferred), kDosOk);
  ASSERT_EQ(file->Close(), kDosOk);
  file.reset();
  EXPECT_EQ(files.Create(path, CreateMode::kNew, &file), kDosFileExists);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{7, 8}));
}

// A rename cannot move a name to another mount; the report says so rather
// than "general failure". Needs a second file system beside the temporary
// directory's (/dev/shm on most machines).
TEST(PosixFileSystemTest, ARenameAcrossFileSystemsIsNotSameDevice) {
  TempDir dir;
  struct stat here {};
  struct stat shm {};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
  }
  const std::string away = "/dev/shm/tolvar-exdev-" + std::to_string(::getpid());
  WriteFileBytes(away, {1});
  PosixFileSystem files;
  EXPECT_EQ(files.Rename(away, dir.File("TOLVACON.FIG")), kDosNotSameDevice);
  EXPECT_EQ(files.RenameIfAbsent(away, dir.File("TOLVACON.FIG")), kDosNotSameDevice);
  EXPECT_EQ(DosErrorText(kDosNotSameDevice), "not same device");
  ::unlink(away.c_str());
  EXPECT_FALSE(testing::FileExists(dir.File("TOLVACON.FIG")));
}

TEST(PosixFileSystemTest, RenameReplacesInOneStepAndRemoveDeletes) {
  TempDir dir;
  PosixFileSystem files;
  WriteFileBytes(dir.File("OLD"), {1, 2, 3});
  WriteFileBytes(dir.File("NEW"), {9});
  // A reader that opened the old file keeps reading it; the name gets the new one.
  std::unique_ptr<File> reader;
  ASSERT_EQ(files.OpenExisting(dir.File("OLD"), &reader), kDosOk);
  ASSERT_EQ(files.Rename(dir.File("NEW"), dir.File("OLD")), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.File("OLD")), std::vector<uint8_t>{9});
  uint8_t bytes[3] = {};
  uint32_t got = 0;
  ASSERT_EQ(reader->Read(bytes, 3, &got), kDosOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(bytes[2], 3);
  reader->Close();

  // The sysop's permissions on the replaced file stay.
  ASSERT_EQ(::chmod(dir.File("OLD").c_str(), 0640), 0);
  WriteFileBytes(dir.File("NEWER"), {7});
  ASSERT_EQ(::chmod(dir.File("NEWER").c_str(), 0600), 0);
  ASSERT_EQ(files.Rename(dir.File("NEWER"), dir.File("OLD")), kDosOk);
  struct stat after {};
  ASSERT_EQ(::stat(dir.File("OLD").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Only where nothing is yet: an existing file is kept and the new one stays.
  WriteFileBytes(dir.File("CANDIDATE"), {5});
  EXPECT_EQ(files.RenameIfAbsent(dir.File("CANDIDATE"), dir.File("OLD")), kDosFileExists);
  EXPECT_EQ(ReadFileBytes(dir.File("OLD")), std::vector<uint8_t>{7});
  EXPECT_TRUE(testing::FileExists(dir.File("CANDIDATE")));
  EXPECT_EQ(files.RenameIfAbsent(dir.File("CANDIDATE"), dir.File("FRESH")), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.File("FRESH")), std::vector<uint8_t>{5});
  EXPECT_FALSE(testing::FileExists(dir.File("CANDIDATE")));

  EXPECT_EQ(files.Rename(dir.File("MISSING"), dir.File("OLD")), kDosFileNotFound);
  EXPECT_EQ(files.Remove(dir.File("OLD")), kDosOk);
  EXPECT_EQ(files.Remove(dir.File("OLD")), kDosFileNotFound);
  // A missing directory is a missing path, as for an open.
  EXPECT_EQ(files.Remove(dir.File("NOWHERE/OLD")), kDosPathNotFound);
  EXPECT_EQ(files.Rename(dir.File("FRESH"), dir.File("NOWHERE/OLD")), kDosPathNotFound);
  EXPECT_EQ(files.RenameIfAbsent(dir.File("NOWHERE/NEW"), dir.File("OTHER")), kDosPathNotFound);
}

TEST(PosixFileSystemTest, FailedOpensAnswerDosCodes) {
  TempDir dir;
  WriteFileBytes(dir.File("plain"), {1});
  ::mkdir(dir.File("sub").c_str(), 0755);
  PosixFileSystem files;
  struct Case {
    std::string path;
    int open_code, create_code, find_code;
  } cases[] = {
      {dir.File("missing"), 2, 0, 2},
      {dir.File("nodir/x"), 3, 3, 3},
      {dir.File("nodir/deeper/x"), 3, 3, 3},
      {dir.File("plain/x"), 3, 3, 3},  // a file where a directory should be
      {dir.File("sub"), 5, 5, 2},      // a directory is no file to open
      {"", 2, 2, 2},
      {dir.File(std::string(5000, 'n')), 3, 3, 3},  // a name too long for the system: no such path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size() > 100 ? "long name" : c.path);
    std::unique_ptr<File> file;
    EXPECT_EQ(files.OpenExisting(c.path, &file), c.open_code);
    EXPECT_EQ(file, nullptr);
    FoundFile found;
    EXPECT_EQ(files.FindFirst(c.path, kAttrArchive, &found), c.find_code);
    std::unique_ptr<File> created;
    EXPECT_EQ(files.Create(c.path, CreateMode::kKeepExisting, &created), c.create_code);
    EXPECT_EQ(created != nullptr, c.create_code == 0);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("plain")), (std::vector<uint8_t>{1}));
}

// Each failure names its own call: a rename after a failed search reports
// why the rename failed, never the search's reason, and a call that
// succeeds in between leaves nothing behind.
TEST(PosixFileSystemTest, EveryFailureCarriesItsOwnOperationPathAndReason) {
  TempDir dir;
  WriteFileBytes(dir.File("plain"), {1});
  ::mkdir(dir.File("full").c_str(), 0755);
  WriteFileBytes(dir.File("full/inside"), {2});
  PosixFileSystem files;
  FoundFile found;
  const FileResult search = files.FindFirst(dir.File("missing"), 0, &found);
  EXPECT_EQ(search.ToString(), "find of " + dir.File("missing") + " (No such file or directory)");
  EXPECT_TRUE(files.FindFirst(dir.File("plain"), 0, &found).ok());
  const FileResult rename = files.Rename(dir.File("plain"), dir.File("full"));
  EXPECT_EQ(rename, kDosAccessDenied);
  EXPECT_EQ(rename.ToString(), "rename of " + dir.File("full") + " (Is a directory)");
  EXPECT_EQ(files.Remove(dir.File("missing")).ToString(),
            "remove of " + dir.File("missing") + " (No such file or directory)");
  std::unique_ptr<File> file;
  ASSERT_TRUE(files.OpenExisting(dir.File("plain"), &file).ok());
  EXPECT_EQ(file->Seek(-1).ToString(), "seek of " + dir.File("plain") + " (before the start)");
  uint8_t byte = 0;
  EXPECT_EQ(ReadExactlyAt(*file, 0, &byte, 2).ToString(),
            "read of " + dir.File("plain") + " (disk read error)");
}

TEST(PosixFileSystemTest, ReadOnlyFilesAndDirectoriesAreAccessDenied) {
  TempDir dir;
  const std::string path = dir.File("CONFIG.SL2");
  WriteFileBytes(path, {7, 7, 7});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ::mkdir(dir.File("locked").c_str(), 0555);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // root may write anything, so the check runs as an ordinary user.
  const std::string report = RunInChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("setuid failed");
    PosixFileSystem files;
    std::unique_ptr<File> file;
    std::string result = "open=" + std::to_string(files.OpenExisting(path, &file).code());
    result +=
        " truncate=" + std::to_string(files.Create(path, CreateMode::kTruncate, &file).code());
    result +=
        " create=" +
        std::to_string(files.Create(dir.File("locked/new"), CreateMode::kTruncate, &file).code());
    return result;
  });
  EXPECT_EQ(report, "open=5 truncate=5 create=5");
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{7, 7, 7}));
}

TEST(PosixFileSystemTest, ReadsStopShortAtTheEndAndSeeksRefuseNegativePositions) {
  TempDir dir;
  const std::string path = dir.File("USER.SL2");
  WriteFileBytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  PosixFileSystem files;
  std::unique_ptr<File> file = MustOpen(files, path);
  ASSERT_NE(file, nullptr);
  uint8_t buffer[16] = {};
  uint32_t transferred = 99;

  ASSERT_EQ(file->Seek(6), 0);
  EXPECT_EQ(file->Read(buffer, 8, &transferred), 0);
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(buffer[3], 9);
  EXPECT_EQ(file->Read(buffer, 8, &transferred), 0);
  EXPECT_EQ(transferred, 0u);
  ASSERT_EQ(file->Seek(100), 0);  // past the end is allowed; reading there finds nothing
  EXPECT_EQ(file->Read(buffer, 1, &transferred), 0);
  EXPECT_EQ(transferred, 0u);

  static_assert(kNegativeSeek != kDosOk);
  EXPECT_EQ(file->Seek(-1), kNegativeSeek);
  // The refused seek left the position where it was.
  ASSERT_EQ(file->Seek(9), 0);
  EXPECT_NE(file->Seek(-12), 0);
  EXPECT_EQ(file->Read(buffer, 1, &transferred), 0);
  EXPECT_EQ(transferred, 1u);
  EXPECT_EQ(buffer[0], 9);

  // Size follows growth made through another open file of the same name.
  std::unique_ptr<File> other = MustOpen(files, path);
  const uint8_t more[3] = {10, 11, 12};
  ASSERT_EQ(other->Seek(10), 0);
  ASSERT_EQ(other->Write(more, 3, &transferred), 0);
  int64_t size = 0;
  EXPECT_EQ(file->Size(&size), 0);
  EXPECT_EQ(size, 13);
}

// Positioned transfers go where they are told whatever the file's position,
// stop short at the end like Read does, and refuse a position before the
// start; the exact forms turn a short transfer into the runtime's read or
// write error. Touch leaves every byte, and the size, as they were.
TEST(PosixFileSystemTest, PositionedAndExactTransfersAndTouch) {
  TempDir dir;
  const std::string path = dir.File("CONFIG.SL2");
  WriteFileBytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  PosixFileSystem files;
  std::unique_ptr<File> file = MustOpen(files, path);
  ASSERT_NE(file, nullptr);
  uint8_t buffer[16] = {};
  uint32_t transferred = 99;

  ASSERT_EQ(file->Seek(1), 0);
  const uint8_t two[2] = {0xAA, 0xBB};
  EXPECT_EQ(file->WriteAt(7, two, 2, &transferred), 0);
  EXPECT_EQ(transferred, 2u);
  EXPECT_EQ(file->ReadAt(6, buffer, 8, &transferred), 0);
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{6, 0xAA, 0xBB, 9}));
  EXPECT_EQ(file->ReadAt(-1, buffer, 1, &transferred), kNegativeSeek);
  EXPECT_EQ(file->WriteAt(-1, two, 1, &transferred), kNegativeSeek);

  EXPECT_EQ(ReadExactlyAt(*file, 6, buffer, 4), kDosOk);
  EXPECT_EQ(ReadExactlyAt(*file, 6, buffer, 5), kDiskReadError);
  EXPECT_EQ(ReadExactlyAt(*file, -1, buffer, 1), kNegativeSeek);
  ASSERT_EQ(file->Seek(8), 0);
  EXPECT_EQ(ReadExactly(*file, buffer, 3), kDiskReadError);

  const std::vector<uint8_t> before = ReadFileBytes(path);
  file->Touch(4, 100);  // beyond the end: only what is there is rewritten
  EXPECT_EQ(ReadFileBytes(path), before);

  // A device is refused by the opens, so it is taken as it is.
  const int full_fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  if (full_fd >= 0) {
    std::unique_ptr<File> full = files.AdoptDescriptor(full_fd);
    EXPECT_EQ(WriteExactly(*full, two, 2), kDiskWriteError);
    EXPECT_EQ(WriteExactlyAt(*full, 0, two, 2), kDiskWriteError);
  }
}

TEST(PosixFileSystemTest, AFullDiskIsAShortWrite) {
  // /dev/full answers every write with ENOSPC.
  PosixFileSystem files;
  const int full_fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  if (full_fd < 0) GTEST_SKIP() << "no /dev/full";
  std::unique_ptr<File> full = files.AdoptDescriptor(full_fd);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint32_t transferred = 99;
  EXPECT_EQ(full->Write(bytes, 4, &transferred), 0);
  EXPECT_EQ(transferred, 0u);

  // A file size limit stops a write part way: what fitted is reported.
  TempDir dir;
  const std::string path = dir.File("big");
  const std::string report = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{50, 50};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::unique_ptr<File> file;
    if (files.Create(path, CreateMode::kTruncate, &file) != 0) return std::string("create failed");
    uint8_t data[100] = {};
    uint32_t moved = 0;
    const int code = file->Write(data, 100, &moved).code();
    return "code=" + std::to_string(code) + " moved=" + std::to_string(moved);
  });
  EXPECT_EQ(report, "code=0 moved=50");
  EXPECT_EQ(ReadFileBytes(path).size(), 50u);
}

TEST(PosixFileSystemTest, ClosedFilesAnswerInvalidHandle) {
  TempDir dir;
  PosixFileSystem files;
  std::unique_ptr<File> file;
  ASSERT_EQ(files.Create(dir.File("x"), CreateMode::kTruncate, &file), 0);
  EXPECT_GE(file->Handle(), 0);
  ASSERT_EQ(file->Close(), 0);
  EXPECT_EQ(file->Handle(), -1);
  uint8_t byte = 0;
  uint32_t transferred = 99;
  int64_t size = 0;
  EXPECT_EQ(file->Seek(0), kDosInvalidHandle);
  EXPECT_EQ(file->Read(&byte, 1, &transferred), kDosInvalidHandle);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(file->Write(&byte, 1, &transferred), kDosInvalidHandle);
  EXPECT_EQ(file->Size(&size), kDosInvalidHandle);
  EXPECT_EQ(file->LockRegion(0, 12), kDosInvalidHandle);
  EXPECT_EQ(file->UnlockRegion(0, 12), kDosInvalidHandle);
  EXPECT_EQ(file->Close(), kDosInvalidHandle);
}

TEST(PosixFileSystemTest, FindFirstFindsFilesAlwaysAndDirectoriesOnRequest) {
  TempDir dir;
  WriteFileBytes(dir.File("NODES.SL2"), std::vector<uint8_t>(384, 0));
  ::mkdir(dir.File("DATA").c_str(), 0755);
  PosixFileSystem files;
  const uint8_t masks[] = {0, kAttrReadOnly, kAttrArchive, kAttrReadOnly | kAttrArchive,
                           kAttrDirectory};
  for (uint8_t mask : masks) {
    SCOPED_TRACE(static_cast<int>(mask));
    FoundFile found;
    EXPECT_EQ(files.FindFirst(dir.File("NODES.SL2"), mask, &found), 0);
    EXPECT_EQ(found.size, 384);
    EXPECT_EQ(files.FindFirst(dir.File("DATA"), mask, &found), (mask & kAttrDirectory) ? 0 : 2);
  }
}

TEST(PosixFileSystemTest, ErrnoMapsOntoDosCodes) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2},     {ENOTDIR, 3}, {ELOOP, 3},   {ENAMETOOLONG, 3}, {EACCES, 5},
      {EPERM, 5},      {EISDIR, 5},  {EAGAIN, 33}, {EMFILE, 4},       {ENFILE, 4},
      {EBADF, 6},      {ENOMEM, 8},  {EROFS, 19},  {ENXIO, 21},       {ESPIPE, 25},
      {ENOSPC, 39},    {EDQUOT, 39}, {EIO, 31},    {ESTALE, 64},      {ENOTCONN, 59},
      {ETIMEDOUT, 59}, {EINVAL, 87}, {EINTR, 95},  {EOVERFLOW, 31},   {EXDEV, 31}};
  for (const auto& [error, code] : cases) EXPECT_EQ(DosErrorFromErrno(error), code) << error;
  // Only another node's doing is waited on: no errno without a DOS code of
  // its own is mapped to one of the codes the shared-file layer retries.
  for (int error = 1; error < 134; ++error) {
    const int code = DosErrorFromErrno(error);
    if (code == kDosAccessDenied || code == kDosLockViolation) {
      EXPECT_TRUE(error == EACCES || error == EPERM || error == ETXTBSY || error == EISDIR ||
                  error == EAGAIN)
          << error << " " << std::strerror(error);
    }
  }
  // Locks: held elsewhere is 33; no lock support at all is 1, never a code
  // the callers would wait on as if another node held the region.
  const std::pair<int, int> lock_cases[] = {{EAGAIN, 33},    {EACCES, 33}, {ENOLCK, 1},
                                            {EOPNOTSUPP, 1}, {EINVAL, 1},  {EBADF, 6}};
  for (const auto& [error, code] : lock_cases)
    EXPECT_EQ(DosErrorFromLockErrno(error), code) << error;
  // A blocking wait the kernel refuses is waited by the clock instead; the
  // rest answer as the plain lock call does.
  EXPECT_EQ(RegionWaitCodeFromErrno(EINVAL), kRegionWaitUnsupported);
  EXPECT_EQ(RegionWaitCodeFromErrno(ENOLCK), kDosInvalidFunction);
  EXPECT_EQ(RegionWaitCodeFromErrno(EBADF), kDosInvalidHandle);
}

TEST(PosixFileSystemTest, RegionLocksConflictBetweenOpenFilesAndSurviveOtherCloses) {
  TempDir dir;
  const std::string path = dir.File("USER.SL2");
  WriteFileBytes(path, std::vector<uint8_t>(64, 0));
  PosixFileSystem files;
  std::unique_ptr<File> holder = MustOpen(files, path);
  std::unique_ptr<File> other = MustOpen(files, path);
  std::unique_ptr<File> third = MustOpen(files, path);
  ASSERT_TRUE(holder && other && third);

  ASSERT_EQ(holder->LockRegion(0, 12), 0);
  EXPECT_EQ(holder->LockRegion(0, 12), 0);  // the holder may lock again
  EXPECT_EQ(other->LockRegion(0, 12), kDosLockViolation);
  EXPECT_EQ(other->LockRegion(11, 4), kDosLockViolation);  // one shared byte is enough
  EXPECT_EQ(other->LockRegion(12, 4), 0);                  // the neighbour is free
  EXPECT_EQ(other->UnlockRegion(12, 4), 0);

  // Closing another descriptor of the file keeps the lock: a process-wide
  // lock would be gone at this point.
  ASSERT_EQ(third->Close(), 0);
  EXPECT_EQ(other->LockRegion(0, 12), kDosLockViolation);

  ASSERT_EQ(holder->UnlockRegion(0, 12), 0);
  EXPECT_EQ(other->LockRegion(0, 12), 0);
  // Closing the holder releases what it held.
  ASSERT_EQ(holder->LockRegion(40, 0), 0);  // to the end, however far the file grows
  EXPECT_EQ(other->LockRegion(100000, 1), kDosLockViolation);
  ASSERT_EQ(holder->Close(), 0);
  EXPECT_EQ(other->LockRegion(100000, 1), 0);
}

// Readers share the lock; a writer waits for them all, and they for it. The
// wait hands the shared lock over the moment the writer lets go.
TEST(PosixFileSystemTest, SharedLocksAdmitEachOtherButNoExclusiveOne) {
  TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  WriteFileBytes(path, std::vector<uint8_t>(52, 0));
  PosixFileSystem files;
  std::unique_ptr<File> reader = MustOpen(files, path);
  std::unique_ptr<File> second = MustOpen(files, path);
  std::unique_ptr<File> writer = MustOpen(files, path);
  ASSERT_TRUE(reader && second && writer);

  ASSERT_EQ(reader->LockRegionShared(0, 0), 0);
  EXPECT_EQ(second->LockRegionShared(0, 0), 0);
  EXPECT_EQ(writer->LockRegion(0, 0), kDosLockViolation);
  ASSERT_EQ(reader->UnlockRegion(0, 0), 0);
  EXPECT_EQ(writer->LockRegion(0, 0), kDosLockViolation);  // the second reader still holds it
  ASSERT_EQ(second->UnlockRegion(0, 0), 0);
  ASSERT_EQ(writer->LockRegion(0, 0), 0);
  EXPECT_EQ(reader->LockRegionShared(0, 0), kDosLockViolation);

  SignalFlags signals;
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writer->UnlockRegion(0, 0);
  });
  EXPECT_EQ(reader->WaitForRegionShared(0, 0, std::chrono::seconds(10), signals), 0);
  let_go.join();
  EXPECT_EQ(writer->LockRegion(0, 0), kDosLockViolation);
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PosixFileSystemTest, AppendsMakeTheLogAddToItAndStartAFreshOneAfterARename) {
  TempDir dir;
  const std::string path = dir.File("TOLVAR.LOG");
  PosixFileSystem files;
  const int descriptors = OpenDescriptors();
  ASSERT_EQ(files.AppendToFile(path, "one\n"), kDosOk);
  ASSERT_EQ(files.AppendToFile(path, "two\n"), kDosOk);
  EXPECT_EQ(ReadText(path), "one\ntwo\n");
  EXPECT_EQ(OpenDescriptors(), descriptors) << "an append left its file open";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);

  // A rotation renames the log: its lines stay there, the next append starts
  // a new file under the name.
  ASSERT_EQ(::rename(path.c_str(), dir.File("TOLVAR.LOG.1").c_str()), 0);
  ASSERT_EQ(files.AppendToFile(path, "three\n"), kDosOk);
  EXPECT_EQ(ReadText(dir.File("TOLVAR.LOG.1")), "one\ntwo\n");
  EXPECT_EQ(ReadText(path), "three\n");

  ::mkdir(dir.File("sub").c_str(), 0755);
  const std::pair<std::string, int> failures[] = {
      {dir.File("nodir/TOLVAR.LOG"), kDosPathNotFound},
      {dir.File("sub"), kDosAccessDenied},
      {"/dev/full", kDosAccessDenied},  // a device is no log, not even one that takes nothing
  };
  for (const auto& [target, code] : failures)
    EXPECT_EQ(files.AppendToFile(target, "x\n"), code) << target;
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed append left its file open";

  // A file size limit in the way: a line only part of which fits is taken
  // back whole, so the next node's line is never glued to a torn one; one
  // that fits after it still lands.
  const std::string report = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20, 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const FileResult part = files.AppendToFile(path, "0123456789abcdef\n");
    const FileResult none = files.AppendToFile(path, "more than fits\n");
    const FileResult fits = files.AppendToFile(path, "four\n");
    return std::to_string(part.code()) + " " + std::to_string(none.code()) + " " +
           std::to_string(fits.code()) + " " + part.text();
  });
  EXPECT_EQ(report, "39 39 0 14 of 17 bytes fitted");
  EXPECT_EQ(ReadText(path), "three\nfour\n");
}

// Nodes append to one log at once: every line arrives whole, none is lost,
// and each node's lines keep their order.
TEST(PosixFileSystemTest, AppendsOfSeveralProcessesNeverInterleaveOrGetLost) {
  TempDir dir;
  const std::string path = dir.File("TOLVAR.LOG");
  constexpr int kNodes = 4, kLines = 300;
  // As long as an append may be, so that a split write would show.
  const auto line = [](int node, int n) {
    std::string text = "node" + std::to_string(node) + " line" + std::to_string(n) + " ";
    text.resize(kAtomicAppendLimit - 1, static_cast<char>('a' + node));
    return text + "\n";
  };
  Channel start;
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      start.CloseWriter();
      start.Receive();  // all start when the parent closes its end
      PosixFileSystem files;
      for (int n = 0; n < kLines; ++n) {
        if (files.AppendToFile(path, line(node, n)) != kDosOk) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  start.CloseWriter();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t pid : children) {
    const int status = testing::WaitForChild(pid, deadline);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::istringstream log(ReadText(path));
  int next[kNodes] = {};
  int lines = 0;
  for (std::string text; std::getline(log, text); ++lines) {
    const int node = text.size() > 4 ? text[4] - '0' : -1;
    ASSERT_TRUE(node >= 0 && node < kNodes) << "line " << lines << ": " << text.substr(0, 40);
    ASSERT_EQ(text + "\n", line(node, next[node])) << "line " << lines;
    ++next[node];
  }
  EXPECT_EQ(lines, kNodes * kLines);
}

// Locks another process holds, first as open-file-description locks, then as
// classic POSIX locks, which other programs may use: both must be respected.
TEST(PosixFileSystemTest, LocksOfAnotherProcessConflictWhateverTheirKind) {
  TempDir dir;
  const std::string path = dir.File("USER.SL2");
  WriteFileBytes(path, std::vector<uint8_t>(64, 0));
  Channel to_child, to_parent;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    for (int command : {F_OFD_SETLK, F_SETLK}) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 12;
      to_parent.Send(::fcntl(fd, command, &lock) == 0 ? 'L' : 'E');
      if (to_child.Receive() != 'n') ::_exit(1);
      lock.l_type = F_UNLCK;
      to_parent.Send(::fcntl(fd, command, &lock) == 0 ? 'U' : 'E');
      if (to_child.Receive() != 'n') ::_exit(1);
    }
    ::_exit(0);
  }
  PosixFileSystem files;
  std::unique_ptr<File> file = MustOpen(files, path);
  ASSERT_NE(file, nullptr);
  for (const char* kind : {"OFD", "classic"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(to_parent.Receive(), 'L');
    EXPECT_EQ(file->LockRegion(0, 12), kDosLockViolation);
    EXPECT_EQ(file->LockRegion(8, 0), kDosLockViolation);
    to_child.Send('n');
    ASSERT_EQ(to_parent.Receive(), 'U');
    EXPECT_EQ(file->LockRegion(0, 12), 0);
    EXPECT_EQ(file->UnlockRegion(0, 12), 0);
    to_child.Send('n');
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A read or write that blocks (nothing a regular file does, so a pipe
// stands in for a mount that stopped answering) ends when a hang-up or
// Ctrl-Break arrives: the pending one is raised as a key read raises it, or,
// when the hang-up was raised already, the call fails instead of waiting on.
// Without signal flags an interrupted call is made again and completes.
TEST(PosixFileSystemTest, ABlockedTransferEndsOnAHangUpOrBreak) {
  enum class Op { kRead, kWrite };
  struct Case {
    const char* label;
    Op op;
    int signal_number;
    bool watch_signals;
    bool hang_up_raised_before;
    char outcome;  // H hang-up raised, B break raised, I failed with 95, R completed
  } cases[] = {
      {"read, SIGTERM", Op::kRead, SIGTERM, true, false, 'H'},
      {"read, SIGHUP", Op::kRead, SIGHUP, true, false, 'H'},
      {"read, SIGINT", Op::kRead, SIGINT, true, false, 'B'},
      {"write, SIGTERM", Op::kWrite, SIGTERM, true, false, 'H'},
      {"read, hang-up raised already", Op::kRead, SIGHUP, true, true, 'I'},
      {"read, nobody watching", Op::kRead, SIGTERM, false, false, 'R'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int data[2];
    ASSERT_EQ(::pipe(data), 0);
    Channel ready, result;
    const pid_t pid = ::fork();
    if (pid == 0) {
      SignalFlags flags;
      InstallSignalHandlers(flags);
      if (c.hang_up_raised_before) {
        flags.hang_up_requested = 1;
        flags.hang_up_raised = true;
      }
      PosixFileSystem files(c.watch_signals ? &flags : nullptr);
      const int fd = c.op == Op::kRead ? data[0] : data[1];
      ::close(c.op == Op::kRead ? data[1] : data[0]);
      if (c.op == Op::kWrite) {
        // Filled first, so that the next write waits for a reader that never comes.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const std::vector<uint8_t> chunk(4096, 1);
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::fcntl(fd, F_SETFL, 0);
      }
      std::unique_ptr<File> file = files.AdoptDescriptor(fd);
      char outcome = '?';
      try {
        ready.Send('r');
        uint8_t buffer[16] = {};
        uint32_t moved = 0;
        const int code =
            (c.op == Op::kRead ? file->Read(buffer, 1, &moved) : file->Write(buffer, 16, &moved))
                .code();
        outcome = code == kDosInterrupted ? 'I' : (code == kDosOk && moved > 0 ? 'R' : 'X');
      } catch (const CallerHangUp&) {
        outcome = 'H';
      } catch (const ProgramStop& stop) {
        outcome = stop.exit_code == 255 ? 'B' : 'X';
      }
      result.Send(outcome);
      ::_exit(0);
    }
    // The parent keeps the far end open: the pipe never reports its end.
    const int far_end = c.op == Op::kRead ? data[1] : data[0];
    ::close(c.op == Op::kRead ? data[0] : data[1]);
    ASSERT_EQ(ready.Receive(), 'r');
    // Asleep in the transfer, not merely on its way there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing::ProcessState(pid) != 'S' && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, c.signal_number);
    if (c.outcome == 'R') {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const char byte = 'x';
      EXPECT_EQ(::write(far_end, &byte, 1), 1);
    }
    EXPECT_EQ(result.Receive(), c.outcome);
    ::kill(pid, SIGKILL);  // harmless when it is gone already
    testing::WaitForChild(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ::close(far_end);
  }
}

// A log that is a pipe nobody reads holds its append up in the open; a
// hang-up ends it there like any other blocked call.
// A log that is a pipe nobody reads (or a device) would hold the transaction
// in the open or the write until a signal came: it is refused at once, with
// what stands there as the reason, and nothing waits. In a child, so that a
// regression shows as a failure rather than a hung test.
TEST(PosixFileSystemTest, AnAppendToAPipeNeverWaits) {
  TempDir dir;
  const std::string log = dir.File("TOLVAR.LOG");
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
  const std::string report = RunInChild([&] {
    ::alarm(10);  // a blocked append dies here instead of hanging the test
    PosixFileSystem files;
    const FileResult result = files.AppendToFile(log, "line\n");
    return std::to_string(result.code()) + " " + result.ToString();
  });
  EXPECT_EQ(report, "5 append of " + log + " (a named pipe)");
}

// A wait for a region another open file holds sleeps in the kernel; SIGINT
// or SIGHUP arriving then ends it at once (the wait would last a minute),
// with the region not taken and the flag set for the caller to raise.
TEST(PosixFileSystemTest, SigintOrSighupEndsALockWaitBlockedInTheKernel) {
  for (const int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGHUP");
    TempDir dir;
    WriteFileBytes(dir.File("USER.SL2"), {1, 2, 3});
    struct sigaction saved {};
    ::sigaction(signal_number, nullptr, &saved);
    SignalFlags flags;
    InstallSignalHandlers(flags);
    PosixFileSystem files(&flags);
    std::unique_ptr<File> holder = MustOpen(files, dir.File("USER.SL2"));
    std::unique_ptr<File> waiter = MustOpen(files, dir.File("USER.SL2"));
    ASSERT_EQ(holder->LockRegion(0, 12), 0);
    // Sent once the waiter sleeps in the kernel (its state is 'S').
    std::thread sender([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (testing::ProcessState(::getpid()) != 'S' &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::kill(::getpid(), signal_number);
    });
    const auto start = std::chrono::steady_clock::now();
    const FileResult result = waiter->WaitForRegion(0, 12, std::chrono::seconds(60), flags);
    const auto waited = std::chrono::steady_clock::now() - start;
    sender.join();
    ::sigaction(signal_number, &saved, nullptr);
    EXPECT_EQ(result, kDosLockViolation);
    EXPECT_EQ(result.text(), "wait ended by a signal");
    EXPECT_EQ(signal_number == SIGINT ? flags.break_requested : flags.hang_up_requested, 1);
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(waiter->LockRegion(0, 12), kDosLockViolation) << "the region was taken";
  }
}

}  // namespace
}  // namespace tolvar
