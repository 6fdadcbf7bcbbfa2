// Test support for the sysop screens: a whole platform, console, host and bank
// over a temporary directory, with a distinct colour for every role so that a
// cell's colour tells which role drew it, and account records written as raw
// bytes at their offsets (independently of the bank's own codec).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

// Slot 1 first; foregrounds all different, InverseBackground (slot 3) blue.
inline constexpr std::array<uint8_t, kColourSlotCount> kRoleColours = {7,  15, 1,  4, 5, 14,
                                                                       10, 11, 12, 9, 13};

inline constexpr std::string_view kPausePrompt = "Press ANY key to continue...";

// One 52-byte account record: name, balance, and every other byte (unused
// name bytes, counters, reserved) a pattern derived from `seed`, so that a
// rewrite that touches more than the balance shows.
inline std::vector<uint8_t> AccountBytes(std::string_view name, uint16_t balance, uint8_t seed) {
  std::vector<uint8_t> bytes(kAccountRecordSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  bytes[0] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) bytes[1 + i] = static_cast<uint8_t>(name[i]);
  bytes[26] = static_cast<uint8_t>(balance);
  bytes[27] = static_cast<uint8_t>(balance >> 8);
  return bytes;
}

// The caller's name in the host user record, where FindOrCreateAccount reads it.
inline void SetUserName(Host& host, std::string_view name) {
  auto& bytes = host.user_record.bytes;
  bytes[user_record_offsets::kUserName] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    bytes[user_record_offsets::kUserName + 1 + i] = static_cast<uint8_t>(name[i]);
  }
}

inline uint16_t BalanceAt(const std::vector<uint8_t>& file, size_t record) {
  const size_t at = record * kAccountRecordSize + 26;
  return static_cast<uint16_t>(file.at(at) | (file.at(at + 1) << 8));
}

// A fresh platform, console and host for one case of a table, sharing the
// fixture's bank directory; the caller on line is "THE SYSOP".
struct ScreenSession {
  ScreenSession() { SetUserName(host, "THE SYSOP"); }
  TestPlatform tp;
  Console console{tp.platform};
  Host host{tp.platform};
};

// Host files in `directory` and USER.SL2 open, as RunBank leaves them before
// any sysop screen runs (the statistics count the host's users).
inline void OpenHost(Host& host, const std::string& directory) {
  HostFixture fixture;
  fixture.users = {{"JOHN CALLER", 10, 60}, {"THE SYSOP", 255, 60}};
  fixture.caller_record_number = 2;
  fixture.Write(directory);
  SetConfigDir(host, directory);
  ASSERT_TRUE(OpenHostFiles(host));
  ASSERT_TRUE(OpenUserFile(host));
}

class SysopScreenTest : public ::testing::Test {
 protected:
  SysopScreenTest() {
    bank.directory = dir.path();
    bank.settings.MaxTime = 120;
    bank.settings.MaxOut = 60;
    bank.settings.MaxTotal = 240;
    bank.settings.Colours = kRoleColours;
    bank.settings_loaded = true;
    SetUserName(host, "THE SYSOP");
  }

  // Writes TOLVAR.DAT from whole records plus `tail` bytes of a partial one.
  std::vector<uint8_t> WriteAccounts(const std::vector<std::vector<uint8_t>>& records,
                                     size_t tail = 0) {
    std::vector<uint8_t> file;
    for (const auto& record : records) file.insert(file.end(), record.begin(), record.end());
    for (size_t i = 0; i < tail; ++i) file.push_back(static_cast<uint8_t>(0xA0 + i));
    WriteFileBytes(bank.AccountFilePath(), file);
    return file;
  }
  std::vector<uint8_t> AccountFile() const { return ReadFileBytes(bank.AccountFilePath()); }

  uint8_t Colour(ColourSlot slot) const { return kRoleColours[slot - 1]; }
  ScriptedKeyboard& keys() { return tp.keys; }
  std::string Row(int row) const { return tp.Row(row); }
  // Text of `length` cells of `row` from `column`.
  std::string Cells(int row, int column, int length) const {
    return tp.screen.RowText(row).substr(column - 1, length);
  }

  TempDir dir;
  TestPlatform tp;
  Console console{tp.platform};
  Host host{tp.platform};
  Bank bank;
};

}  // namespace tolvar::testing
