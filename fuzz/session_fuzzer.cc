// A whole call of the door, in-process on the test platform, driven by an
// arbitrary key stream. The input's first 13 bytes set up the call (who is on
// line, the minutes, the balance, the limits, where the account is); the rest
// are the keys, and when they run out the caller hangs up.
//
// Checked at every key read (no transaction completes without one) and
// again on the files after the run:
// - the run ends with exit code 0, and nothing crashes or trips a sanitizer;
// - each change of the call is either nothing, one transaction, or (sysop
//   only) a balance edit: a transaction moves 1 to 255 minutes between the
//   balance and both the call and today's time, counts one transaction and
//   adds the amount to TimeIn or TimeOut, within the limits of the settings
//   as they stood: a deposit leaves at least 5 minutes in the call and the
//   balance at most MaxTime, a withdrawal takes at most the balance and
//   MaxOut and lifts today's time to at most MaxTotal;
// - so for a caller Balance + SessionMinutesLeft and Balance + TimeLeftToday
//   (after the daily floor) never change, and TimeIn - TimeOut moves with
//   Balance;
// - the host's files change only in the call time, and to what the door
//   holds; TOLVAR.DAT changes only in the caller's record (a sysop's edits
//   change other records only in Balance), and holds what the door holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "bank/settings.h"
#include "fuzz/fuzz_support.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::fuzz {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A call in-process under the sanitizers takes a few milliseconds (about 300
// calls a second here); the cap keeps each input that quick while leaving
// room for several transactions and sysop edits.
constexpr size_t kMaxKeys = 512;
constexpr size_t kSetupBytes = 13;

constexpr size_t kUserHeader = 12;
constexpr size_t kUserRecordSize = 256;
constexpr size_t kBalanceAt = 26;

