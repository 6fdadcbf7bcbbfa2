// The three ways the program unwinds to main(). They are exceptions so that a
// stop requested deep inside a widget or a retry loop reaches the shutdown
// chain without every caller checking a flag; main() catches each of them.
#pragma once

#include <string>
#include <utility>

#include "platform/file_result.h"

namespace tolvar {

// The exit codes of an orderly stop; a runtime fault ends with its own
// number instead, and a run that ends normally with kOk.
enum class ExitCode : int {
  kOk = 0,
  kWrongConfiguration = 1,  // CONFIG.SL2 of another size or an old version
  kSharedFileFailure = 2,   // a shared file's read, write or lock failed for good
  kNoArgument = 100,        // no directory of CONFIG.SL2 on the command line
  kCtrlBreak = 255,         // Ctrl-Break (SIGINT) at the local console
};

// An orderly stop with an exit code. Nothing is written back.
struct ProgramStop {
  explicit ProgramStop(ExitCode code, FileResult failed = {})
      : exit_code(static_cast<int>(code)), cause(std::move(failed)) {}
  int exit_code;
  // The file call whose failure made the stop, when one did.
  FileResult cause;
};

// An unhandled run-time fault: a failed open, read or write of the bank's own
// files or of CONFIG.SL2. The exit code is `number`; main() prints one report
// line after the closing box.
struct RuntimeFault {
  int number;         // classic runtime numbers: 2, 3, 5, 100, 101, 103, ...
  std::string file;   // the path as the program named it
  FileResult failed;  // the call that failed (on `file` or on a file made for it)
};

// The caller dropped the line (end of input, a failed write to the caller,
// SIGHUP or SIGTERM). Raised once, from a key read or a wait; main() then does
// the write-back that Quit does, so no banked minute is created from nothing.
struct CallerHangUp {};

// The runtime's number for running out of memory.
inline constexpr int kHeapOverflow = 203;

// "file not found", "disk read error", ... for a runtime fault number.
std::string RuntimeFaultCause(int number);

}  // namespace tolvar
