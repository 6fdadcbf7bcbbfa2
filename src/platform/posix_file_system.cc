#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/signal_waits.h"

// File positions are 64-bit all the way down: on a 32-bit system a 32-bit
// off_t would cut every position past 2 GiB (CMake defines it for all).
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace tolvar {
namespace {

// DOS tells "file not found" (2) from "path not found" (3); POSIX says ENOENT
// for both. The directory part decides: when it is missing, so is the path.
int MissingEntryCode(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return kDosFileNotFound;  // the current directory exists
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kDosPathNotFound;
  return kDosFileNotFound;
}

int PathErrorCode(int error, const std::string& path) {
  return error == ENOENT ? MissingEntryCode(path) : DosErrorFromErrno(error);
}

// A rename meets ENOENT for a missing file or for a missing directory on
// either side.
int RenameErrorCode(int error, const std::string& from, const std::string& to) {
  if (error != ENOENT) return DosErrorFromErrno(error);
  if (MissingEntryCode(from) == kDosPathNotFound || MissingEntryCode(to) == kDosPathNotFound) {
    return kDosPathNotFound;
  }
  return kDosFileNotFound;
}

// What kind of entry stands where a file was expected, for the fault report
// ("TOLVAR.DAT: a character device").
std::string NotARegularFile(mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISDIR(mode)  ? "a directory"
                                      : "not a file";
  return kind;
}

// A call that came back with EINTR: a signal arrived while it was blocked.
// One that only flags a hang-up or Ctrl-Break must end the call, or the door
// would sit in it until killed with the host's files open; the pending one is
// raised here like a key read raises it. True when nothing is pending (or
// nobody is watching): the call is then simply made again.
bool RetryAfterInterrupt(SignalFlags* signals) {
  if (signals == nullptr) return true;
  if (!signals->break_requested && !signals->hang_up_requested) return true;
  CheckSignals(*signals);  // throws, unless the hang-up was raised already
  return false;            // then this call fails: the write-back after it must not hang
}

class PosixFile : public File {
 public:
  PosixFile(int fd, SignalFlags* signals, std::shared_ptr<std::string> last_error)
      : fd_(fd), signals_(signals), last_error_(std::move(last_error)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int Seek(int64_t position) override {
    last_error_->clear();
    if (fd_ < 0) return kDosInvalidHandle;
    if (position < 0) return kNegativeSeek;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0)
      return Failed(errno, DosErrorFromErrno(errno));
    return kDosOk;
  }

  // Loops over partial transfers (a signal, a pipe-like file) so that a short
  // count means end of file and nothing else.
  int Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(
        count, transferred, [&](uint32_t done) { return ::read(fd_, buffer + done, count - done); },
        ReadFailure);
  }
  int ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    last_error_->clear();
    if (position < 0) return kNegativeSeek;
    return TransferLoop(
        count, transferred,
        [&](uint32_t done) {
          return ::pread(fd_, buffer + done, count - done, static_cast<off_t>(position + done));
        },
        ReadFailure);
  }

  // A full disk is a short write (see WriteFailure).
  int Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(
        count, transferred,
        [&](uint32_t done) { return ::write(fd_, buffer + done, count - done); }, WriteFailure);
  }
  int WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
              uint32_t* transferred) override {
    *transferred = 0;
    last_error_->clear();
    if (position < 0) return kNegativeSeek;
    return TransferLoop(
        count, transferred,
        [&](uint32_t done) {
          return ::pwrite(fd_, buffer + done, count - done, static_cast<off_t>(position + done));
        },
        WriteFailure);
  }

  int Size(int64_t* size) override {
    last_error_->clear();
    if (fd_ < 0) return kDosInvalidHandle;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failed(errno, DosErrorFromErrno(errno));
    *size = static_cast<int64_t>(info.st_size);
    return kDosOk;
  }

  // Open-file-description locks, not classic F_SETLK: a classic POSIX lock
  // belongs to the process and is dropped the moment the process closes ANY
  // descriptor of the file, and this program does open the same file twice
  // (the temporary handle that re-reads a grown file). An OFD lock belongs to
  // this open file alone and lives until it is unlocked or this file closes.
  // OFD locks and classic locks of other processes still conflict, so other
  // programs that lock the classic way are respected.
  int LockRegion(int64_t offset, int64_t length) override {
    return SetLock(F_WRLCK, offset, length);
  }
  int UnlockRegion(int64_t offset, int64_t length) override {
    return SetLock(F_UNLCK, offset, length);
  }

  // The kernel queues this file behind the holder and hands it the region
  // the moment the holder lets go, so a lock held for microseconds costs its
  // waiter microseconds, and the sleep costs no processor time at all. The
  // other way, trying again at growing short intervals, would trade one for
  // the other: a handover within a couple of milliseconds needs hundreds of
  // wake-ups per wait. F_OFD_SETLKW has no time limit of its own; CallWithin
  // gives it one and lets a break or hang-up cut it short.
  int WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                    const SignalFlags& signals) override {
    if (fd_ < 0) return kDosInvalidHandle;
    struct flock lock = LockOf(F_WRLCK, offset, length);
    const int result =
        CallWithin(longest, signals, [&] { return ::fcntl(fd_, F_OFD_SETLKW, &lock); });
    if (result == 0) return kDosOk;
    if (result == -1) return DosErrorFromLockErrno(errno);
    return kDosLockViolation;  // the time ran out, or a signal is to be acted on
  }

  // fdatasync, not fsync: it writes the data and the metadata needed to read
  // them back (the size of a grown file), which is all a reader needs; the
  // times it leaves to the cache would only cost an extra write per call.
  int Sync() override {
    last_error_->clear();
    if (fd_ < 0) return kDosInvalidHandle;
    if (::fdatasync(fd_) == 0) return kDosOk;
    const int error = errno;
    // Blocks that could not be written out for lack of space: a full disk.
    if (error == ENOSPC || error == EDQUOT) return Failed(error, kDosDiskFull);
    return Failed(error, error == EIO ? kDosWriteFault : DosErrorFromErrno(error));
  }

  int Close() override {
    last_error_->clear();
    if (fd_ < 0) return kDosInvalidHandle;
    // Linux releases the descriptor even when close fails, so the file counts
    // as closed either way.
    const int result = ::close(fd_);
    const int error = errno;
    fd_ = -1;
    if (result == 0 || error == EINTR) return kDosOk;
    return Failed(error, error == EIO ? kDosWriteFault : DosErrorFromErrno(error));
  }

  int Handle() const override { return fd_; }

 private:
  // What a failed read answers.
  static int ReadFailure(int error) {
    return error == EIO ? kDosReadFault : DosErrorFromErrno(error);
  }
  // A full disk or quota is a short write, as DOS reports it: success with
  // what was written, which the caller turns into its own write error.
  static int WriteFailure(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return kDosOk;
    return error == EIO ? kDosWriteFault : DosErrorFromErrno(error);
  }

  // Keeps the system's words for `error` for the fault report; returns `code`.
  int Failed(int error, int code) {
    *last_error_ = std::strerror(error);
    return code;
  }

  // `transfer(done)` moves the rest after `done` bytes, the way read, write,
  // pread or pwrite does; `failure(errno)` is the code a failed call answers
  // (success for a full disk: a short write).
  template <typename Transfer>
  int TransferLoop(uint32_t count, uint32_t* transferred, Transfer transfer, int (*failure)(int)) {
    *transferred = 0;
    last_error_->clear();
    if (fd_ < 0) return kDosInvalidHandle;
    while (*transferred < count) {
      const ssize_t n = transfer(*transferred);
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) {
          if (RetryAfterInterrupt(signals_)) continue;
          return Failed(error, kDosInterrupted);
        }
        return Failed(error, failure(error));
      }
      if (n == 0) break;
      *transferred += static_cast<uint32_t>(n);
    }
    return kDosOk;
  }

  static struct flock LockOf(short type, int64_t offset, int64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);  // 0: to the end, however far it grows
    lock.l_pid = 0;                           // must be 0 for OFD locks
    return lock;
  }

  int SetLock(short type, int64_t offset, int64_t length) {
    if (fd_ < 0) return kDosInvalidHandle;
    struct flock lock = LockOf(type, offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return kDosOk;
    return DosErrorFromLockErrno(errno);
  }

  int fd_;
  SignalFlags* signals_;
  std::shared_ptr<std::string> last_error_;
};

}  // namespace