// The call as the input sets it up.
struct Setup {
  bool sysop = false;        // the sysop (record 2) is on line, else JOHN CALLER (record 1)
  bool has_account = false;  // the one on line has an account already
  size_t account_at = 0;     // its place among the other accounts
  size_t node_count = 1;
  int16_t session = 0;  // SessionMinutesLeft
  int16_t today = 0;    // TimeLeftToday
  uint16_t balance = 0;
  BankSettings settings;
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
  uint16_t Word() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  std::span<const uint8_t> Rest() const {
    return next_ < size_ ? std::span<const uint8_t>(data_ + next_, size_ - next_)
                         : std::span<const uint8_t>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

Setup ReadSetup(Bytes& in) {
  Setup s;
  const uint8_t flags = in.Byte();
  s.sysop = flags & 1;
  s.has_account = flags & 2;
  s.node_count = (flags & 4) ? 2 : 1;
  s.account_at = (flags >> 3) & 3;
  s.session = static_cast<int16_t>(in.Word());
  s.today = static_cast<int16_t>(in.Word());
  s.balance = in.Word();
  s.settings.MaxTime = in.Word();
  s.settings.MaxOut = in.Word();
  s.settings.MaxTotal = in.Word();
  s.settings.Colours = {7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 14};
  return s;
}

AccountRecord Account(const std::string& name, uint16_t balance, int32_t transactions, int32_t in,
                      int32_t out) {
  AccountRecord record;
  record.Name.Assign(name);
  record.Balance = balance;
  record.Transactions = transactions;
  record.TimeIn = in;
  record.TimeOut = out;
  for (size_t i = 0; i < record.Reserved.size(); ++i)
    record.Reserved[i] = static_cast<uint8_t>(0xA0 + i);
  return record;
}

std::vector<uint8_t> Encode(const AccountRecord& record) {
  std::vector<uint8_t> bytes(kAccountRecordSize);
  EncodeAccount(record, bytes);
  return bytes;
}

// The call time and the account as they stand, and the limits in force.
struct CallState {
  int32_t session = 0;
  int32_t today = 0;
  AccountRecord account;
  BankSettings settings;
};

CallState Capture(const Door& door) {
  return CallState{SessionMinutesLeft(door.host.config), TimeLeftToday(door.host.user_record),
                   door.bank.account, door.bank.settings};
}

bool SameSettings(const BankSettings& a, const BankSettings& b) {
  return a.MaxTime == b.MaxTime && a.MaxOut == b.MaxOut && a.MaxTotal == b.MaxTotal &&
         a.Colours == b.Colours;
}

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

void CheckStep(const CallState& before, const CallState& after, bool sysop) {
  const AccountRecord& a = before.account;
  const AccountRecord& b = after.account;
  TOLVAR_FUZZ_CHECK(a.Name.str() == b.Name.str(), "the account's name stays");
  TOLVAR_FUZZ_CHECK(a.Reserved == b.Reserved, "the reserved bytes stay");
  if (!sysop)
    TOLVAR_FUZZ_CHECK(SameSettings(before.settings, after.settings), "a caller changes no setting");

  const int32_t balance_change = int32_t{b.Balance} - int32_t{a.Balance};
  const int32_t session_change = after.session - before.session;
  const int32_t today_change = after.today - before.today;
  const bool counters_same =
      a.Transactions == b.Transactions && a.TimeIn == b.TimeIn && a.TimeOut == b.TimeOut;
  if (session_change == 0 && today_change == 0 && counters_same) {
    // Nothing happened, or the sysop set their own balance in the editor.
    TOLVAR_FUZZ_CHECK(balance_change == 0 || sysop, "only a sysop's edit moves a balance alone");
    return;
  }
  // One transaction of m minutes.
  TOLVAR_FUZZ_CHECK(session_change == today_change, "the call and today's time move together");
  TOLVAR_FUZZ_CHECK(balance_change == -session_change, "Balance + SessionMinutesLeft stays");
  TOLVAR_FUZZ_CHECK(U(b.Transactions) == U(a.Transactions) + 1, "one transaction counted");
  const BankSettings& limits = before.settings;
  if (balance_change > 0) {
    const int32_t m = balance_change;
    TOLVAR_FUZZ_CHECK(m <= 255, "at most 255 minutes per deposit");
    TOLVAR_FUZZ_CHECK(before.session - m >= 5, "a deposit leaves 5 minutes in the call");
    TOLVAR_FUZZ_CHECK(b.Balance <= limits.MaxTime, "a deposit keeps the balance within MaxTime");
    TOLVAR_FUZZ_CHECK(U(b.TimeIn) == U(a.TimeIn) + U(m) && b.TimeOut == a.TimeOut,
                      "a deposit adds to TimeIn");
  } else {
    const int32_t m = -balance_change;
    TOLVAR_FUZZ_CHECK(m >= 1 && m <= 255, "1 to 255 minutes per withdrawal");
    TOLVAR_FUZZ_CHECK(m <= a.Balance, "a withdrawal takes at most the balance");
    TOLVAR_FUZZ_CHECK(m <= limits.MaxOut, "a withdrawal takes at most MaxOut");
    TOLVAR_FUZZ_CHECK(after.today <= int32_t{limits.MaxTotal},
                      "a withdrawal keeps today's time within MaxTotal");
    TOLVAR_FUZZ_CHECK(U(b.TimeOut) == U(a.TimeOut) + U(m) && b.TimeIn == a.TimeIn,
                      "a withdrawal adds to TimeOut");
  }
}

// Reads keys from the input and, before each read, checks the call against
// how it stood at the previous read.
class CheckingKeyboard : public Keyboard {
 public:
  CheckingKeyboard(std::span<const uint8_t> keys, const Setup& setup)
      : keys_(keys), setup_(setup) {}
  void Watch(const Door& door) { door_ = &door; }

  KeyRead ReadByte() override {
    Check();
    if (next_ >= keys_.size()) return KeyRead{KeyEvent::kHangUp, 0};
    return KeyRead{KeyEvent::kByte, keys_[next_++]};
  }

  void Check() {
    if (door_ == nullptr || !door_->caller_prepared) return;
    const CallState now = Capture(*door_);
    if (!first_) {
      // The daily floor: today's time is raised to the call's, nothing else moves.
      const int32_t floor = std::max<int32_t>(setup_.today, setup_.session);
      TOLVAR_FUZZ_CHECK(now.session == setup_.session, "the call starts with the host's minutes");
      TOLVAR_FUZZ_CHECK(now.today == floor, "today's time starts at the daily floor");
      TOLVAR_FUZZ_CHECK(now.account.Balance == (setup_.has_account ? setup_.balance : 0),
                        "the account starts as stored");
      first_ = now;
    } else {
      CheckStep(*last_, now, setup_.sysop);
    }
    last_ = now;
  }

  const std::optional<CallState>& first() const { return first_; }

 private:
  std::span<const uint8_t> keys_;
  size_t next_ = 0;
  Setup setup_;
  const Door* door_ = nullptr;
  std::optional<CallState> first_;
  std::optional<CallState> last_;
};

uint16_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

// `actual` equals `expected` but for the 2 bytes at `at`, which hold `value`.
bool SameButWord(const std::vector<uint8_t>& actual, std::vector<uint8_t> expected, size_t at,
                 uint16_t value) {
  if (actual.size() != expected.size() || at + 2 > expected.size()) return false;
  expected[at] = static_cast<uint8_t>(value);
  expected[at + 1] = static_cast<uint8_t>(value >> 8);
  return actual == expected;
}

}  // namespace
}  // namespace tolvar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvar;
  using namespace tolvar::fuzz;
  if (size > kSetupBytes + kMaxKeys) return 0;
  Bytes in(data, size);
  const Setup setup = ReadSetup(in);
  const std::span<const uint8_t> keys = in.Rest();

  ResetScratchDir();
  const std::string work = ScratchDir();
  const std::string bbs = work + "bbs/";
  testing::HostFixture host;
  host.node_count = static_cast<int16_t>(setup.node_count);
  host.timing_method = 3;  // retries without pauses: the fake clock does not run
  host.session_minutes_left = setup.session;
  host.caller_record_number = setup.sysop ? 2 : 1;
  host.users = {{"JOHN CALLER", 10, setup.sysop ? int16_t{90} : setup.today},
                {"SYSOP", 255, setup.sysop ? setup.today : int16_t{120}}};
  host.Write(bbs);

  // The other accounts, then the one on line among them when it has one.
  const std::string own_name = setup.sysop ? "SYSOP" : "JOHN CALLER";
  std::vector<AccountRecord> accounts = {
      Account("ANNA", 50, 4, 90, 40),
      Account("john caller", 7, 1, 7, 0),  // not the caller: case counts
      Account(setup.sysop ? "JOHN CALLER" : "SYSOP", 40, 2, 60, 20),
      Account("ZED", 65535, 0x7FFFFFF0, 0x7FFFFFF0, 0)};
  if (setup.has_account) {
    accounts.insert(accounts.begin() + static_cast<std::ptrdiff_t>(setup.account_at),
                    Account(own_name, setup.balance, 0x7FFFFFFE, 0x7FFFFFF0, 12));
  }
  std::vector<uint8_t> account_file;
  for (const AccountRecord& record : accounts) {
    const std::vector<uint8_t> bytes = Encode(record);
    account_file.insert(account_file.end(), bytes.begin(), bytes.end());
  }
  WriteFileBytes(work + kAccountFileName, account_file);
  std::vector<uint8_t> settings_file(kBankSettingsSize);
  EncodeSettings(setup.settings, settings_file);
  WriteFileBytes(work + kSettingsFileName, settings_file);
  const std::vector<uint8_t> config_before = ReadFileBytes(bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users_before = ReadFileBytes(bbs + "USER.SL2");
  const std::vector<uint8_t> nodes_before = ReadFileBytes(bbs + "NODES.SL2");

  testing::TestPlatform tp;
  CheckingKeyboard keyboard(keys, setup);
  Platform platform{tp.screen, keyboard, tp.files, tp.machine, tp.signals};
  Door door(platform);
  door.bank.directory = work;
  door.arguments = {bbs};
  keyboard.Watch(door);
  const int code = RunProgram(door);
  keyboard.Check();  // whatever the last key read was followed by

  TOLVAR_FUZZ_CHECK(code == 0, "a call on sound files ends with exit code 0");
  TOLVAR_FUZZ_CHECK(door.caller_prepared && keyboard.first().has_value(),
                    "the caller reached the main screen");
  const CallState start = *keyboard.first();
  const CallState end = Capture(door);
  const size_t caller_user_at = kUserHeader + (setup.sysop ? 1 : 0) * kUserRecordSize;

  // The host's files: the call time and nothing else, as the door holds it.
  TOLVAR_FUZZ_CHECK(
      SameButWord(ReadFileBytes(bbs + "CONFIG.SL2"), config_before,
                  host_config_offsets::kSessionMinutesLeft, static_cast<uint16_t>(end.session)),
      "CONFIG.SL2 changes only in SessionMinutesLeft");
  TOLVAR_FUZZ_CHECK(SameButWord(ReadFileBytes(bbs + "USER.SL2"), users_before,
                                caller_user_at + user_record_offsets::kTimeLeftToday,
                                static_cast<uint16_t>(end.today)),
                    "USER.SL2 changes only in the caller's TimeLeftToday");
  // NODES.SL2 holds records 0 to NodeCount: missing ones are added as zeros.
  std::vector<uint8_t> nodes_expected = nodes_before;
  nodes_expected.resize(std::max(nodes_expected.size(), (setup.node_count + 1) * kNodeRecordSize),
                        0);
  TOLVAR_FUZZ_CHECK(ReadFileBytes(bbs + "NODES.SL2") == nodes_expected,
                    "NODES.SL2 is only extended");

  // TOLVAR.DAT: the caller's record as the door holds it; the others as they
  // were (a sysop may have set their balances).
  const std::vector<uint8_t> account_file_after = ReadFileBytes(work + kAccountFileName);
  const size_t records_before = accounts.size();
  const size_t own_index = setup.has_account ? setup.account_at : records_before;
  TOLVAR_FUZZ_CHECK(door.bank.AccountIndex == static_cast<int32_t>(own_index),
                    "the caller's own record");
  TOLVAR_FUZZ_CHECK(account_file_after.size() ==
                        (records_before + (setup.has_account ? 0 : 1)) * kAccountRecordSize,
                    "TOLVAR.DAT grows only by a new caller's record");
  for (size_t i = 0; i * kAccountRecordSize < account_file_after.size(); ++i) {
    const std::vector<uint8_t> now(
        account_file_after.begin() + static_cast<std::ptrdiff_t>(i * kAccountRecordSize),
        account_file_after.begin() + static_cast<std::ptrdiff_t>((i + 1) * kAccountRecordSize));
    if (i == own_index) {
      TOLVAR_FUZZ_CHECK(now == Encode(door.bank.account),
                        "the caller's record holds what the door holds");
      continue;
    }
    const std::vector<uint8_t> was = Encode(accounts[i]);
    if (setup.sysop) {
      TOLVAR_FUZZ_CHECK(SameButWord(now, was, kBalanceAt, Word(now, kBalanceAt)),
                        "a sysop changes other records only in Balance");
    } else {
      TOLVAR_FUZZ_CHECK(now == was, "a caller changes no other record");
    }
  }

  if (!setup.sysop) {
    const int32_t balance_change = int32_t{end.account.Balance} - int32_t{start.account.Balance};
    TOLVAR_FUZZ_CHECK(end.session + end.account.Balance == start.session + start.account.Balance,
                      "Balance + SessionMinutesLeft over the call");
    TOLVAR_FUZZ_CHECK(end.today + end.account.Balance == start.today + start.account.Balance,
                      "Balance + TimeLeftToday over the call");
    TOLVAR_FUZZ_CHECK(
        static_cast<int32_t>(U(end.account.TimeIn) - U(start.account.TimeIn) -
                             (U(end.account.TimeOut) - U(start.account.TimeOut))) == balance_change,
        "TimeIn - TimeOut moves with Balance");
  }
  return 0;
}
