#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos_error.h"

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

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int Seek(int64_t position) override {
    if (fd_ < 0) return kDosInvalidHandle;
    if (position < 0) return kNegativeSeek;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return kDosOk;
  }

  // Loops over partial transfers (a signal, a pipe-like file) so that a short
  // count means end of file and nothing else.
  int Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(count, transferred, [&](uint32_t done) {
      return ::read(fd_, buffer + done, count - done);
    }, ReadFailure);
  }
  int ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    if (position < 0) return kNegativeSeek;
    return TransferLoop(count, transferred, [&](uint32_t done) {
      return ::pread(fd_, buffer + done, count - done, static_cast<off_t>(position + done));
    }, ReadFailure);
  }

  // A full disk is a short write (see WriteFailure).
  int Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(count, transferred, [&](uint32_t done) {
      return ::write(fd_, buffer + done, count - done);
    }, WriteFailure);
  }
  int WriteAt(int64_t position, const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    if (position < 0) return kNegativeSeek;
    return TransferLoop(count, transferred, [&](uint32_t done) {
      return ::pwrite(fd_, buffer + done, count - done, static_cast<off_t>(position + done));
    }, WriteFailure);
  }

  int Size(int64_t* size) override {
    if (fd_ < 0) return kDosInvalidHandle;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return DosErrorFromErrno(errno);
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
  int LockRegion(int64_t offset, int64_t length) override { return SetLock(F_WRLCK, offset, length); }
  int UnlockRegion(int64_t offset, int64_t length) override { return SetLock(F_UNLCK, offset, length); }

  // fdatasync, not fsync: it writes the data and the metadata needed to read
  // them back (the size of a grown file), which is all a reader needs; the
  // times it leaves to the cache would only cost an extra write per call.
  int Sync() override {
    if (fd_ < 0) return kDosInvalidHandle;
    if (::fdatasync(fd_) == 0) return kDosOk;
    // Blocks that could not be written out for lack of space: a full disk.
    if (errno == ENOSPC || errno == EDQUOT) return kDosDiskFull;
    return errno == EIO ? kDosWriteFault : DosErrorFromErrno(errno);
  }

  int Close() override {
    if (fd_ < 0) return kDosInvalidHandle;
    // Linux releases the descriptor even when close fails, so the file counts
    // as closed either way.
    const int result = ::close(fd_);
    const int error = errno;
    fd_ = -1;
    if (result == 0 || error == EINTR) return kDosOk;
    return error == EIO ? kDosWriteFault : DosErrorFromErrno(error);
  }

  int Handle() const override { return fd_; }

 private:
  // What a failed read answers.
  static int ReadFailure(int error) { return error == EIO ? kDosReadFault : DosErrorFromErrno(error); }
  // A full disk or quota is a short write, as DOS reports it: success with
  // what was written, which the caller turns into its own write error.
  static int WriteFailure(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return kDosOk;
    return error == EIO ? kDosWriteFault : DosErrorFromErrno(error);
  }

  // `transfer(done)` moves the rest after `done` bytes, the way read, write,
  // pread or pwrite does; `failure(errno)` is the code a failed call answers.
  template <typename Transfer>
  int TransferLoop(uint32_t count, uint32_t* transferred, Transfer transfer, int (*failure)(int)) {
    *transferred = 0;
    if (fd_ < 0) return kDosInvalidHandle;
    while (*transferred < count) {
      const ssize_t n = transfer(*transferred);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure(errno);
      }
      if (n == 0) break;
      *transferred += static_cast<uint32_t>(n);
    }
    return kDosOk;
  }

  int SetLock(short type, int64_t offset, int64_t length) {
    if (fd_ < 0) return kDosInvalidHandle;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);  // 0: to the end, however far it grows
    lock.l_pid = 0;                           // must be 0 for OFD locks
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return kDosOk;
    return DosErrorFromLockErrno(errno);
  }

  int fd_;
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
    case ENOTDIR: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kDosAccessDenied;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EBADF: return kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT: return kDosDiskFull;
    default: return kDosAccessDenied;
  }
}

int PosixFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  // Read/write, sharing deny-none: the one open mode POSIX has.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErrorCode(errno, path);
  *file = std::make_unique<PosixFile>(fd);
  return kDosOk;
}

int PosixFileSystem::Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (mode == CreateMode::kTruncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErrorCode(errno, path);
  *file = std::make_unique<PosixFile>(fd);
  return kDosOk;
}

int PosixFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathErrorCode(errno, path);
  // DOS always finds normal files; read-only and archive only widen the search,
  // and both are normal files here. Directories need the directory bit; other
  // kinds of entry (devices, pipes) are no files a record reader can use.
  const bool admitted = S_ISREG(info.st_mode) ||
                        (S_ISDIR(info.st_mode) && (attribute_mask & kAttrDirectory) != 0);
  if (!admitted) return kDosFileNotFound;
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
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kDosOk;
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
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a dangling link: nothing to keep shared
  std::string resolved(real);
  std::free(real);
  return resolved;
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
int PosixFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErrorCode(errno, path);
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  const int write_error = errno;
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