static_assert(kAtomicAppendLimit <= PIPE_BUF);

int DosErrorFromLockErrno(int error) {
  if (error == EAGAIN || error == EACCES) return kDosLockViolation;
  // A file system that cannot lock at all (some network mounts, a kernel
  // without open-file-description locks) is what DOS without its sharing
  // support was: the lock call is an invalid function. Waiting on it, as on
  // another node's lock, would only cost every call its retries.
  if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return kDosInvalidFunction;
  return DosErrorFromErrno(error);
}

int DosErrorFromErrno(int error) {
  switch (error) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ELOOP:  // links that lead round in a circle: no path to follow
    case ENAMETOOLONG: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR: return kDosAccessDenied;
    // Another process holds the data (a mandatory lock): as DOS said it.
    case EAGAIN: return kDosLockViolation;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case EROFS: return kDosWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDosDriveNotReady;
    case ESPIPE: return kDosSeekError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EIO: return kDosGeneralFailure;
    case ESTALE: return kDosNetworkNameDeleted;
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOLINK:
    case EREMOTEIO: return kDosUnexpectedNetworkError;
    case EINVAL: return kDosInvalidParameter;
    case EINTR: return kDosInterrupted;
    // Not 5: that one is waited on for a minute as if another node held the
    // file, and a failure nobody will lift should be told at once.
    default: return kDosGeneralFailure;
  }
}

