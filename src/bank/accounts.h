// The account file TOLVAR.DAT: 52-byte records without header, one per caller
// who ever used the bank.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "bank/bank.h"
#include "host/host.h"

namespace tolvar {

// Records per read while scanning the file: about 1 MiB, a whole number of
// records, so a scan makes one system call per block and never splits one.
inline constexpr size_t kAccountReadBlockRecords = (1 << 20) / kAccountRecordSize;

void DecodeAccount(std::span<const uint8_t> bytes, AccountRecord& record);
void EncodeAccount(const AccountRecord& record, std::span<uint8_t> bytes);

void ClearAccount(AccountRecord& record);

// Sets bank.account and bank.AccountIndex to the caller's record (UserName of
// the host user record, compared cut to 25 characters), appending a new one
// when there is none; a missing file is created, never emptied. The search to
// the append runs under an exclusive lock of the whole file so that two nodes
// never take the same index: while another node holds it, 9-tick waits and up
// to 121 attempts, then RuntimeFault{33}. Every other failure to open, lock,
// read, position, write or close is a RuntimeFault naming TOLVAR.DAT.
void FindOrCreateAccount(Host& host, Bank& bank);

// Writes bank.account over record bank.AccountIndex (no lock: only the
// caller's own record changes). A missing file is a fault, not recreated.
void SaveCallerAccount(Bank& bank, Host& host);

// Calls `visit(index, record)` for each whole record in file order, reading the
// file in large blocks; stops early when `visit` returns false. Failures are
// runtime faults naming TOLVAR.DAT. For the statistics and the account list.
void ForEachAccount(Bank& bank, Host& host,
                    const std::function<bool(int32_t, const AccountRecord&)>& visit);

}  // namespace tolvar
