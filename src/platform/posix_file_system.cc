#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/descriptor.h"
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

// The result of a call on `path` that failed with `error`, in the system's words.
FileResult Failed(int error, std::string_view operation, const std::string& path,
                  Transfer transfer = Transfer::kNone) {
  const int code = error == ENOENT ? MissingEntryCode(path) : DosErrorFromErrno(error, transfer);
  return FileResult(code, operation, path, std::strerror(error));
}

// A rename meets ENOENT for a missing file or for a missing directory on
// either side.
FileResult RenameFailed(int error, const std::string& from, const std::string& to) {
  int code = DosErrorFromErrno(error);
  // A name can only be moved within one file system: the sysop has linked
  // the file to another mount.
  if (error == EXDEV) code = kDosNotSameDevice;
  if (error == ENOENT) {
    code = MissingEntryCode(from) == kDosPathNotFound || MissingEntryCode(to) == kDosPathNotFound
               ? kDosPathNotFound
               : kDosFileNotFound;
  }
  return FileResult(code, "rename", to, std::strerror(error));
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

// Opens `path` without blocking and refuses anything that is not a regular
// file: a pipe waits for a writer (or, for a writer, a reader), a serial line
// for its carrier, and a device such as /dev/null would swallow every record
// written to it. Blocking again once it is known to be a file, so that a
// transfer is never cut short by the mode.
FileResult OpenRegularFile(const std::string& path, int flags, std::string_view operation,
                           SignalFlags* signals, Descriptor* opened) {
  Descriptor fd(RetryOnInterrupt(
      signals, [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); }));
  if (!fd.valid()) {
    const int error = errno;
    struct stat entry {};
    // A socket, or a device with nothing behind it, fails the open itself.
    if ((error == ENXIO || error == ENODEV || error == EOPNOTSUPP) &&
        ::stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
      return FileResult(kDosAccessDenied, operation, path, NotARegularFile(entry.st_mode));
    }
    return Failed(error, operation, path);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Failed(errno, operation, path);
  if (!S_ISREG(info.st_mode)) {
    return FileResult(kDosAccessDenied, operation, path, NotARegularFile(info.st_mode));
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return Failed(errno, operation, path);
  }
  *opened = std::move(fd);
  return FileResult();
}

class PosixFile : public File {
 public:
  PosixFile(Descriptor fd, std::string path, SignalFlags* signals)
      : fd_(std::move(fd)), path_(std::move(path)), signals_(signals) {}

  FileResult Seek(int64_t position) override {
    if (!fd_.valid()) return Closed("seek");
    if (position < 0) return FileResult(kNegativeSeek, "seek", path_, "before the start");
    if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0)
      return Failed(errno, "seek", path_);
    return FileResult();
  }

  // Loops over partial transfers (a signal, a pipe-like file) so that a short
  // count means end of file and nothing else.
  FileResult Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(count, transferred, Transfer::kRead, [&](uint32_t done) {
      return ::read(fd_.get(), buffer + done, count - done);
    });
  }
  FileResult ReadAt(int64_t position, uint8_t* buffer, uint32_t count,
                    uint32_t* transferred) override {
    *transferred = 0;
    if (position < 0) return FileResult(kNegativeSeek, "read", path_, "before the start");
    return TransferLoop(count, transferred, Transfer::kRead, [&](uint32_t done) {
      return ::pread(fd_.get(), buffer + done, count - done, static_cast<off_t>(position + done));
    });
  }

  // A full disk is a short write (see TransferLoop).
  FileResult Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return TransferLoop(count, transferred, Transfer::kWrite, [&](uint32_t done) {
      return ::write(fd_.get(), buffer + done, count - done);
    });
  }
  FileResult WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                     uint32_t* transferred) override {
    *transferred = 0;
    if (position < 0) return FileResult(kNegativeSeek, "write", path_, "before the start");
    return TransferLoop(count, transferred, Transfer::kWrite, [&](uint32_t done) {
      return ::pwrite(fd_.get(), buffer + done, count - done, static_cast<off_t>(position + done));
    });
  }

  FileResult Size(int64_t* size) override {
    if (!fd_.valid()) return Closed("size");
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return Failed(errno, "size", path_);
    *size = static_cast<int64_t>(info.st_size);
    return FileResult();
  }

  // Open-file-description locks, not classic F_SETLK: a classic POSIX lock
  // belongs to the process and is dropped the moment the process closes ANY
  // descriptor of the file, and this program does open the same file twice
  // (the temporary handle that re-reads a grown file). An OFD lock belongs to
  // this open file alone and lives until it is unlocked or this file closes.
  // OFD locks and classic locks of other processes still conflict, so other
  // programs that lock the classic way are respected.
  FileResult LockRegion(int64_t offset, int64_t length) override {
    return SetLock(F_WRLCK, offset, length);
  }
  FileResult UnlockRegion(int64_t offset, int64_t length) override {
    return SetLock(F_UNLCK, offset, length);
  }
  FileResult LockRegionShared(int64_t offset, int64_t length) override {
    return SetLock(F_RDLCK, offset, length);
  }

  // The kernel queues this file behind the holder and hands it the region
  // the moment the holder lets go, so a lock held for microseconds costs its
  // waiter microseconds, and the sleep costs no processor time at all. The
  // other way, trying again at growing short intervals, would trade one for
  // the other: a handover within a couple of milliseconds needs hundreds of
  // wake-ups per wait. F_OFD_SETLKW has no time limit of its own; CallWithin
  // gives it one and lets a break or hang-up cut it short.
  FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                           const SignalFlags& signals) override {
    return WaitForLock(F_WRLCK, offset, length, longest, signals);
  }
  FileResult WaitForRegionShared(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                                 const SignalFlags& signals) override {
    return WaitForLock(F_RDLCK, offset, length, longest, signals);
  }
  FileResult WaitForLock(short type, int64_t offset, int64_t length,
                         std::chrono::nanoseconds longest, const SignalFlags& signals) {
    if (!fd_.valid()) return Closed("lock");
    struct flock lock = LockOf(type, offset, length);
    const int result =
        CallWithin(longest, signals, [&] { return ::fcntl(fd_.get(), F_OFD_SETLKW, &lock); });
    if (result == 0) return FileResult();
    if (result == kCallUnbounded) {
      return FileResult(kRegionWaitUnsupported, "lock", path_, "no timer to bound the wait");
    }
    if (result == -1) {
      const int error = errno;
      return FileResult(RegionWaitCodeFromErrno(error), "lock", path_, std::strerror(error));
    }
    // The time ran out, or a signal is to be acted on.
    return FileResult(kDosLockViolation, "lock", path_,
                      result == kCallTimedOut ? "held by another" : "wait ended by a signal");
  }

  // fdatasync, not fsync: it writes the data and the metadata needed to read
  // them back (the size of a grown file), which is all a reader needs; the
  // times it leaves to the cache would only cost an extra write per call.
  FileResult Sync() override {
    if (!fd_.valid()) return Closed("sync");
    if (RetryOnInterrupt(signals_, [&] { return ::fdatasync(fd_.get()); }) == 0) {
      return FileResult();
    }
    return Failed(errno, "sync", path_, Transfer::kWrite);
  }

  FileResult Close() override {
    if (!fd_.valid()) return Closed("close");
    if (fd_.Close() == 0) return FileResult();
    return Failed(errno, "close", path_, Transfer::kWrite);
  }

  int Handle() const override { return fd_.get(); }
  const std::string& Path() const override { return path_; }

 private:
  FileResult Closed(std::string_view operation) const {
    return FileResult(kDosInvalidHandle, operation, path_, "the file is closed");
  }

  // `transfer(done)` moves the rest after `done` bytes, the way read, write,
  // pread or pwrite does. A full disk or quota, or the file size limit, is a
  // short write, as DOS reports it: success with what was written, which the
  // caller turns into its own write error.
  template <typename Move>
  FileResult TransferLoop(uint32_t count, uint32_t* transferred, Transfer direction, Move move) {
    *transferred = 0;
    const char* operation = direction == Transfer::kRead ? "read" : "write";
    if (!fd_.valid()) return Closed(operation);
    while (*transferred < count) {
      const ssize_t n = RetryOnInterrupt(signals_, [&] { return move(*transferred); });
      if (n < 0) {
        const int error = errno;
        if (direction == Transfer::kWrite &&
            (error == ENOSPC || error == EDQUOT || error == EFBIG)) {
          return FileResult(kDosOk, operation, path_, std::strerror(error));
        }
        return Failed(error, operation, path_, direction);
      }
      if (n == 0) break;
      *transferred += static_cast<uint32_t>(n);
    }
    return FileResult();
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

  FileResult SetLock(short type, int64_t offset, int64_t length) {
    const char* operation = type == F_UNLCK ? "unlock" : "lock";
    if (!fd_.valid()) return Closed(operation);
    struct flock lock = LockOf(type, offset, length);
    if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) == 0) return FileResult();
    const int error = errno;
    return FileResult(DosErrorFromLockErrno(error), operation, path_, std::strerror(error));
  }

  Descriptor fd_;
  std::string path_;
  SignalFlags* signals_;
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

