#include "bank/accounts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/multitasker.h"
#include "host/user_file.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// Field offsets of an account record.
constexpr size_t kNameAt = 0;
constexpr size_t kBalanceAt = 26;
constexpr size_t kTransactionsAt = 28;
constexpr size_t kTimeInAt = 32;
constexpr size_t kTimeOutAt = 36;
constexpr size_t kReservedAt = 40;
static_assert(kReservedAt + 12 == kAccountRecordSize);

// The attempts and the pause between them while another node holds the file,
// the same as for the host's shared files.
constexpr int kLockAttempts = 121;
constexpr int16_t kLockWaitTicks = 9;

// The account file is opened, used and closed within one operation. Whatever
// unwinds out of the operation (a fault, a stop from a wait) still closes it,
// which also drops the lock the open file held.
class AccountFile {
 public:
  explicit AccountFile(std::string path) : path_(std::move(path)) {}
  ~AccountFile() {
    if (file_) file_->Close();  // already unwinding: the first fault is the one reported
  }
  AccountFile(const AccountFile&) = delete;
  AccountFile& operator=(const AccountFile&) = delete;

  // False only when the file does not exist; every other failure is a fault.
  bool OpenExisting(FileSystem& files) {
    int code = files.OpenExisting(path_, &file_);
    if (code == kDosFileNotFound) {
      file_.reset();
      return false;
    }
    Check(code);
    return true;
  }

  // Creates a missing file without emptying one another node created and
  // wrote a moment ago.
  void CreateKeepingExisting(FileSystem& files) {
    Check(files.Create(path_, CreateMode::kKeepExisting, &file_));
  }

  // Exclusive lock of the whole file and whatever it grows to, so that the
  // search and the append of one node never interleave with another's. Only
  // another node holding it is waited for. A file system that cannot lock at
  // all (some network mounts: the lock call answers 1) gets the search and
  // append without the lock, as a door that never locked this file would do,
  // rather than a minute of waiting and a fault on every call. Any other
  // failure is a fault: going on unlocked then could give two new callers the
  // same record.
  void LockWhole(Host& host) {
    int code = kDosOk;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      code = file_->LockRegion(0, 0);
      if (code == kDosOk || code == kDosInvalidFunction) return;
      if (code != kDosLockViolation) break;
      WaitTicksAlways(host.platform, host.multitasker, kLockWaitTicks);
    }
    Fault(code);
  }

  int64_t Size() {
    int64_t size = 0;
    Check(file_->Size(&size));
    return size;
  }

  void Seek(int64_t position) { Check(file_->Seek(position)); }

  // Exactly `count` bytes at the current position; fewer is a read fault.
  void ReadExactly(uint8_t* buffer, uint32_t count) {
    uint32_t transferred = 0;
    Check(file_->Read(buffer, count, &transferred));
    if (transferred != count) Fault(kDiskReadError);
  }

  void WriteExactly(const uint8_t* buffer, uint32_t count) {
    uint32_t transferred = 0;
    Check(file_->Write(buffer, count, &transferred));
    if (transferred != count) Fault(kDiskWriteError);
  }

  void Close() {
    std::unique_ptr<File> file = std::move(file_);
    Check(file->Close());
  }

  [[noreturn]] void Fault(int code) { throw RuntimeFault{code, path_}; }
  void Check(int code) {
    if (code != kDosOk) Fault(code);
  }

 private:
  std::string path_;
  std::unique_ptr<File> file_;
};

constexpr size_t kBlockRecords = kAccountReadBlockRecords;

// Reads records [0, count) in blocks and calls `visit(index, bytes)` for each
// in file order until it returns false. The file must be positioned at 0.
template <typename Visit>
void ScanRecords(AccountFile& file, int64_t count, Visit&& visit) {
  if (count <= 0) return;
  size_t block_records = static_cast<size_t>(std::min<int64_t>(count, kBlockRecords));
  std::vector<uint8_t> block(block_records * kAccountRecordSize);
  int64_t index = 0;
  while (index < count) {
    size_t records = static_cast<size_t>(std::min<int64_t>(count - index, block_records));
    file.ReadExactly(block.data(), static_cast<uint32_t>(records * kAccountRecordSize));
    for (size_t i = 0; i < records; ++i, ++index) {
      std::span<const uint8_t> bytes(block.data() + i * kAccountRecordSize, kAccountRecordSize);
      if (!visit(index, bytes)) return;
    }
  }
}

// The stored Name equals `name` (already cut to 25 characters), compared on
// the raw bytes so that the scan decodes nothing but the match.
bool NameMatches(std::span<const uint8_t> bytes, std::string_view name) {
  if (bytes[kNameAt] != name.size()) return false;
  return std::memcmp(bytes.data() + kNameAt + 1, name.data(), name.size()) == 0;
}

}  // namespace

