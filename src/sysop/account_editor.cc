#include "sysop/account_editor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "console/choice.h"
#include "console/number_field.h"
#include "console/text_field.h"
#include "console/text_output.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"
#include "platform/screen.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// The balance field stops short of 65535.
constexpr int32_t kHighestBalance = 65530;
constexpr uint8_t kBalanceFieldColumn = 10;  // right behind "Balance: "
// "Balance: " row, blank row, question row, then the cursor's row.
constexpr int kRowsBelowBalance = 3;
constexpr uint8_t kNameWidth = 25;

// TOLVAR.DAT open for one edit. Every failure is a runtime fault naming the
// file, as for every other operation on the bank's own files.
struct AccountFile {
  std::unique_ptr<File> file;
  std::string path;

  void Check(int code) const {
    if (code != kDosOk) throw RuntimeFault{code, path};
  }

  void Close() {
    const int code = file->Close();
    file.reset();
    Check(code);
  }
};

AccountFile OpenAccountFile(FileSystem& files, const std::string& path) {
  AccountFile account_file{nullptr, path};
  account_file.Check(files.OpenExisting(path, &account_file.file));
  return account_file;
}

struct FoundAccount {
  int32_t index = 0;
  AccountRecord record;
};

// The first record, in file order, whose name is exactly `name`. Only whole
// records count; a trailing partial record is no account.
std::optional<FoundAccount> FindAccount(AccountFile& account_file, std::string_view name) {
  int64_t size = 0;
  account_file.Check(account_file.file->Size(&size));
  const int64_t record_count = size / static_cast<int64_t>(kAccountRecordSize);
  account_file.Check(account_file.file->Seek(0));

  // One read per block of records, not per record; no bigger than the file.
  const int64_t block_records = std::min<int64_t>(kAccountReadBlockRecords, record_count);
  std::vector<uint8_t> block(static_cast<size_t>(block_records) * kAccountRecordSize);
  for (int64_t first = 0; first < record_count; first += block_records) {
    const int64_t in_block = std::min<int64_t>(block_records, record_count - first);
    const uint32_t wanted = static_cast<uint32_t>(in_block * kAccountRecordSize);
    uint32_t transferred = 0;
    account_file.Check(account_file.file->Read(block.data(), wanted, &transferred));
    // The file shrank under us (another node cannot do that, a damaged disk can).
    if (transferred != wanted) throw RuntimeFault{kDiskReadError, account_file.path};
    for (int64_t i = 0; i < in_block; ++i) {
      FoundAccount found;
      DecodeAccount(std::span<const uint8_t>(block).subspan(i * kAccountRecordSize, kAccountRecordSize),
                    found.record);
      if (found.record.Name == name) {
        found.index = static_cast<int32_t>(first + i);
        return found;
      }
    }
  }
  return std::nullopt;
}

void WriteAccount(AccountFile& account_file, const FoundAccount& found) {
  std::array<uint8_t, kAccountRecordSize> bytes{};
  EncodeAccount(found.record, bytes);
  account_file.Check(
      account_file.file->Seek(static_cast<int64_t>(found.index) * static_cast<int64_t>(kAccountRecordSize)));
  uint32_t transferred = 0;
  account_file.Check(account_file.file->Write(bytes.data(), kAccountRecordSize, &transferred));
  if (transferred != kAccountRecordSize) throw RuntimeFault{kDiskWriteError, account_file.path};
}

}  // namespace

void EditAccountBalance(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& live = bank.settings;

  // Written below the sysop menu, from where its command bar left the cursor.
  screen.WriteLine();
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("User to Edit: ");
  TextField name_field;
  name_field.Column = static_cast<uint8_t>(screen.WhereX());
  name_field.Row = static_cast<uint8_t>(screen.WhereY());
  name_field.FieldColour = live.Colour(InverseText);
  name_field.FieldBackground = live.Colour(InverseBackground);
  name_field.Width = kNameWidth;
  name_field.Initial = "";
  name_field.CaseMode = 2;
  const std::string name = EditTextField(console, name_field);

  AccountFile account_file = OpenAccountFile(host.platform.files, bank.AccountFilePath());
  std::optional<FoundAccount> found = FindAccount(account_file, name);

  if (!found) {
    // Closed before the pause: nothing holds the file while the sysop reads.
    account_file.Close();
    SetTextColour(console, live.Colour(ErrorMessages));
    screen.Write("User not found.  Use the View command for a list of users.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }

  SetTextColour(console, live.Colour(HeadingColour));
  screen.Write("Record Found.");
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("   User: ");
  SetTextColour(console, live.Colour(SpecialMessages));
  screen.Write(found->record.Name.view());
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("Balance: ");
  SetTextColour(console, live.Colour(AlternateColour));
  screen.WriteNumber(found->record.Balance);
  screen.WriteLine();
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("Adjust? ");

  if (AskYesNo(console)) {
    const std::string initial = std::to_string(found->record.Balance);
    NumberField balance_field;
    balance_field.Column = kBalanceFieldColumn;
    // Over the balance figure shown above, so the new value replaces it in place.
    balance_field.Row = static_cast<uint8_t>(screen.WhereY() - kRowsBelowBalance);
    balance_field.FieldColour = live.Colour(InverseText);
    balance_field.FieldBackground = live.Colour(InverseBackground);
    balance_field.Width = 5;
    balance_field.Low = 0;
    balance_field.High = kHighestBalance;
    balance_field.Initial = initial;
    balance_field.CheckRange = true;
    // 0..65530 from the field (Esc gives 0), so it fits the 16-bit balance.
    found->record.Balance = static_cast<uint16_t>(EditNumberField(console, balance_field));
    WriteAccount(account_file, *found);
  }
  account_file.Close();

  // The sysop may just have edited their own account: read the caller's
  // record again so the main screen shows what the file now holds.
  FindOrCreateAccount(host, bank);
}

}  // namespace tolvar