// Read/write, sharing deny-none: the one open mode POSIX has. Opened without
// blocking, so that a pipe or a device in the file's place cannot hold the
// open up (a pipe waits for a writer, a serial line for its carrier), and
// refused unless it is a regular file: a pipe's reads would wait for ever and
// its seeks fail as if another node held it, a device such as /dev/null
// would swallow every record written to it. Blocking again once it is known
// to be a file, so that a transfer is never cut short by the mode.
int PosixFileSystem::OpenRegular(const std::string& path, int flags, std::unique_ptr<File>* file) {
  last_error_->clear();
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0 || errno != EINTR) break;
    if (!RetryAfterInterrupt(signals_)) {
      *last_error_ = std::strerror(EINTR);
      return kDosInterrupted;
    }
  }
  if (fd < 0) {
    const int error = errno;
    *last_error_ = std::strerror(error);
    struct stat entry {};
    // A socket, or a device with nothing behind it, fails the open itself.
    if ((error == ENXIO || error == ENODEV || error == EOPNOTSUPP) &&
        ::stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
      *last_error_ = NotARegularFile(entry.st_mode);
      return kDosAccessDenied;
    }
    return PathErrorCode(error, path);
  }
  struct stat info {};
  int code = kDosOk;
  if (::fstat(fd, &info) != 0) {
    *last_error_ = std::strerror(errno);
    code = DosErrorFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *last_error_ = NotARegularFile(info.st_mode);
    code = kDosAccessDenied;
  } else {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      *last_error_ = std::strerror(errno);
      code = DosErrorFromErrno(errno);
    }
  }
  if (code != kDosOk) {
    ::close(fd);
    return code;
  }
  *file = std::make_unique<PosixFile>(fd, signals_, last_error_);
  return kDosOk;
}

int PosixFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  return OpenRegular(path, 0, file);
}

int PosixFileSystem::Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) {
  return OpenRegular(path, O_CREAT | (mode == CreateMode::kTruncate ? O_TRUNC : 0), file);
}

std::unique_ptr<File> PosixFileSystem::AdoptDescriptor(int fd) {
  return std::make_unique<PosixFile>(fd, signals_, last_error_);
}

int PosixFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) {
  last_error_->clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    *last_error_ = std::strerror(error);
    return PathErrorCode(error, path);
  }
  // DOS always finds normal files; read-only and archive only widen the search,
  // and both are normal files here. Directories need the directory bit; other
  // kinds of entry (devices, pipes) are no files a record reader can use.
  const bool admitted =
      S_ISREG(info.st_mode) || (S_ISDIR(info.st_mode) && (attribute_mask & kAttrDirectory) != 0);
  if (!admitted) {
    *last_error_ = NotARegularFile(info.st_mode);
    return kDosFileNotFound;
  }
  found->size = static_cast<int64_t>(info.st_size);
  return kDosOk;
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  // The file that takes the place of another keeps what the sysop set on the
  // old one, so nodes running as other users still open it: its permission
  // bits, and its owner and group where this process may give them.
  struct stat old_file {};
  if (::stat(to.c_str(), &old_file) == 0) {
    // An ordinary user may not give the file to another owner; it then stays
    // theirs, but keeps the old group where they belong to it, so that nodes
    // sharing the file through its group still open it.
    if (::chown(from.c_str(), old_file.st_uid, old_file.st_gid) != 0 &&
        ::chown(from.c_str(), static_cast<uid_t>(-1), old_file.st_gid) != 0) {
      // Neither: the permission bits below still go over.
    }
    ::chmod(from.c_str(), old_file.st_mode & 07777);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return kDosOk;
  return RenameErrorCode(errno, from, to);
}

