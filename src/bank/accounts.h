// The account file TOLVAR.DAT: 52-byte records without header, one per caller
// who ever used the bank. This is the only code that knows the record layout
// and how the file is walked, locked and rewritten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bank/bank.h"
#include "bank/bank_file.h"
#include "host/host.h"

namespace tolvar {

// Records per read while scanning the file. A scan starts with a small read,
// exactly the first screenful of the account list (its heading and 23 rows
// fill rows 1 to 24 before the first pause), and doubles each further
// read up to about 128 KiB: a short file or a scan that stops early costs no
// more than it needs, and a long one makes one system call per block into a
// buffer that stays in the processor's cache. Every read is a whole number of
// records, so no record is ever split.
inline constexpr size_t kAccountFirstReadRecords = 23;
inline constexpr size_t kAccountReadBlockRecords = (128 << 10) / kAccountRecordSize;
static_assert(kAccountFirstReadRecords <= kAccountReadBlockRecords);

void DecodeAccount(std::span<const uint8_t> bytes, AccountRecord& record);
void EncodeAccount(const AccountRecord& record, std::span<uint8_t> bytes);

void ClearAccount(AccountRecord& record);

// Sets bank.account and bank.AccountIndex to the caller's record (UserName of
// the host user record, compared cut to 25 characters), appending a new one
// when there is none; a missing file is created, never emptied. The search to
// the append runs under the file's exclusive lock so that two nodes never take
// the same index. Every failure to open, lock, read, position, write or close
// is a RuntimeFault naming TOLVAR.DAT.
void FindOrCreateAccount(Host& host, Bank& bank);

// Calls `visit(index, record)` for each whole record in file order, reading the
// file in blocks; stops early when `visit` returns false. Failures are
// runtime faults naming TOLVAR.DAT. For the account list.
void ForEachAccount(Host& host, Bank& bank,
                    const std::function<bool(int32_t, const AccountRecord&)>& visit);

// The sums of every whole record's fields, added the way the 32-bit fields
// are: wrapping, unchecked (Balance as a non-negative number).
struct AccountTotals {
  uint32_t balance = 0;
  uint32_t transactions = 0;
  uint32_t time_in = 0;
  uint32_t time_out = 0;
  int64_t accounts = 0;  // whole records in the file
};

// Sums the fields straight from the blocks read, decoding no record, so the
// statistics cost little more than reading the file. Failures are runtime
// faults naming TOLVAR.DAT; a missing file is one too.
AccountTotals SumAccounts(Host& host, const Bank& bank);

// The whole of TOLVAR.DAT as it is at one moment, trailing bytes too, for a
// reader that checks the file: read under a shared lock of the whole file
// held only for the read, so a transaction on another node waits at most
// that long and no record is seen half written. Nothing is written. A missing
// file is a fault.
std::vector<uint8_t> ReadAccountFileShared(Host& host, const Bank& bank);

// A record's name length byte as stored, which a damaged file may hold above
// the field's 25.
uint8_t StoredNameLength(std::span<const uint8_t> record);

struct FoundAccount {
  int32_t index = 0;
  AccountRecord record;
};

// The first record in file order whose Name is exactly `name` (same length,
// same bytes); none when no whole record has it. A missing file is a fault.
std::optional<FoundAccount> FindAccountByName(Host& host, const Bank& bank, std::string_view name);

// Every change to a record is made to the record as the file holds it at that
// moment, under the file's exclusive lock, and never while a key is awaited:
// another node (the same caller on line twice, or a sysop editing a balance)
// may have changed it since it was last read.

// Opens TOLVAR.DAT (a missing file is a fault) and takes its exclusive lock.
void OpenLockedAccountFile(Host& host, BankFile& file);
// Record `index` of an open file; one beyond the end is a read fault.
AccountRecord ReadAccountAt(BankFile& file, int32_t index);
void WriteAccountAt(BankFile& file, int32_t index, const AccountRecord& record);

// The caller's record of a locked file as it holds it now: record
// bank.AccountIndex while it holds the caller's name, else the caller's record
// found by name again, with bank.AccountIndex moved to it. A file without the
// caller's record is a read fault (100): a change written at the index would
// go into somebody else's account.
AccountRecord ReadCallerAccountAgain(Host& host, BankFile& file, Bank& bank);

// Readies the pages of record `index` for a write that must be quick (File::Touch).
void TouchAccountAt(BankFile& file, int32_t index);

// Writes bank.account over record bank.AccountIndex of the locked file.
void SaveCallerAccount(BankFile& file, const Bank& bank);

// Reads the caller's record into bank.account as the file holds it now, so a
// screen never shows a balance another node has changed since.
void ReloadCallerAccount(Host& host, Bank& bank);

// Sets only the Balance of record `index` as the file holds it now, and makes
// it durable; returns the record as it was before.
AccountRecord SetBalanceAt(Host& host, const Bank& bank, int32_t index, uint16_t balance);

}  // namespace tolvar
