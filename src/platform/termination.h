// The three ways the program unwinds to main(). They are exceptions so that a
// stop requested deep inside a widget or a retry loop reaches the shutdown
// chain without every caller checking a flag; main() catches each of them.
#pragma once

#include <string>
#include <utility>

#include "platform/file_result.h"

namespace tolvar {

// An orderly stop with an exit code (1 wrong host configuration, 2 shared
// file failure, 100 no argument, 255 Ctrl-Break). Nothing is written back.
struct ProgramStop {
  explicit ProgramStop(int code, FileResult failed = {})
      : exit_code(code), cause(std::move(failed)) {}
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
