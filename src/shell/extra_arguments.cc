#include "shell/extra_arguments.h"

#include <exception>

#include "bank/bank_log.h"
#include "platform/file_system.h"

namespace tolvar {

std::string ExtraArgumentsWarning(const std::vector<std::string>& arguments) {
  if (arguments.size() <= 1) return "";
  const size_t extra = arguments.size() - 1;
  std::string text = extra == 1 ? std::string("ignored the argument")
                                : "ignored " + std::to_string(extra) + " arguments";
  text += " after the directory of CONFIG.SL2:";
  for (size_t i = 1; i < arguments.size(); ++i) text += " " + arguments[i];
  return text;
}

void WarnOfExtraArguments(Door& door) {
  try {
    const std::string warning = ExtraArgumentsWarning(door.arguments);
    if (warning.empty()) return;
    DosDate date;
    DosTime time;
    ReadLogStamp(door.platform.machine, date, time);
    // Before the host's files are read: node 0, nobody on line yet.
    std::string line = LogLineStart(date, time, 0, "");
    line += " event=warning message=";
    AppendQuotedText(line, warning, kAtomicAppendLimit - 1 - line.size());
    line += '\n';
    door.platform.files.AppendToFile(door.bank.LogFilePath(), line);
    if (door.tell_sysop) door.tell_sysop("tolvar: warning: " + warning);
  } catch (const std::exception&) {
    // No memory for the line: the run goes on without it.
  }
}

}  // namespace tolvar
