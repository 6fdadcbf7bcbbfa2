// The commands a sysop runs from a shell in the bank's working directory:
// `--audit` of the books and `--bulletin` for the BBS. Plain text on standard
// output, errors on standard error; no caller screen, no raw mode, no
// closing box, no line in TOLVAR.LOG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bank/audit.h"
#include "host/host.h"
#include "platform/file_system.h"
#include "platform/machine.h"
#include "shell/bulletin.h"

namespace tolvar {

struct SysopCommand {
  enum class Kind { kAudit, kBulletin };
  Kind kind = Kind::kAudit;
  AuditRequest audit;
  bool quiet = false;
  std::string bulletin_path;
  BulletinForm form = BulletinForm::kAnsi;
  std::string error;  // the arguments are wrong: what to tell (exit 2)
};

// The command when the first argument is --audit, --bulletin or
// --bulletin-ascii and no directory of that name exists; nullopt otherwise
// (a session starts).
std::optional<SysopCommand> SysopCommandFrom(const std::vector<std::string>& arguments,
                                             FileSystem& files);

// What the command prints, on standard output and as the `tolvar:` lines
// for standard error, and its exit code: 0 books right (or bulletin
// written), 1 findings, 2 a file or the arguments could not be used.
struct SysopAnswer {
  std::string output;
  std::vector<std::string> errors;
  int exit_code = 0;
};

// Runs it over the bank in bank.directory.
SysopAnswer RunSysopCommand(const SysopCommand& command, Host& host, const Bank& bank);

// The same over the bank in the working directory, with a platform of its
// own that has no caller: prints the answer (errors as "tolvar: ..." lines
// on standard error) and returns the exit code.
int RunSysopCommandHere(const SysopCommand& command, FileSystem& files, Machine& machine);

}  // namespace tolvar
