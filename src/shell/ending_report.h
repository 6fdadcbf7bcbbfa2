// The line that tells the sysop why the door ended, whenever it ended other
// than by Quit or a hang-up: in the bank's log, and on standard error when
// that is not the caller's line. The caller's screen and the exit code are
// never changed by it.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "shell/door.h"

namespace tolvar {

// What the line says of the run beside its ending (ending.h), from the door:
// looks at the file system to tell a mistyped directory from a file given in
// its place.
EndingSetting GatherEndingSetting(Door& door);

// One log line, in the bank's log format:
//   2026-12-22T11:40:05 node=1 caller="JOHN CALLER" event=ending exit=2 cause="..."
// node is 0 and caller "" when the host's files were not read. The cause is
// quoted and escaped as names are, and cut so that the line stays one
// atomic append.
std::string FormatEndingLogLine(const DosDate& date, const DosTime& time, int node,
                                std::string_view caller, int exit_code, std::string_view cause);

// Writes the line for this ending to the bank's log and to door.tell_sysop;
// nothing after Quit or a hang-up. Never throws.
void ReportEnding(Door& door);

}  // namespace tolvar
