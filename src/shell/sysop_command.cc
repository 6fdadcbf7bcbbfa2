/*
 * Turns the words of a command line into a SysopCommand, runs it over a bank and gives back text
 * and an exit code. Wrong arguments still make a command, with the complaint in its error field,
 * and RunSysopCommand answers that complaint before it touches the bank. RunSysopCommandHere wraps
 * that call in a platform without a caller and prints the answer.
 */
#include "shell/sysop_command.h"

#include <string_view>

#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "shell/audit_report.h"
#include "shell/command_line.h"

namespace tolvar {
namespace {

constexpr std::string_view kSinceOption = "--since=";

// YYYY-MM-DD, a real month and day.
std::optional<LogStamp> ParseDate(std::string_view text) {
  LogStamp stamp;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // The length test above must come first, since it keeps these indexes in range. With digits
  // alone let through, part() never meets a sign or a space.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const auto part = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  stamp.year = part(0, 4);
  stamp.month = part(5, 2);
  stamp.day = part(8, 2);
  if (stamp.month < 1 || stamp.month > 12 || stamp.day < 1 || stamp.day > 31) return std::nullopt;
  return stamp;
}

// Starts at 1 because argument 0 is --audit itself, and stops at the first error, so the complaint
// names the first bad argument. Of several --since options the last one counts.
void ReadAuditArguments(const std::vector<std::string>& arguments, SysopCommand& command) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--quiet") {
      command.quiet = true;
    } else if (argument.starts_with(kSinceOption)) {
      command.audit.since = ParseDate(std::string_view(argument).substr(kSinceOption.size()));
      if (!command.audit.since) command.error = "--since wants a date as YYYY-MM-DD: " + argument;
    } else if (argument.starts_with("--")) {
      // Must follow the kSinceOption test, which a wider "--" test would swallow. A bare "--since"
      // without "=" ends here too.
      command.error = "--audit knows --since=YYYY-MM-DD and --quiet, not " + argument;
    } else {
      command.audit.older_logs.push_back(argument);
    }
    if (!command.error.empty()) return;
  }
}

}  // namespace

std::optional<SysopCommand> SysopCommandFrom(const std::vector<std::string>& arguments,
                                             FileSystem& files) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments[0];
  if (first != "--audit" && first != "--bulletin" && first != "--bulletin-ascii")
    return std::nullopt;
  if (NamesDirectory(files, first)) return std::nullopt;
  SysopCommand command;
  if (first == "--audit") {
    ReadAuditArguments(arguments, command);
    return command;
  }
  command.kind = SysopCommand::Kind::kBulletin;
  command.form = first == "--bulletin" ? BulletinForm::kAnsi : BulletinForm::kAscii;
  // Still returns a command, not nullopt: a mistyped bulletin call must end in exit code 2 and not
  // start a session.
  if (arguments.size() != 2 || arguments[1].empty()) {
    command.error = first + " wants one argument, the file to write";
  } else {
    command.bulletin_path = arguments[1];
  }
  return command;
}

SysopAnswer RunSysopCommand(const SysopCommand& command, Host& host, const Bank& bank) {
  SysopAnswer answer;
  if (!command.error.empty()) {
    answer.errors.push_back(command.error);
    answer.exit_code = 2;
    return answer;
  }
  if (command.kind == SysopCommand::Kind::kBulletin) {
    std::string error;
    if (!WriteBulletin(host, bank, command.bulletin_path, command.form, error)) {
      answer.errors.push_back(error);
      answer.exit_code = 2;
    }
    return answer;
  }
  try {
    const AuditResult result = RunAudit(host, bank, command.audit);
    // The quiet flag changes the text alone; the exit code comes from the findings either way. If
    // RunAudit throws, output is still empty and just the error is told.
    answer.output = command.quiet ? FormatAuditFindings(result) : FormatAuditReport(result);
    answer.exit_code = result.findings.empty() ? 0 : 1;
  } catch (const AuditReadError& error) {
    answer.errors.push_back(error.file + ": " + error.why);
    answer.exit_code = 2;
  }
  return answer;
}

int RunSysopCommandHere(const SysopCommand& command, FileSystem& files, Machine& machine) {
  // No caller: a key is never asked for, and a screen is never shown.
  struct NoKeyboard : Keyboard {
    // Answers a hang-up at once, so a read that did happen could not block.
    KeyRead ReadByte() override { return {KeyEvent::kHangUp, 0}; }
  } keyboard;
  Screen screen;
  SignalFlags signals;
  Platform platform{screen, keyboard, files, machine, signals};
  Host host(platform);
  const Bank bank;
  const SysopAnswer answer = RunSysopCommand(command, host, bank);
  WriteStandardOutput(answer.output);
  for (const std::string& error : answer.errors) WriteStandardErrorLine("tolvar: " + error);
  return answer.exit_code;
}

}  // namespace tolvar
