// Account records for the benches that write a bank's TOLVAR.DAT before a
// run and check it afterwards, through the bank's own coding of a record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bank/accounts.h"

namespace tolvar::bench {

// One record's bytes: `name` with `balance`, every other field zero.
inline std::vector<uint8_t> EncodedAccount(const std::string& name, uint16_t balance) {
  AccountRecord record;
  record.Name.Assign(name);
  record.Balance = balance;
  std::vector<uint8_t> bytes(kAccountRecordSize);
  EncodeAccount(record, bytes);
  return bytes;
}

// The whole records of a file's bytes in file order; a part record after
// the last is left out, for the caller to count against the file's size.
inline std::vector<AccountRecord> DecodedAccounts(std::span<const uint8_t> bytes) {
  std::vector<AccountRecord> records(bytes.size() / kAccountRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    DecodeAccount(bytes.subspan(i * kAccountRecordSize, kAccountRecordSize), records[i]);
  return records;
}

}  // namespace tolvar::bench