int RegionWaitCodeFromErrno(int error) {
  // Some file systems take the non-blocking lock but refuse the blocking one.
  if (error == EINVAL) return kRegionWaitUnsupported;
  return DosErrorFromLockErrno(error);
}

int DosErrorFromErrno(int error, Transfer transfer) {
  if (error == EIO && transfer != Transfer::kNone) {
    return transfer == Transfer::kRead ? kDosReadFault : kDosWriteFault;
  }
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
    case EEXIST: return kDosFileExists;
    case EINTR: return kDosInterrupted;
    // Not 5: that one is waited on for a minute as if another node held the
    // file, and a failure nobody will lift should be told at once.
    default: return kDosGeneralFailure;
  }
}

// Read/write, sharing deny-none: the one open mode POSIX has.
FileResult PosixFileSystem::OpenRegular(const std::string& path, int flags,
                                        std::unique_ptr<File>* file) {
  Descriptor fd;
  FileResult result = OpenRegularFile(path, flags | O_RDWR,
                                      (flags & O_CREAT) != 0 ? "create" : "open", signals_, &fd);
  if (result.ok()) *file = std::make_unique<PosixFile>(std::move(fd), path, signals_);
  return result;
}

FileResult PosixFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  return OpenRegular(path, 0, file);
}

FileResult PosixFileSystem::Create(const std::string& path, CreateMode mode,
                                   std::unique_ptr<File>* file) {
  const int flags = mode == CreateMode::kTruncate ? O_CREAT | O_TRUNC
                    : mode == CreateMode::kNew    ? O_CREAT | O_EXCL
                                                  : O_CREAT;
  return OpenRegular(path, flags, file);
}

