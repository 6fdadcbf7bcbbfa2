// DOS-style file services. Every call answers with a FileResult: success, or
// the DOS error code (dos_error.h) with the operation, the path and the
// system's reason, so that a failure carries its own report. Existing files are always opened
// read/write with sharing deny-none: on POSIX nothing else exists, and it is the open mode the
// program uses for every file. Only regular files are opened: a pipe, device
// or socket in a file's place is access denied (5), so nothing ever waits on
// one or takes it for an empty file. A call that blocks may unwind on a
// hang-up or Ctrl-Break, as a wait does (see PosixFileSystem).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_result.h"
#include "platform/signals.h"

namespace tolvar {

// What File::WaitForRegion answers for a file that cannot wait for a region:
// the caller then waits by the clock and tries again.
inline constexpr int kRegionWaitUnsupported = -1;

class File {
 public:
  virtual ~File() = default;
  // Moves the position; on failure the position is where it was. A negative
  // position fails (kNegativeSeek on POSIX).
  virtual FileResult Seek(int64_t position) = 0;
  // Transfers up to `count` bytes at the current position; `*transferred` is
  // how many moved, also on failure. A short transfer is not an error here
  // (the end of the file, or a full disk for a write): the caller decides.
  virtual FileResult Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) = 0;
  virtual FileResult Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) = 0;
  // The same at `position`, in one call where the system has one (pread,
  // pwrite), so that the writes a transaction makes to three files follow one
  // another as closely as they can. Where the file stands afterwards is not
  // defined. By default a seek and the transfer.
  virtual FileResult ReadAt(int64_t position, uint8_t* buffer, uint32_t count,
                            uint32_t* transferred);
  virtual FileResult WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                             uint32_t* transferred);
  // Writes the `count` bytes at `position` over with the bytes already there.
  // The file stays as it is, but its cached pages are dirty, and a write that
  // follows at once costs about half what a write to the clean pages a sync
  // leaves costs. Best effort: a failure only loses the gain.
  virtual void Touch(int64_t position, uint32_t count);
  // The size in bytes; `*size` is left alone on failure.
  virtual FileResult Size(int64_t* size) = 0;
  // Non-blocking exclusive lock of a byte region, held by this open file (an
  // open-file-description lock, so closing another descriptor of the same file
  // does not drop it). 33 when another open file holds any byte of it. A
  // length of 0 means from `offset` to the end, however far the file grows.
  virtual FileResult LockRegion(int64_t offset, int64_t length) = 0;
  // Lets the region go; on failure the lock is as it was.
  virtual FileResult UnlockRegion(int64_t offset, int64_t length) = 0;
  // The same as a shared lock, for a reader that changes nothing: other
  // shared holders are let in, an exclusive one is not. Where a file has no
  // shared lock, the exclusive one (the reader then merely waits its turn).
  virtual FileResult LockRegionShared(int64_t offset, int64_t length) {
    return LockRegion(offset, length);
  }
  // After LockRegion answered 33: sleeps until the other holder lets the
  // region go and takes it at that moment, or until `longest` has passed, or
  // until a break or hang-up is pending (UnraisedEndingPending), whichever
  // comes first. 0 when this file now holds the region, 33 when it does not,
  // kRegionWaitUnsupported (without waiting) from a file that cannot wait.
  virtual FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                                   const SignalFlags& signals) {
    (void)longest, (void)signals;
    return FileResult(kRegionWaitUnsupported, "lock", Path(),
                      "offset " + std::to_string(offset) + " length " + std::to_string(length));
  }
  // WaitForRegion for the shared lock; by default the exclusive wait.
  virtual FileResult WaitForRegionShared(int64_t offset, int64_t length,
                                         std::chrono::nanoseconds longest,
                                         const SignalFlags& signals) {
    return WaitForRegion(offset, length, longest, signals);
  }
  // Everything written so far is on the disk, not only in the cache, with what
  // it takes to read it back (the size of a file that grew); the file's times
  // may reach the disk later, since nothing reads them. A failure means some
  // of it may not be.
  virtual FileResult Sync() = 0;
  // Closes the file; it counts as closed (Handle() -1) even when this fails,
  // which only says that written data may be lost.
  virtual FileResult Close() = 0;
  // The DOS handle number (the descriptor on POSIX); -1 once closed.
  virtual int Handle() const = 0;
  // The name the file was opened by, as every result of it names it.
  virtual const std::string& Path() const = 0;
};

