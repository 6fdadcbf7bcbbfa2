#include "bank/accounts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host/user_file.h"
#include "platform/coding.h"
#include "platform/dos_error.h"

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

constexpr size_t kNameCapacity = decltype(AccountRecord::Name)::kCapacity;

// Rounds of open-or-make for a TOLVAR.DAT that another node makes meanwhile.
constexpr int kCreateAttempts = 3;

int64_t RecordPosition(int64_t index) { return index * static_cast<int64_t>(kAccountRecordSize); }

int64_t RecordCount(BankFile& file) {
  return file.Size() / static_cast<int64_t>(kAccountRecordSize);
}

// Reads records [0, count) in blocks and calls `visit(index, bytes)` for each
// in file order until it returns false. The file must be positioned at 0.
// The buffer is sized for the largest block the scan can reach but is not
// filled beforehand: only the pages a read actually writes are ever touched,
// so a scan that stops within its first small block costs a page, not 128 KiB.
template <typename Visit>
void ScanRecords(BankFile& file, int64_t count, Visit&& visit) {
  if (count <= 0) return;
  const size_t largest = static_cast<size_t>(std::min<int64_t>(count, kAccountReadBlockRecords));
  auto block = std::make_unique_for_overwrite<uint8_t[]>(largest * kAccountRecordSize);
  size_t block_records = std::min(largest, kAccountFirstReadRecords);
  int64_t index = 0;
  while (index < count) {
    const size_t records = static_cast<size_t>(std::min<int64_t>(count - index, block_records));
    file.Read(block.get(), static_cast<uint32_t>(records * kAccountRecordSize));
    for (size_t i = 0; i < records; ++i, ++index) {
      std::span<const uint8_t> bytes(block.get() + i * kAccountRecordSize, kAccountRecordSize);
      if (!visit(index, bytes)) return;
    }
    block_records = std::min(largest, block_records * 2);
  }
}

// The stored Name equals `name` (already cut to 25 characters), compared on
// the raw bytes so that the scan decodes nothing but the match.
bool NameMatches(std::span<const uint8_t> bytes, std::string_view name) {
  if (name.size() > kNameCapacity || bytes[kNameAt] != name.size()) return false;
  return std::memcmp(bytes.data() + kNameAt + 1, name.data(), name.size()) == 0;
}

// The caller's name as FindOrCreateAccount stored it: UserName cut to the
// 25 characters a record holds.
std::string CallerAccountName(const Host& host) {
  std::string name = UserName(host.user_record);
  name.resize(std::min(name.size(), kNameCapacity));
  return name;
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

  BankFile file(bank.AccountFilePath());
  // Made only where there is nothing: a file another node made this very
  // moment is opened as it is, never emptied or taken for a fresh one.
  for (int attempt = 1; !file.OpenExisting(host.platform.files); ++attempt) {
    if (file.CreateNew(host.platform.files)) break;
    // Made and gone again between the two calls, more than once: not a race.
    if (attempt == kCreateAttempts) {
      file.Fault(kDosFileExists, "create", "made and removed again at every attempt");
    }
  }
  // Held from the search to the append: another node appending at the same
  // moment would otherwise take the same record number.
  file.LockWhole(host);

  const int64_t count = RecordCount(file);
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
    file.WriteAt(RecordPosition(count), bytes, kAccountRecordSize);
  }
  bank.AccountIndex = static_cast<int32_t>(found);
  file.Close();  // closing the open file drops its lock
}

void ForEachAccount(Host& host, Bank& bank,
                    const std::function<bool(int32_t, const AccountRecord&)>& visit) {
  BankFile file(bank.AccountFilePath());
  file.OpenExistingOrFault(host.platform.files);
  const int64_t count = RecordCount(file);
  file.Seek(0);
  AccountRecord record;
  ScanRecords(file, count, [&](int64_t index, std::span<const uint8_t> bytes) {
    DecodeAccount(bytes, record);
    return visit(static_cast<int32_t>(index), record);
  });
  file.Close();
}

AccountTotals SumAccounts(Host& host, const Bank& bank) {
  BankFile file(bank.AccountFilePath());
  file.OpenExistingOrFault(host.platform.files);
  const int64_t count = RecordCount(file);
  file.Seek(0);
  AccountTotals totals;
  ScanRecords(file, count, [&totals](int64_t, std::span<const uint8_t> bytes) {
    totals.balance += DecodeU16(bytes, kBalanceAt);
    totals.transactions += DecodeU32(bytes, kTransactionsAt);
    totals.time_in += DecodeU32(bytes, kTimeInAt);
    totals.time_out += DecodeU32(bytes, kTimeOutAt);
    return true;
  });
  totals.accounts = count;
  file.Close();
  return totals;
}