std::unique_ptr<File> PosixFileSystem::AdoptDescriptor(int fd, std::string path) {
  return std::make_unique<PosixFile>(Descriptor(fd), std::move(path), signals_);
}

FileResult PosixFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask,
                                      FoundFile* found) {
  struct stat info {};
  if (RetryOnInterrupt(signals_, [&] { return ::stat(path.c_str(), &info); }) != 0) {
    return Failed(errno, "find", path);
  }
  // DOS always finds normal files; read-only and archive only widen the search,
  // and both are normal files here. Directories need the directory bit; other
  // kinds of entry (devices, pipes) are no files a record reader can use.
  const bool admitted =
      S_ISREG(info.st_mode) || (S_ISDIR(info.st_mode) && (attribute_mask & kAttrDirectory) != 0);
  if (!admitted) return FileResult(kDosFileNotFound, "find", path, NotARegularFile(info.st_mode));
  found->size = static_cast<int64_t>(info.st_size);
  return FileResult();
}

FileResult PosixFileSystem::Rename(const std::string& from, const std::string& to) {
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
  if (RetryOnInterrupt(signals_, [&] { return ::rename(from.c_str(), to.c_str()); }) == 0) {
    return FileResult();
  }
  return RenameFailed(errno, from, to);
}

FileResult PosixFileSystem::RenameIfAbsent(const std::string& from, const std::string& to) {
  if (RetryOnInterrupt(signals_, [&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return FileResult();
  }
  if (errno == EEXIST) return FileResult(kDosFileExists, "rename", to, std::strerror(EEXIST));
  if (errno != EINVAL && errno != ENOSYS) return RenameFailed(errno, from, to);
  // A file system without the no-replace rename: a second name that cannot
  // replace anything, then the first name goes. The file is in place once the
  // link stands; a first name that cannot be removed is only a stray copy.
  if (RetryOnInterrupt(signals_, [&] { return ::link(from.c_str(), to.c_str()); }) != 0) {
    if (errno == EEXIST) return FileResult(kDosFileExists, "rename", to, std::strerror(EEXIST));
    return RenameFailed(errno, from, to);
  }
  ::unlink(from.c_str());
  return FileResult();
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

FileResult PosixFileSystem::Remove(const std::string& path) {
  if (RetryOnInterrupt(signals_, [&] { return ::unlink(path.c_str()); }) == 0) {
    return FileResult();
  }
  return Failed(errno, "remove", path);
}

// Opened by name for every append, so that after a rotation that renames the
// log (logrotate's default) the next append makes a fresh file under the name;
// an append that opened just before the rename still lands whole in the
// renamed file. So no copy-and-truncate rotation, which loses what is written
// between the copy and the truncate, is ever needed.
// O_APPEND moves to the end and writes as one step, so appends of several
// nodes never overwrite one another, and one write of at most
// kAtomicAppendLimit bytes is not split by another's, so lines do not
// interleave. A write the disk cuts short (no space, a file size limit) would
// leave part of a line that the next node's line is glued to; the append
// therefore holds a lock of the whole log, which every node takes for its
// append, and cuts the file back to where it stood. (NFS emulates O_APPEND on
// each client: nodes on several machines that share one log may still clash.)
// Only a regular file is a log: a pipe or a device in its place would block the
// open or the write, and a transaction must never wait for its log line.
FileResult PosixFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  Descriptor fd;
  FileResult result = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, "append", signals_, &fd);
  if (!result.ok()) return result;
  // Held for one write, so a wait for it is a wait of microseconds; one
  // another program holds for ever is cut short by a break or hang-up.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool locked =
      RetryOnInterrupt(signals_, [&] { return ::fcntl(fd.get(), F_OFD_SETLKW, &whole); }) == 0;
  struct stat before {};
  const bool sized = locked && ::fstat(fd.get(), &before) == 0;
  const ssize_t written =
      RetryOnInterrupt(signals_, [&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
  const int write_error = errno;
  if (written >= 0 && static_cast<size_t>(written) < bytes.size()) {
    // Part of the line: taken back, so the file ends with a whole line.
    if (sized &&
        RetryOnInterrupt(signals_, [&] { return ::ftruncate(fd.get(), before.st_size); }) != 0) {
      return Failed(errno, "append", path, Transfer::kWrite);
    }
    return FileResult(
        kDosDiskFull, "append", path,
        std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes fitted");
  }
  if (written < 0) return Failed(write_error, "append", path, Transfer::kWrite);
  // A network file system may report a failed write only when the file closes.
  if (fd.Close() != 0) return Failed(errno, "append", path, Transfer::kWrite);
  return FileResult();
}

}  // namespace tolvar
