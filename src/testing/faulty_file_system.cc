#include "testing/faulty_file_system.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolvar::testing {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Passes every operation to the real file unless the file system has a fault
// queued for it. Keeps the path, since faults are chosen by path.
class FaultyFile : public File {
 public:
  FaultyFile(FaultyFileSystem& owner, std::string path, std::unique_ptr<File> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

  int Seek(int64_t position) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kSeek, path_, &code)) return code;
    return real_->Seek(position);
  }
  int Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kRead, path_, &code)) {
      *transferred = 0;
      return code;
    }
    return real_->Read(buffer, owner_.TakeTransferLimit(FileOperation::kRead, path_, count),
                       transferred);
  }
  int Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kWrite, path_, &code)) {
      *transferred = 0;
      return code;
    }
    return real_->Write(buffer, owner_.TakeTransferLimit(FileOperation::kWrite, path_, count),
                        transferred);
  }
  // A positioned transfer meets the faults of a seek and of the transfer, as
  // the two calls it stands for would.
  int ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    *transferred = 0;
    int code = 0;
    if (owner_.TakeFault(FileOperation::kSeek, path_, &code)) return code;
    if (owner_.TakeFault(FileOperation::kRead, path_, &code)) return code;
    return real_->ReadAt(position, buffer,
                         owner_.TakeTransferLimit(FileOperation::kRead, path_, count), transferred);
  }
  int WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
              uint32_t* transferred) override {
    *transferred = 0;
    int code = 0;
    if (owner_.TakeFault(FileOperation::kSeek, path_, &code)) return code;
    if (owner_.TakeFault(FileOperation::kWrite, path_, &code)) return code;
    return real_->WriteAt(position, buffer,
                          owner_.TakeTransferLimit(FileOperation::kWrite, path_, count),
                          transferred);
  }
  // No fault and no call counted: it changes nothing a test could see.
  void Touch(int64_t position, uint32_t count) override { real_->Touch(position, count); }
  int Size(int64_t* size) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kSize, path_, &code)) return code;
    return real_->Size(size);
  }
  int LockRegion(int64_t offset, int64_t length) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kLock, path_, &code)) return code;
    return real_->LockRegion(offset, length);
  }
  int UnlockRegion(int64_t offset, int64_t length) override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kUnlock, path_, &code)) return code;
    return real_->UnlockRegion(offset, length);
  }
  int WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                    const SignalFlags& signals) override {
    (void)offset, (void)length, (void)longest, (void)signals;
    int code = 0;
    if (owner_.TakeFault(FileOperation::kWaitForRegion, path_, &code)) return code;
    return kRegionWaitUnsupported;
  }
  int Sync() override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kSync, path_, &code)) return code;
    return real_->Sync();
  }
  // A faulted close leaves the real file open, as a failed DOS close would;
  // it is closed for good when this object goes.
  int Close() override {
    int code = 0;
    if (owner_.TakeFault(FileOperation::kClose, path_, &code)) return code;
    return real_->Close();
  }
  int Handle() const override { return real_->Handle(); }

 private:
  FaultyFileSystem& owner_;
  std::string path_;
  std::unique_ptr<File> real_;
};

}  // namespace

void FaultyFileSystem::Fail(FileOperation operation, const std::string& path_suffix,
                            std::deque<int> codes) {
  std::deque<int>& queue = faults_[{operation, path_suffix}];
  queue.insert(queue.end(), codes.begin(), codes.end());
}

void FaultyFileSystem::ShortTransfer(FileOperation operation, const std::string& path_suffix,
                                     std::deque<uint32_t> limits) {
  if (operation != FileOperation::kRead && operation != FileOperation::kWrite) {
    throw std::invalid_argument("only a read or a write can move fewer bytes");
  }
  std::deque<uint32_t>& queue = short_transfers_[{operation, path_suffix}];
  queue.insert(queue.end(), limits.begin(), limits.end());
}

int FaultyFileSystem::Calls(FileOperation operation, const std::string& path_suffix) const {
  int count = 0;
  for (const auto& [key, calls] : calls_) {
    if (key.first == operation && EndsWith(key.second, path_suffix)) count += calls;
  }
  return count;
}

void FaultyFileSystem::BeforeNext(FileOperation operation, const std::string& path_suffix,
                                  std::function<void()> action) {
  actions_[{operation, path_suffix}] = std::move(action);
}

bool FaultyFileSystem::TakeFault(FileOperation operation, const std::string& path, int* code) {
  ++calls_[{operation, path}];
  for (auto& [key, action] : actions_) {
    if (key.first != operation || !action || !EndsWith(path, key.second)) continue;
    std::function<void()> run = std::move(action);
    action = nullptr;
    run();
    break;
  }
  for (auto& [key, codes] : faults_) {
    if (key.first != operation || codes.empty() || !EndsWith(path, key.second)) continue;
    const int next = codes.front();
    codes.pop_front();
    if (next == 0) return false;
    *code = next;
    return true;
  }
  return false;
}

uint32_t FaultyFileSystem::TakeTransferLimit(FileOperation operation, const std::string& path,
                                             uint32_t count) {
  for (auto& [key, limits] : short_transfers_) {
    if (key.first != operation || limits.empty() || !EndsWith(path, key.second)) continue;
    const uint32_t limit = limits.front();
    limits.pop_front();
    return limit == kHalfTransfer ? count / 2 : std::min(count, limit);
  }
  return count;
}

int FaultyFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  int code = 0;
  if (TakeFault(FileOperation::kOpen, path, &code)) return code;
  std::unique_ptr<File> real;
  code = real_.OpenExisting(path, &real);
  if (code == 0) *file = std::make_unique<FaultyFile>(*this, path, std::move(real));
  return code;
}

int FaultyFileSystem::Create(const std::string& path, CreateMode mode,
                             std::unique_ptr<File>* file) {
  int code = 0;
  if (TakeFault(FileOperation::kCreate, path, &code)) return code;
  std::unique_ptr<File> real;
  code = real_.Create(path, mode, &real);
  if (code == 0) *file = std::make_unique<FaultyFile>(*this, path, std::move(real));
  return code;
}

int FaultyFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) {
  int code = 0;
  if (TakeFault(FileOperation::kFindFirst, path, &code)) return code;
  return real_.FindFirst(path, attribute_mask, found);
}

int FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  int code = 0;
  if (TakeFault(FileOperation::kRename, to, &code)) return code;
  return real_.Rename(from, to);
}

int FaultyFileSystem::RenameIfAbsent(const std::string& from, const std::string& to) {
  int code = 0;
  if (TakeFault(FileOperation::kRename, to, &code)) return code;
  return real_.RenameIfAbsent(from, to);
}

int FaultyFileSystem::Remove(const std::string& path) {
  int code = 0;
  if (TakeFault(FileOperation::kRemove, path, &code)) return code;
  return real_.Remove(path);
}

int FaultyFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  int code = 0;
  if (TakeFault(FileOperation::kAppend, path, &code)) return code;
  return real_.AppendToFile(path, bytes);
}

}  // namespace tolvar::testing
