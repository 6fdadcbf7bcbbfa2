// The line that tells the sysop why the door ended, whenever it ended other
// than by Quit or a hang-up (the end at the idle limit, which the sysop asked
// for, is told too): in the bank's log, and on standard error when that is
// not the caller's line. The caller's screen and the exit code are
// never changed by it.
#pragma once

#include <string>
#include <string_view>

#include "bank/bank_log.h"
#include "platform/dos_services.h"
#include "shell/door.h"

namespace tolvar {

// What the line says of the run beside its ending (ending.h), from the door:
// looks at the file system to tell a mistyped directory from a file given in
// its place.
EndingSetting GatherEndingSetting(Door& door);

// The line itself is FormatEndingLogLine (bank/bank_log.h).

// Writes the line for this ending to the bank's log and to door.tell_sysop;
// nothing after Quit or a hang-up. Never throws.
void ReportEnding(Door& door);

}  // namespace tolvar
