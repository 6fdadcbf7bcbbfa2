#include "bank/settings.h"

#include <algorithm>
#include <string>

#include "bank/bank_file.h"
#include "bank/bank_log.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

constexpr size_t kMaxTimeAt = 0;
constexpr size_t kMaxOutAt = 2;
constexpr size_t kMaxTotalAt = 4;
constexpr size_t kColoursAt = 6;
static_assert(kColoursAt + kColourSlotCount == kBankSettingsSize);

// The limits a new settings file starts with.
constexpr uint16_t kDefaultMaxTime = 120;
constexpr uint16_t kDefaultMaxOut = 60;
constexpr uint16_t kDefaultMaxTotal = 120;

// The new settings are written to a file named after the settings file, the
// node and this before they replace it.
constexpr const char* kFreshSuffix = ".new";

// The settings file is never rewritten in place: the record goes to a file of
// this node's own and is then put in the place of the old one in one step. A
// full disk cannot leave an empty settings file behind, and another node
// starting a call meanwhile reads the old settings or the new, never a file
// emptied for rewriting. The name carries the node number, so two nodes
// saving at once never share the file being written. A settings file that
// is a link (nodes in directories of their own sharing one file) is replaced
// where it really is, so the link and the sharing stay.
// Returns false when `only_if_absent` and a settings file was there already
// (then nothing was changed).
// The file this node writes new settings to, beside the file they replace.
std::string FreshSettingsPath(Host& host, const std::string& target) {
  return target + "." + std::to_string(NodeNumber(host.config)) + kFreshSuffix;
}

bool PutSettingsFile(Host& host, const Bank& bank, const BankSettings& settings,
                     bool only_if_absent) {
  FileSystem& files = host.platform.files;
  const std::string path = bank.SettingsFilePath();  // the name reports use
  // A link to a shared file that no node has made yet names where it is to
  // be made: the file goes there, and the link starts working.
  const std::string target = files.ResolveLinks(path);
  const std::string fresh = FreshSettingsPath(host, target);
  // One left by a save that was cut short (the door killed between its write
  // and its rename) is this node's own and of no use: it goes first, so that
  // the new one is made afresh, not written into whatever that file is.
  files.Remove(fresh);
  try {
    BankFile file(path, fresh);
    // This node's own name, just removed: anything there now is another
    // program's, not a file to empty and write into.
    if (!file.CreateNew(files)) {
      file.Fault(kDosFileExists, "create", "another program's file stands at this node's name");
    }
    uint8_t bytes[kBankSettingsSize];
    EncodeSettings(settings, bytes);
    file.Write(bytes, kBankSettingsSize);
    // On the disk before it takes the old file's place: a crash right after
    // the rename must not leave an empty settings file.
    file.Sync();
    file.Close();
    if (!only_if_absent) {
      file.Check(files.Rename(fresh, target));
      return true;
    }
    FileResult renamed = files.RenameIfAbsent(fresh, target);
    if (renamed == kDosFileExists) {
      files.Remove(fresh);
      return false;
    }
    file.Check(renamed);
    return true;
  } catch (const RuntimeFault&) {
    files.Remove(fresh);  // best effort: the fault that matters is already known
    throw;
  }
}

}  // namespace

void DecodeSettings(std::span<const uint8_t> bytes, BankSettings& settings) {
  settings.MaxTime = DecodeU16(bytes, kMaxTimeAt);
  settings.MaxOut = DecodeU16(bytes, kMaxOutAt);
  settings.MaxTotal = DecodeU16(bytes, kMaxTotalAt);
  std::copy_n(bytes.begin() + kColoursAt, kColourSlotCount, settings.Colours.begin());
}

void EncodeSettings(const BankSettings& settings, std::span<uint8_t> bytes) {
  EncodeU16(bytes, kMaxTimeAt, settings.MaxTime);
  EncodeU16(bytes, kMaxOutAt, settings.MaxOut);
  EncodeU16(bytes, kMaxTotalAt, settings.MaxTotal);
  std::copy(settings.Colours.begin(), settings.Colours.end(), bytes.begin() + kColoursAt);
}

std::optional<BankSettings> ReadSettingsIfPresent(Host& host, const Bank& bank) {
  try {
    BankFile file(bank.SettingsFilePath());
    if (!file.OpenExisting(host.platform.files)) return std::nullopt;
    std::optional<BankSettings> settings;
    if (file.Size() >= static_cast<int64_t>(kBankSettingsSize)) {
      uint8_t bytes[kBankSettingsSize];
      file.Read(bytes, kBankSettingsSize);
      DecodeSettings(bytes, settings.emplace());
    }
    file.Close();
    return settings;
  } catch (const RuntimeFault&) {
    return std::nullopt;
  }
}

void LoadSettings(Host& host, Bank& bank) {
  // No save of this node's runs at the start of its call: a fresh file of its
  // own found now is what a save cut short left behind.
  host.platform.files.Remove(
      FreshSettingsPath(host, host.platform.files.ResolveLinks(bank.SettingsFilePath())));
  BankFile file(bank.SettingsFilePath());
  if (!file.OpenExisting(host.platform.files)) {
    BankSettings defaults;
    defaults.MaxTime = kDefaultMaxTime;
    defaults.MaxOut = kDefaultMaxOut;
    defaults.MaxTotal = kDefaultMaxTotal;
    for (int k = 1; k <= kColourSlotCount; ++k)
      defaults.Colours[k - 1] = ColourScheme(host.config, k);
    // Put in place whole, and only where there is still no file: another
    // node starting its call at this moment finds no file or a whole record,
    // never one created but not yet written, and a file another node put
    // there first (or a sysop saved meanwhile) is read, not replaced.
    if (PutSettingsFile(host, bank, defaults, /*only_if_absent=*/true)) {
      bank.settings = defaults;
      bank.settings_loaded = true;
      return;
    }
    file.OpenExistingOrFault(host.platform.files);
  }
  // Only the first 17 bytes count; a shorter file is a read fault and stays
  // as it is, so the operator's limits are never replaced behind their back.
  uint8_t bytes[kBankSettingsSize];
  file.Read(bytes, kBankSettingsSize);
  file.Close();
  DecodeSettings(bytes, bank.settings);
  bank.settings_loaded = true;
}

void SaveSettings(Host& host, Bank& bank, const BankSettings& settings) {
  // Copied first: `settings` may be bank.settings itself.
  const BankSettings saved = settings;
  bank.settings = saved;
  PutSettingsFile(host, bank, saved, /*only_if_absent=*/false);

  BankLogEntry entry;
  entry.event = BankEvent::kSettingsSave;
  entry.account = bank.account.Name.str();
  entry.balance_before = entry.balance_after = bank.account.Balance;
  entry.session_before = entry.session_after = SessionMinutesLeft(host.config);
  entry.today_before = entry.today_after = TimeLeftToday(host.user_record);
  entry.settings = saved;
  AppendBankLog(host, bank, entry);
}

}  // namespace tolvar
