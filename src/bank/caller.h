// The caller's side of a run: what is prepared once the host files are open,
// and the call's time written back at the end.
#pragma once

#include "bank/bank.h"
#include "host/host.h"

namespace tolvar {

// Opens USER.SL2 (false when it cannot be), reads the caller's record, sets
// the sysop flag, raises the time left today to at least the call's time,
// loads the settings, finds or creates the caller's account and fills the
// main menu.
bool PrepareCaller(Host& host, Bank& bank, FileResult* why = nullptr);

// On Quit (and on a hang-up): CONFIG.SL2 then the caller's USER.SL2 record.
void WriteBackCallTime(Host& host);

}  // namespace tolvar
