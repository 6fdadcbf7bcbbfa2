#include "bank/bank_file.h"

#include <utility>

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

void BankFile::LockWhole(Host& host) {
  FileResult result;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    result = file_->LockRegion(0, 0);
    if (result.ok() || result == kDosInvalidFunction) return;
    if (result != kDosLockViolation) break;
    // In real time even when the host asks for no waits: the other node
    // holds the lock for a few writes, never for a key. The wait takes the
    // lock the moment that node lets go, so those writes are all it costs.
    if (WaitTicksAlwaysForRegion(host.platform, host.multitasker, {*file_, 0, 0}, kLockWaitTicks))
      return;
  }
  Check(result);
}

void BankFile::UnlockWhole() { Check(file_->UnlockRegion(0, 0)); }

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

void BankFile::Check(const FileResult& result) const {
  if (!result.ok()) throw RuntimeFault{result.code(), name_, result};
}

}  // namespace tolvar