enum class CreateMode {
  kTruncate,      // DOS create: an existing file is emptied
  kKeepExisting,  // create when missing, never empty a file another node just wrote
  // Create only: kDosFileExists when anything is there, so that a file
  // another machine made at the same moment is opened, never taken for new
  // (on a network file system an O_CREAT open can fail at that moment).
  kNew,
};

// An append of at most this many bytes reaches a local file whole, never split
// by another process's append to the same file: the smallest PIPE_BUF POSIX
// allows, so it holds for a log that is a pipe too.
inline constexpr size_t kAtomicAppendLimit = 512;

struct FoundFile {
  int64_t size = 0;
};

// DOS attribute bits for FindFirst.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrDirectory = 0x10;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file read/write; `*file` is set only on
  // success. 2 or 3 when it is missing, 5 when something else is there.
  virtual FileResult OpenExisting(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens `path`, made when missing; `*file` is set only on success. A failed
  // create leaves an existing file as it was.
  virtual FileResult Create(const std::string& path, CreateMode mode,
                            std::unique_ptr<File>* file) = 0;
  // Finds `path` when it is an entry the attribute mask admits (regular files
  // always; directories only with kAttrDirectory). 2 or 3 when not found, with
  // the kind of entry as the reason when one of another kind is there;
  // `*found` is set only on success.
  virtual FileResult FindFirst(const std::string& path, uint8_t attribute_mask,
                               FoundFile* found) = 0;
  // Puts the file `from` in the place of `to` in one step: whoever opens `to`
  // meanwhile gets the old file or the new one, never a part of either. The
  // new file takes the old one's permissions (and owner, where allowed). On
  // failure both names are as they were.
  virtual FileResult Rename(const std::string& from, const std::string& to) = 0;
  // The same, but only when nothing is at `to` yet: kDosFileExists (and
  // `from` left in place) when something is.
  virtual FileResult RenameIfAbsent(const std::string& from, const std::string& to) = 0;
  // Removes the name; 2 or 3 when there is none (which callers that only
  // tidy up take as success), and the file stays on any other failure.
  virtual FileResult Remove(const std::string& path) = 0;
  // Adds `bytes` at the end of `path` (made when missing, with the permissions
  // the umask leaves of 0666, like any log) in one write, and closes the file
  // again. Opening for every append is what lets a log be rotated by renaming
  // it: the next append makes a fresh file under the name. Several processes
  // may append to one file at once; each append of at most kAtomicAppendLimit
  // bytes lands whole after the others, none lost or interleaved. Never blocks
  // on what stands at `path` (a pipe, a device: access denied). On failure
  // none of `bytes` is left in the file: kDosDiskFull when they did not fit.
  virtual FileResult AppendToFile(const std::string& path, std::string_view bytes) = 0;
  // The name of the file `path` stands for once links are followed (a
  // settings file the nodes share through links is replaced where it really
  // is, not by a private copy in place of the link); `path` itself when it
  // names nothing yet or is no link. Never fails.
  virtual std::string ResolveLinks(const std::string& path) = 0;
};

}  // namespace tolvar

namespace tolvar {

// Exactly `count` bytes at `position`. The file formats have no use for part
// of a record, so a transfer that moves fewer bytes is the runtime's disk read
// (100) or disk write (101) error; a failed seek answers its own code.
FileResult ReadExactlyAt(File& file, int64_t position, uint8_t* buffer, uint32_t count);
FileResult WriteExactlyAt(File& file, int64_t position, const uint8_t* buffer, uint32_t count);

// The same at the current position, for reads that walk through a file.
FileResult ReadExactly(File& file, uint8_t* buffer, uint32_t count);
FileResult WriteExactly(File& file, const uint8_t* buffer, uint32_t count);

}  // namespace tolvar