void DecodeAccount(std::span<const uint8_t> bytes, AccountRecord& record) {
  record.Name.DecodeFrom(bytes, kNameAt);
  record.Balance = DecodeU16(bytes, kBalanceAt);
  record.Transactions = DecodeI32(bytes, kTransactionsAt);
  record.TimeIn = DecodeI32(bytes, kTimeInAt);
  record.TimeOut = DecodeI32(bytes, kTimeOutAt);
  std::copy_n(bytes.begin() + kReservedAt, record.Reserved.size(), record.Reserved.begin());
}

void EncodeAccount(const AccountRecord& record, std::span<uint8_t> bytes) {
  record.Name.EncodeTo(bytes, kNameAt);
  EncodeU16(bytes, kBalanceAt, record.Balance);
  EncodeI32(bytes, kTransactionsAt, record.Transactions);
  EncodeI32(bytes, kTimeInAt, record.TimeIn);
  EncodeI32(bytes, kTimeOutAt, record.TimeOut);
  std::copy(record.Reserved.begin(), record.Reserved.end(), bytes.begin() + kReservedAt);
}

void ClearAccount(AccountRecord& record) {
  record.Name.length = 0;  // the character bytes stay as they were
  record.Balance = 0;
  record.Transactions = 0;
  record.TimeIn = 0;
  record.TimeOut = 0;
  record.Reserved.fill(0);
}

void FindOrCreateAccount(Host& host, Bank& bank) {
  // A stored name holds at most 25 characters, so a longer caller name is
  // looked for as it was stored; compared whole, it would never be found and
  // every call would open a fresh, empty account.
  std::string user_name = UserName(host.user_record);
  std::string_view name = std::string_view(user_name).substr(0, bank.account.Name.kCapacity);

  AccountFile file(bank.AccountFilePath());
  if (!file.OpenExisting(host.platform.files)) file.CreateKeepingExisting(host.platform.files);
  // Held from the search to the append: another node appending at the same
  // moment would otherwise take the same record number.
  file.LockWhole(host);

  int64_t count = file.Size() / static_cast<int64_t>(kAccountRecordSize);
  int64_t found = -1;
  // The search reads every record into the caller record in turn; a new
  // record starts from the last one read (its name bytes past the length stay).
  file.Seek(0);
  ScanRecords(file, count, [&](int64_t index, std::span<const uint8_t> bytes) {
    if (NameMatches(bytes, name)) {
      found = index;
      DecodeAccount(bytes, bank.account);
      return false;
    }
    if (index == count - 1) DecodeAccount(bytes, bank.account);
    return true;
  });

  if (found < 0) {
    // Appended after the last whole record; a trailing partial record is
    // overwritten.
    found = count;
    ClearAccount(bank.account);
    bank.account.Name.Assign(name);
    uint8_t bytes[kAccountRecordSize];
    EncodeAccount(bank.account, bytes);
    file.Seek(count * static_cast<int64_t>(kAccountRecordSize));
    file.WriteExactly(bytes, kAccountRecordSize);
  }
  bank.AccountIndex = static_cast<int32_t>(found);
  file.Close();  // closing the open file drops its lock
}

void SaveCallerAccount(Bank& bank, Host& host) {
  // Only this caller's own record is rewritten, by position; no lock is
  // needed for that, and the in-memory record is the authority.
  AccountFile file(bank.AccountFilePath());
  if (!file.OpenExisting(host.platform.files)) file.Fault(kDosFileNotFound);
  uint8_t bytes[kAccountRecordSize];
  EncodeAccount(bank.account, bytes);
  file.Seek(static_cast<int64_t>(bank.AccountIndex) * static_cast<int64_t>(kAccountRecordSize));
  file.WriteExactly(bytes, kAccountRecordSize);
  file.Close();
}

void ForEachAccount(Bank& bank, Host& host,
                    const std::function<bool(int32_t, const AccountRecord&)>& visit) {
  AccountFile file(bank.AccountFilePath());
  if (!file.OpenExisting(host.platform.files)) file.Fault(kDosFileNotFound);
  int64_t count = file.Size() / static_cast<int64_t>(kAccountRecordSize);
  file.Seek(0);
  AccountRecord record;
  ScanRecords(file, count, [&](int64_t index, std::span<const uint8_t> bytes) {
    DecodeAccount(bytes, record);
    return visit(static_cast<int32_t>(index), record);
  });
  file.Close();
}

}  // namespace tolvar
