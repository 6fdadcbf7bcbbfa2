/*
 * Makes chosen file operations fail, come up short or trigger a test's action, and forwards the
 * rest to a real file system. A test queues faults, transfer limits and actions under an operation
 * and a path suffix; each call on the file system or on a FaultyFile passes through TakeFault,
 * which counts it, runs a waiting action and hands out at most one queued fault. A fault ends the
 * call before the real operation starts. Reads and writes that meet no fault then ask
 * TakeTransferLimit how many bytes to request. The queues live in the file system, so files whose
 * paths match the same suffix draw from the same queue.
 */
#include "testing/faulty_file_system.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolvar::testing {
namespace {

// The size test must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw. Plain characters are matched, not path parts, so "USER.SL2" also matches
// "bbs/OLDUSER.SL2", and an empty suffix matches every path.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Passes every operation to the real file unless the file system has a fault
// queued for it; faults are chosen by the file's path.
class FaultyFile : public ForwardingFile {
 public:
  FaultyFile(FaultyFileSystem& owner, std::unique_ptr<File> real)
      : ForwardingFile(std::move(real)), owner_(owner) {}

  FileResult Seek(int64_t position) override {
    FileResult fault = owner_.TakeFault(FileOperation::kSeek, Path());
    return fault.ok() ? inner().Seek(position) : fault;
  }
  FileResult Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    FileResult fault = owner_.TakeFault(FileOperation::kRead, Path());
    if (!fault.ok()) return fault;
    // The limit is taken after the fault check, so a faulted read leaves the queued limits for a
    // later one. The real file is asked for the reduced count and so reads no further than that.
    return inner().Read(buffer, owner_.TakeTransferLimit(FileOperation::kRead, Path(), count),
                        transferred);
  }
  FileResult Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    FileResult fault = owner_.TakeFault(FileOperation::kWrite, Path());
    if (!fault.ok()) return fault;
    return inner().Write(buffer, owner_.TakeTransferLimit(FileOperation::kWrite, Path(), count),
                         transferred);
  }
  // A positioned transfer meets the faults of a seek and of the transfer, as
  // the two calls it stands for would.
  FileResult ReadAt(int64_t position, uint8_t* buffer, uint32_t count,
                    uint32_t* transferred) override {
    *transferred = 0;
    // The first fault found ends the call. When the seek faults, the read is neither counted nor
    // taken from its queue; with no fault, one positioned read adds one to both counts.
    FileResult fault = owner_.TakeFault(FileOperation::kSeek, Path());
    if (fault.ok()) fault = owner_.TakeFault(FileOperation::kRead, Path());
    if (!fault.ok()) return fault;
    return inner().ReadAt(position, buffer,
                          owner_.TakeTransferLimit(FileOperation::kRead, Path(), count),
                          transferred);
  }
  FileResult WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                     uint32_t* transferred) override {
    *transferred = 0;
    FileResult fault = owner_.TakeFault(FileOperation::kSeek, Path());
    if (fault.ok()) fault = owner_.TakeFault(FileOperation::kWrite, Path());
    if (!fault.ok()) return fault;
    // With a limit of 50 and a count of 128, the first 50 bytes reach the real file and the other
    // 78 do not, which leaves a partly written record behind.
    return inner().WriteAt(position, buffer,
                           owner_.TakeTransferLimit(FileOperation::kWrite, Path(), count),
                           transferred);
  }
  FileResult Size(int64_t* size) override {
    FileResult fault = owner_.TakeFault(FileOperation::kSize, Path());
    return fault.ok() ? inner().Size(size) : fault;
  }
  FileResult LockRegion(int64_t offset, int64_t length) override {
    FileResult fault = owner_.TakeFault(FileOperation::kLock, Path());
    // Set anew on every attempt, so that WaitForRegion judges by the latest one and a lock that
    // reached the real file clears an earlier fault.
    lock_faulted_ = !fault.ok();
    return fault.ok() ? inner().LockRegion(offset, length) : fault;
  }
  FileResult UnlockRegion(int64_t offset, int64_t length) override {
    // On a fault the real file is not asked to unlock, so a region locked through it stays locked.
    FileResult fault = owner_.TakeFault(FileOperation::kUnlock, Path());
    return fault.ok() ? inner().UnlockRegion(offset, length) : fault;
  }
  // A lock refused by a fault stands for another node's lock that the test
  // means to last the whole wait: waited out by the clock, as a file that
  // cannot wait does, and tried again, which meets the next fault. A lock
  // really held elsewhere is waited for in the kernel, as in production.
  FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                           const SignalFlags& signals) override {
    FileResult fault = owner_.TakeFault(FileOperation::kWaitForRegion, Path());
    if (!fault.ok()) return fault;
    // Tested after the wait's own faults, so a queued kWaitForRegion code wins. Waiting on the
    // real file here would be wrong, as nobody need hold the region there.
    if (lock_faulted_) {
      return FileResult(kRegionWaitUnsupported, "lock", Path(), "a fault stands for the holder");
    }
    return inner().WaitForRegion(offset, length, longest, signals);
  }
  FileResult Sync() override {
    FileResult fault = owner_.TakeFault(FileOperation::kSync, Path());
    return fault.ok() ? inner().Sync() : fault;
  }
  // A faulted close leaves the real file open, as a failed DOS close would;
  // it is closed for good when this object goes.
  FileResult Close() override {
    FileResult fault = owner_.TakeFault(FileOperation::kClose, Path());
    return fault.ok() ? inner().Close() : fault;
  }

 private:
  // Held by reference: the file system must outlive the files it wrapped.
  FaultyFileSystem& owner_;
  bool lock_faulted_ = false;  // the last LockRegion was answered by a fault
};

}  // namespace