std::vector<uint8_t> ReadAccountFileShared(Host& host, const Bank& bank) {
  BankFile file(bank.AccountFilePath());
  file.OpenExistingOrFault(host.platform.files);
  file.LockWholeShared(host);
  const int64_t size = file.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.Seek(0);
  constexpr size_t kBlock = kAccountReadBlockRecords * kAccountRecordSize;
  for (size_t done = 0; done < bytes.size(); done += kBlock) {
    const size_t count = std::min(kBlock, bytes.size() - done);
    file.Read(bytes.data() + done, static_cast<uint32_t>(count));
  }
  file.Close();  // lets the lock go
  return bytes;
}

uint8_t StoredNameLength(std::span<const uint8_t> record) { return record[kNameAt]; }

namespace {

// The first record under `name`, read from the start of an open file.
std::optional<FoundAccount> ScanForName(BankFile& file, std::string_view name) {
  const int64_t count = RecordCount(file);
  file.Seek(0);
  std::optional<FoundAccount> found;
  ScanRecords(file, count, [&](int64_t index, std::span<const uint8_t> bytes) {
    if (!NameMatches(bytes, name)) return true;
    found.emplace();
    found->index = static_cast<int32_t>(index);
    DecodeAccount(bytes, found->record);
    return false;
  });
  return found;
}

}  // namespace

std::optional<FoundAccount> FindAccountByName(Host& host, const Bank& bank, std::string_view name) {
  BankFile file(bank.AccountFilePath());
  file.OpenExistingOrFault(host.platform.files);
  std::optional<FoundAccount> found = ScanForName(file, name);
  file.Close();
  return found;
}

void OpenLockedAccountFile(Host& host, BankFile& file) {
  file.OpenExistingOrFault(host.platform.files);
  file.LockWhole(host);
}

AccountRecord ReadAccountAt(BankFile& file, int32_t index) {
  uint8_t bytes[kAccountRecordSize];
  file.ReadAt(RecordPosition(index), bytes, kAccountRecordSize);
  AccountRecord record;
  DecodeAccount(bytes, record);
  return record;
}

void WriteAccountAt(BankFile& file, int32_t index, const AccountRecord& record) {
  uint8_t bytes[kAccountRecordSize];
  EncodeAccount(record, bytes);
  file.WriteAt(RecordPosition(index), bytes, kAccountRecordSize);
}

AccountRecord ReadCallerAccountAgain(Host& host, BankFile& file, Bank& bank) {
  const std::string name = CallerAccountName(host);
  // One read where the record is in its place, as it is but for the race
  // below: the size is asked only when it is not.
  uint8_t bytes[kAccountRecordSize];
  if (bank.AccountIndex >= 0 &&
      file.ReadAtIfThere(RecordPosition(bank.AccountIndex), bytes, kAccountRecordSize) &&
      NameMatches(bytes, name)) {
    AccountRecord record;
    DecodeAccount(bytes, record);
    return record;
  }
  // Another account in the caller's place: on a shared file system whose
  // clients cache, two nodes may both have appended into the same record
  // number. Wherever the caller's record is now, it is the one to change.
  const std::optional<FoundAccount> found = ScanForName(file, name);
  if (!found) {
    file.Fault(kDiskReadError, "find", "the caller's account \"" + name + "\" is not in the file");
  }
  bank.AccountIndex = found->index;
  return found->record;
}

void TouchAccountAt(BankFile& file, int32_t index) {
  file.Touch(RecordPosition(index), kAccountRecordSize);
}

void SaveCallerAccount(BankFile& file, const Bank& bank) {
  WriteAccountAt(file, bank.AccountIndex, bank.account);
}

void ReloadCallerAccount(Host& host, Bank& bank) {
  BankFile file(bank.AccountFilePath());
  // Locked for the read, so a record another node is rewriting this very
  // moment is never seen half old, half new.
  OpenLockedAccountFile(host, file);
  bank.account = ReadCallerAccountAgain(host, file, bank);
  file.Close();
}

AccountRecord SetBalanceAt(Host& host, const Bank& bank, int32_t index, uint16_t balance) {
  BankFile file(bank.AccountFilePath());
  OpenLockedAccountFile(host, file);
  const AccountRecord before = ReadAccountAt(file, index);
  AccountRecord after = before;
  after.Balance = balance;
  WriteAccountAt(file, index, after);
  file.Sync();
  file.Close();
  return before;
}

}  // namespace tolvar
