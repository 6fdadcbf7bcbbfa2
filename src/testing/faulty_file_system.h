// A FileSystem over real files (PosixFileSystem) that answers chosen calls
// with chosen DOS error codes, for what POSIX cannot produce on demand: a read
// that meets another node's lock, access denied on write, a failed open, a
// write that stops short on a full disk.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"
#include "platform/posix_file_system.h"

namespace tolvar::testing {

// The calls of the file system, then the calls of an open file.
enum class FileOperation {
  kOpen,
  kCreate,
  kAppend,
  kFindFirst,
  kRename,
  kRemove,
  kSeek,
  kRead,
  kWrite,
  kSize,
  kLock,
  kUnlock,
  // File::WaitForRegion: without a fault queued it answers
  // kRegionWaitUnsupported, so the caller waits by the (fake) clock.
  kWaitForRegion,
  kSync,
  kClose,
};

// A short transfer's limit that moves half of what was asked (rounded down).
inline constexpr uint32_t kHalfTransfer = UINT32_MAX;

// The real file system it passes calls on to, made before the forwarding
// base that refers to it.
struct RealFileSystem {
  PosixFileSystem real_files;
};

// The name a result gives the operation ("open", "write", ...).
std::string_view OperationName(FileOperation operation);

class FaultyFileSystem : private RealFileSystem, public ForwardingFileSystem {
 public:
  FaultyFileSystem() : ForwardingFileSystem(real_files) {}

  // The next calls of `operation` on a file whose path ends in `path_suffix`
  // answer the codes in order (0 lets the real call through), one per call;
  // once they are used up the real file system answers again. A faulted open
  // or create returns no file; a faulted read, write or append moves no bytes.
  // The File objects handed out refer back to this object and must not
  // outlive it.
  void Fail(FileOperation operation, const std::string& path_suffix, std::deque<int> codes);
  // The next reads or writes (`operation` is kRead or kWrite) of a file whose
  // path ends in `path_suffix` answer success but move at most the bytes in
  // `limits`, one limit per call (kHalfTransfer: half of the count asked). The
  // bytes that do move really move. A call Fail answers takes no limit.
  void ShortTransfer(FileOperation operation, const std::string& path_suffix,
                     std::deque<uint32_t> limits);
  // Runs `action` once, just before the next call of `operation` on a file
  // whose path ends in `path_suffix` (and before its fault, if one is
  // queued): another node's change at a chosen moment, say.
  void BeforeNext(FileOperation operation, const std::string& path_suffix,
                  std::function<void()> action);
  // Calls of `operation` on files ending in `path_suffix` that reached the
  // real file system or were answered with a fault.
  int Calls(FileOperation operation, const std::string& path_suffix) const;

  FileResult OpenExisting(const std::string& path, std::unique_ptr<File>* file) override;
  FileResult Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) override;
  FileResult FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) override;
  // Faults are looked up by the path being replaced (`to`) and the one removed.
  FileResult Rename(const std::string& from, const std::string& to) override;
  FileResult RenameIfAbsent(const std::string& from, const std::string& to) override;
  FileResult Remove(const std::string& path) override;
  FileResult AppendToFile(const std::string& path, std::string_view bytes) override;

  // For the wrapping File objects: the queued fault for this call, if any
  // (success lets the real call through).
  FileResult TakeFault(FileOperation operation, const std::string& path);
  // The count a read or write of `count` bytes may move; `count` unless a
  // short transfer is queued for it.
  uint32_t TakeTransferLimit(FileOperation operation, const std::string& path, uint32_t count);

 private:
  std::unique_ptr<File> Wrap(std::unique_ptr<File> file) override;

  std::map<std::pair<FileOperation, std::string>, std::deque<int>> faults_;
  std::map<std::pair<FileOperation, std::string>, std::deque<uint32_t>> short_transfers_;
  std::map<std::pair<FileOperation, std::string>, int> calls_;
  std::map<std::pair<FileOperation, std::string>, std::function<void()>> actions_;
};

}  // namespace tolvar::testing
