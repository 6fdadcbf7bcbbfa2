#include "bank/bank_file.h"

#include <utility>

#include "host/shared_file.h"
#include "host/waits.h"
#include "platform/dos_error.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// The same patience as for the host's shared files.
constexpr int kLockAttempts = 121;
constexpr int16_t kLockWaitTicks = 9;

}  // namespace

BankFile::BankFile(std::string name, std::string path)
    : name_(std::move(name)), path_(path.empty() ? name_ : std::move(path)) {}

BankFile::~BankFile() {
  if (file_) file_->Close();  // already unwinding: the first fault is the one reported
}

bool BankFile::OpenExisting(FileSystem& files) {
  FileResult result = files.OpenExisting(path_, &file_);
  if (result == kDosFileNotFound) {
    file_.reset();
    missing_ = std::move(result);
    return false;
  }
  Check(result);
  return true;
}

void BankFile::OpenExistingOrFault(FileSystem& files) {
  if (!OpenExisting(files)) Check(missing_);
}

void BankFile::Create(FileSystem& files, CreateMode mode) {
  Check(files.Create(path_, mode, &file_));
}

bool BankFile::CreateNew(FileSystem& files) {
  FileResult result = files.Create(path_, CreateMode::kNew, &file_);
  if (result == kDosFileExists) {
    file_.reset();
    return false;
  }
  Check(result);
  return true;
}

void BankFile::LockWhole(Host& host) { Lock(host, /*shared=*/false); }

void BankFile::LockWholeShared(Host& host) { Lock(host, /*shared=*/true); }

void BankFile::Lock(Host& host, bool shared) {
  single_node_ = !host.MultinodeMode;
  lock_passed_over_ = false;
  FileResult result;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    result = shared ? file_->LockRegionShared(0, 0) : file_->LockRegion(0, 0);
    if (result.ok()) return;
    if (result == kDosInvalidFunction && single_node_) {
      lock_passed_over_ = true;
      return;
    }
    if (result != kDosLockViolation) break;
    // In real time even when the host asks for no waits: the other node
    // holds the lock for a few writes, never for a key. The wait takes the
    // lock the moment that node lets go, so those writes are all it costs.
    if (WaitTicksAlwaysForRegion(host.platform, host.multitasker, {*file_, 0, 0, shared},
                                 kLockWaitTicks))
      return;
  }
  // A change made unlocked here could land in the same moment as another
  // node's and lose one of them.
  if (host.MultinodeMode) StopOnFatalSharingError(host, result);
  Check(result);
}

void BankFile::UnlockWhole() {
  if (lock_passed_over_) return;
  const FileResult result = file_->UnlockRegion(0, 0);
  if (result == kDosInvalidFunction && single_node_) return;
  Check(result);
}

int64_t BankFile::Size() {
  int64_t size = 0;
  Check(file_->Size(&size));
  return size;
}

void BankFile::Seek(int64_t position) { Check(file_->Seek(position)); }

void BankFile::Read(uint8_t* buffer, uint32_t count) { Check(ReadExactly(*file_, buffer, count)); }

void BankFile::ReadAt(int64_t position, uint8_t* buffer, uint32_t count) {
  Check(ReadExactlyAt(*file_, position, buffer, count));
}

bool BankFile::ReadAtIfThere(int64_t position, uint8_t* buffer, uint32_t count) {
  const FileResult result = ReadExactlyAt(*file_, position, buffer, count);
  if (result == kDiskReadError) return false;
  Check(result);
  return true;
}

void BankFile::WriteAt(int64_t position, const uint8_t* buffer, uint32_t count) {
  Check(WriteExactlyAt(*file_, position, buffer, count));
}

void BankFile::Write(const uint8_t* buffer, uint32_t count) {
  Check(WriteExactly(*file_, buffer, count));
}

void BankFile::Touch(int64_t position, uint32_t count) { file_->Touch(position, count); }

void BankFile::Sync() { Check(file_->Sync()); }

void BankFile::Close() {
  std::unique_ptr<File> file = std::move(file_);
  Check(file->Close());
}

void BankFile::Fault(int code, std::string_view operation, std::string_view why) const {
  throw RuntimeFault{code, name_, FileResult(code, operation, path_, why)};
}

void BankFile::Check(const FileResult& result) const {
  if (!result.ok()) throw RuntimeFault{result.code(), name_, result};
}

}  // namespace tolvar
