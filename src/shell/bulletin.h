// The bank's usage statistics as a bulletin for the BBS to show every caller:
// the door's own statistics screen, drawn off line and written as an 80x24
// ANSI-BBS screen in code page 437 (or in plain ASCII). Nothing per caller.
#pragma once

#include <string>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "host/host.h"
#include "platform/platform.h"

namespace tolvar {

enum class BulletinForm { kAnsi, kAscii };

// The screen's bytes: ANSI-BBS colour codes and CP437 text, or ASCII alone;
// CR LF line ends, 24 rows. Drawn on a screen of its own; `platform` lends
// the rest, which the drawing never uses.
std::string BulletinText(Platform& platform, const BankSettings& settings,
                         const AccountTotals& totals, BulletinForm form);

// Sums TOLVAR.DAT as the statistics screen does, reads TOLVACON.FIG (a bank
// without one yet gets plain colours), then writes the
// bulletin to a file beside `path` and renames it into place, so a caller
// never sees half of one. False with `error` saying why when it could not.
bool WriteBulletin(Host& host, const Bank& bank, const std::string& path, BulletinForm form,
                   std::string& error);

}  // namespace tolvar