void FaultyFileSystem::Fail(FileOperation operation, const std::string& path_suffix,
                            std::deque<int> codes) {
  // Codes join the end of the queue, so repeated calls add up. With {5, 5} queued for a read, the
  // first two matching reads fail with 5 and the third goes through.
  std::deque<int>& queue = faults_[{operation, path_suffix}];
  queue.insert(queue.end(), codes.begin(), codes.end());
}

void FaultyFileSystem::ShortTransfer(FileOperation operation, const std::string& path_suffix,
                                     std::deque<uint32_t> limits) {
  // TakeTransferLimit is asked for these two operations alone; a limit queued for another would
  // sit unused, so it is refused at once.
  if (operation != FileOperation::kRead && operation != FileOperation::kWrite) {
    throw std::invalid_argument("only a read or a write can move fewer bytes");
  }
  std::deque<uint32_t>& queue = short_transfers_[{operation, path_suffix}];
  queue.insert(queue.end(), limits.begin(), limits.end());
}

int FaultyFileSystem::Calls(FileOperation operation, const std::string& path_suffix) const {
  int count = 0;
  // Counts are kept by full path, so the matching ones are added up. Faulted calls are included,
  // since TakeFault counts before it looks for a fault.
  for (const auto& [key, calls] : calls_) {
    if (key.first == operation && EndsWith(key.second, path_suffix)) count += calls;
  }
  return count;
}

void FaultyFileSystem::BeforeNext(FileOperation operation, const std::string& path_suffix,
                                  std::function<void()> action) {
  // Replaces an action still waiting under the same key, unlike faults and limits, which queue up.
  actions_[{operation, path_suffix}] = std::move(action);
}

std::string_view OperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpen: return "open";
    case FileOperation::kCreate: return "create";
    case FileOperation::kAppend: return "append";
    case FileOperation::kFindFirst: return "find";
    case FileOperation::kRename: return "rename";
    case FileOperation::kRemove: return "remove";
    case FileOperation::kSeek: return "seek";
    case FileOperation::kRead: return "read";
    case FileOperation::kWrite: return "write";
    case FileOperation::kSize: return "size";
    case FileOperation::kWaitForRegion: return "lock wait";
    case FileOperation::kLock: return "lock";
    case FileOperation::kUnlock: return "unlock";
    case FileOperation::kSync: return "sync";
    case FileOperation::kClose: return "close";
  }
  // Reached only by a value outside the enumerators.
  return "call";
}

FileResult FaultyFileSystem::TakeFault(FileOperation operation, const std::string& path) {
  ++calls_[{operation, path}];
  for (auto& [key, action] : actions_) {
    if (key.first != operation || !action || !EndsWith(path, key.second)) continue;
    // The action is moved out and its slot cleared before it runs, so file calls it makes through
    // this file system do not start it again, and it may set a new action under the same key.
    std::function<void()> run = std::move(action);
    action = nullptr;
    run();
    break;
  }
  // Looked up after the action has run, so a fault the action queues can already meet this call.
  for (auto& [key, codes] : faults_) {
    if (key.first != operation || codes.empty() || !EndsWith(path, key.second)) continue;
    const int next = codes.front();
    codes.pop_front();
    return FileResult(next, OperationName(operation), path);
  }
  return FileResult();
}

uint32_t FaultyFileSystem::TakeTransferLimit(FileOperation operation, const std::string& path,
                                             uint32_t count) {
  for (auto& [key, limits] : short_transfers_) {
    if (key.first != operation || limits.empty() || !EndsWith(path, key.second)) continue;
    const uint32_t limit = limits.front();
    limits.pop_front();
    // Half rounds down, so 7 bytes become 3. Another limit caps the count but cannot raise it: 50
    // against 20 leaves 20.
    return limit == kHalfTransfer ? count / 2 : std::min(count, limit);
  }
  return count;
}

std::unique_ptr<File> FaultyFileSystem::Wrap(std::unique_ptr<File> file) {
  return std::make_unique<FaultyFile>(*this, std::move(file));
}

FileResult FaultyFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  FileResult fault = TakeFault(FileOperation::kOpen, path);
  return fault.ok() ? ForwardingFileSystem::OpenExisting(path, file) : fault;
}

FileResult FaultyFileSystem::Create(const std::string& path, CreateMode mode,
                                    std::unique_ptr<File>* file) {
  // A fault returns before the real create, so a file already at the path keeps its contents.
  FileResult fault = TakeFault(FileOperation::kCreate, path);
  return fault.ok() ? ForwardingFileSystem::Create(path, mode, file) : fault;
}

FileResult FaultyFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask,
                                       FoundFile* found) {
  FileResult fault = TakeFault(FileOperation::kFindFirst, path);
  return fault.ok() ? ForwardingFileSystem::FindFirst(path, attribute_mask, found) : fault;
}

FileResult FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Faults and counts go by the new name, not the old one. RenameIfAbsent does the same and shares
  // this queue.
  FileResult fault = TakeFault(FileOperation::kRename, to);
  return fault.ok() ? ForwardingFileSystem::Rename(from, to) : fault;
}

FileResult FaultyFileSystem::RenameIfAbsent(const std::string& from, const std::string& to) {
  FileResult fault = TakeFault(FileOperation::kRename, to);
  return fault.ok() ? ForwardingFileSystem::RenameIfAbsent(from, to) : fault;
}

FileResult FaultyFileSystem::Remove(const std::string& path) {
  FileResult fault = TakeFault(FileOperation::kRemove, path);
  return fault.ok() ? ForwardingFileSystem::Remove(path) : fault;
}

FileResult FaultyFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  FileResult fault = TakeFault(FileOperation::kAppend, path);
  return fault.ok() ? ForwardingFileSystem::AppendToFile(path, bytes) : fault;
}

}  // namespace tolvar::testing
