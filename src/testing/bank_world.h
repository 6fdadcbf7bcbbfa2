// Helpers shared by the bank's tests (and the statistics tests): a host and a
// bank over a TestPlatform and a temporary directory, and builders for
// account files written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "host/waits.h"
#include "platform/coding.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

// Writes UserName into a user record as the host stores it.
inline void SetUserName(HostUserRecord& record, std::string_view name) {
  record.bytes[user_record_offsets::kUserName] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    record.bytes[user_record_offsets::kUserName + 1 + i] = static_cast<uint8_t>(name[i]);
  }
}

inline void SetAccessLevel(HostUserRecord& record, uint16_t level) {
  EncodeU16(record.bytes, user_record_offsets::kAccessLevel, level);
}

// An account as a test wants it: every field distinct, Reserved patterned.
inline AccountRecord MakeAccount(std::string_view name, uint16_t balance = 0,
                                 int32_t transactions = 0, int32_t time_in = 0,
                                 int32_t time_out = 0) {
  AccountRecord record;
  record.Name.Assign(name);
  record.Balance = balance;
  record.Transactions = transactions;
  record.TimeIn = time_in;
  record.TimeOut = time_out;
  for (size_t i = 0; i < record.Reserved.size(); ++i) {
    record.Reserved[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return record;
}

inline std::vector<uint8_t> EncodeAll(const std::vector<AccountRecord>& records) {
  std::vector<uint8_t> bytes(records.size() * kAccountRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeAccount(records[i],
                  std::span<uint8_t>(bytes).subspan(i * kAccountRecordSize, kAccountRecordSize));
  }
  return bytes;
}

inline AccountRecord DecodeAt(const std::vector<uint8_t>& bytes, size_t index) {
  AccountRecord record;
  DecodeAccount(
      std::span<const uint8_t>(bytes).subspan(index * kAccountRecordSize, kAccountRecordSize),
      record);
  return record;
}

inline bool SameAccount(const AccountRecord& a, const AccountRecord& b) {
  return a.Name.view() == b.Name.view() && a.Balance == b.Balance &&
         a.Transactions == b.Transactions && a.TimeIn == b.TimeIn && a.TimeOut == b.TimeOut &&
         a.Reserved == b.Reserved;
}

// Record counts where a scan of the account file can go wrong: none, one, and
// one either side of every count at which a read of the scan ends, up to
// `largest`. The reads take kAccountFirstReadRecords records first, then
// twice the read before, up to kAccountReadBlockRecords each.
inline std::vector<int> CountsAroundReadBlocks(int largest) {
  std::vector<int> counts = {0, 1};
  int end = 0;
  for (size_t read = kAccountFirstReadRecords; end + static_cast<int>(read) < largest;
       read = std::min(read * 2, kAccountReadBlockRecords)) {
    end += static_cast<int>(read);
    for (int count : {end - 1, end, end + 1}) {
      if (count > counts.back()) counts.push_back(count);
    }
  }
  return counts;
}

// The lines of the bank's log, without their line ends; none when there is no log.
inline std::vector<std::string> LogLines(const Bank& bank) {
  if (!FileExists(bank.LogFilePath())) return {};
  const std::vector<uint8_t> bytes = ReadFileBytes(bank.LogFilePath());
  std::vector<std::string> lines;
  std::string line;
  for (const uint8_t byte : bytes) {
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  if (!line.empty()) lines.push_back(line);  // a last line without its end
  return lines;
}

// The line tells `fields` (everything after the time stamp and the node).
inline ::testing::AssertionResult LogLineTells(const std::string& line, std::string_view fields) {
  const size_t at = line.find(" caller=");
  if (at != std::string::npos && line.substr(at + 1) == fields)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the log line is\n  " << line << "\nnot ...\n  " << fields;
}

// One test's world: the platform, the console, the host state in memory and a
// bank whose files live in a fresh directory. Waits do not pause (a wait
// method above 2), so retries run at once.
struct BankWorld {
  TestPlatform tp;
  Console console{tp.platform};
  Host host{tp.platform};
  Bank bank;
  TempDir dir;

  BankWorld() {
    bank.directory = dir.path();
    host.multitasker.WaitMethod = 3;
  }

  std::string AccountPath() const { return bank.AccountFilePath(); }
  std::string SettingsPath() const { return bank.SettingsFilePath(); }
  std::vector<uint8_t> AccountBytes() const { return ReadFileBytes(AccountPath()); }
};

// A host directory (which is also the bank's) with one caller on line, the
// host files opened as the bank's run finds them.
struct OnLineCaller : BankWorld {
  explicit OnLineCaller(const FixtureUser& user, int16_t session_minutes = 45,
                        bool write_user_file = true) {
    fixture.users = {user};
    fixture.session_minutes_left = session_minutes;
    fixture.write_user_file = write_user_file;
    fixture.Write(dir.path());
    SetConfigDir(host, dir.path());
    opened = OpenHostFiles(host);
  }
  // Settings with slot k in colour k, so every cell tells which role drew it.
  void WriteSettings() {
    std::vector<uint8_t> bytes = {120, 0, 60, 0, 120, 0};
    for (int k = 1; k <= 11; ++k) bytes.push_back(static_cast<uint8_t>(k));
    WriteFileBytes(SettingsPath(), bytes);
  }
  HostFixture fixture;
  bool opened = false;
};

}  // namespace tolvar::testing
