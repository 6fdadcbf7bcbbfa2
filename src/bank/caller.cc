#include "bank/caller.h"

#include <cstdint>

#include "bank/accounts.h"
#include "bank/main_screen.h"
#include "bank/settings.h"
#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {

namespace {

// The access level that makes a caller a sysop: the whole 16-bit field.
constexpr uint16_t kSysopAccessLevel = 255;

}  // namespace

bool PrepareCaller(Host& host, Bank& bank, FileResult* why) {
  if (!OpenUserFile(host, why)) return false;
  ReadUserRecord(host, host.user_record, CallerRecordNumber(host.config));
  if (AccessLevel(host.user_record) == kSysopAccessLevel) bank.IsSysop = true;
  // The caller never has less time today than is left in this call; the
  // raised figure is shown and written back even without a transaction.
  const int16_t session = SessionMinutesLeft(host.config);
  if (TimeLeftToday(host.user_record) < session) SetTimeLeftToday(host.user_record, session);
  LoadSettings(host, bank);
  FindOrCreateAccount(host, bank);
  FillMainMenu(bank);
  return true;
}

void WriteBackCallTime(Host& host) {
  SaveHostConfig(host);
  WriteUserRecord(host, host.user_record, CallerRecordNumber(host.config));
}

}  // namespace tolvar