int PosixFileSystem::RenameIfAbsent(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return kDosOk;
  if (errno == EEXIST) return kDosFileExists;
  if (errno != EINVAL && errno != ENOSYS) return RenameErrorCode(errno, from, to);
  // A file system without the no-replace rename: a second name that cannot
  // replace anything, then the first name goes. The file is in place once the
  // link stands; a first name that cannot be removed is only a stray copy.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? kDosFileExists : RenameErrorCode(errno, from, to);
  }
  ::unlink(from.c_str());
  return kDosOk;
}

std::string PosixFileSystem::ResolveLinks(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    return resolved;
  }
  // A link to a file not made yet (the first node to run, with the shared
  // file's place prepared): the name at the end of the chain, so that the
  // file is made there and the link starts working, for every node. Each
  // link's text counts from the directory that holds the link.
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {                       // the kernel's own limit on a chain
    if (::lstat(current.c_str(), &entry) != 0) return current;  // the end: nothing there yet
    if (!S_ISLNK(entry.st_mode)) return path;  // a real file after all (made meanwhile)
    std::string text(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<size_t>(length) >= text.size()) return path;
    text.resize(static_cast<size_t>(length));
    const size_t slash = current.find_last_of('/');
    if (text.front() == '/' || slash == std::string::npos) {
      current = std::move(text);
    } else {
      current.resize(slash + 1);  // the link's directory, which the text counts from
      current += text;
    }
  }
  return path;  // a loop: opening the name reports it
}

int PosixFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return kDosOk;
  return PathErrorCode(errno, path);
}

// Opened by name for every append, so that after a rotation that renames the
// log (logrotate's default) the next append makes a fresh file under the name;
// an append that opened just before the rename still lands whole in the
// renamed file. So no copy-and-truncate rotation, which loses what is written
// between the copy and the truncate, is ever needed.
// O_APPEND moves to the end and writes as one step, so appends of several
// nodes never overwrite one another, and one write of at most
// kAtomicAppendLimit bytes (below PIPE_BUF) is not split by another's, so
// lines do not interleave. That is why a short write is not continued: the
// rest could land after another node's line. (NFS emulates O_APPEND on each
// client: nodes on several machines that share one log may still clash.)
// A log that is a pipe blocks the open until a reader comes and the write
// while the pipe is full; a hang-up or Ctrl-Break ends either.
int PosixFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  last_error_->clear();
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) break;
    if (!RetryAfterInterrupt(signals_)) return kDosInterrupted;
  }
  if (fd < 0) {
    *last_error_ = std::strerror(errno);
    return PathErrorCode(errno, path);
  }
  ssize_t written;
  for (;;) {
    written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0 || errno != EINTR) break;
    bool again = false;
    try {
      again = RetryAfterInterrupt(signals_);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (!again) {
      ::close(fd);
      return kDosInterrupted;
    }
  }
  const int write_error = errno;
  if (written < 0) *last_error_ = std::strerror(write_error);
  const int closed = ::close(fd);
  const int close_error = errno;
  if (written < 0) {
    // Nothing fitted: no space, no quota, or the file size limit reached.
    if (write_error == ENOSPC || write_error == EDQUOT || write_error == EFBIG) return kDosDiskFull;
    return write_error == EIO ? kDosWriteFault : DosErrorFromErrno(write_error);
  }
  if (static_cast<size_t>(written) < bytes.size()) return kDiskWriteError;
  // A network file system may report a failed write only when the file closes.
  if (closed != 0 && close_error != EINTR) {
    if (close_error == ENOSPC || close_error == EDQUOT) return kDosDiskFull;
    return close_error == EIO ? kDosWriteFault : DosErrorFromErrno(close_error);
  }
  return kDosOk;
}

}  // namespace tolvar
