// Arguments after the directory of CONFIG.SL2. The door has only ever used
// the first; a host set-up that passes more (a node number, a drop file)
// keeps working, but the sysop is told that the rest went unread.
#pragma once

#include <string>
#include <vector>

#include "shell/door.h"

namespace tolvar {

// The warning for `arguments` (without the program name), "" when there is
// at most one: "ignored the argument after the directory of CONFIG.SL2: x".
std::string ExtraArgumentsWarning(const std::vector<std::string>& arguments);

// Writes the warning, if any, to the bank's log as an event=warning line
// and to door.tell_sysop as "tolvar: warning: ...". Changes nothing else and
// never throws: a log that cannot be written loses the line.
void WarnOfExtraArguments(Door& door);

}  // namespace tolvar
