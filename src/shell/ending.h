// How a run ended, as RunProgram leaves it in the Door, and the sysop's line
// about it as a pure function of that and of the run's setting.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_result.h"
#include "platform/termination.h"

namespace tolvar {

enum class EndingKind {
  kQuit,       // the caller chose Quit
  kHangUp,     // the caller dropped the line
  kSilentEnd,  // the host's files could not be opened: nothing shown, exit 0
  kStop,       // a ProgramStop: its ERROR [n] line, then the box
  kFault,      // a RuntimeFault: the box, then the runtime's report
};

struct Ending {
  EndingKind kind = EndingKind::kQuit;
  int exit_code = 0;       // an ExitCode, or a fault's runtime number
  FileResult failed;       // the call whose failure ended the run; success when none did
  std::string fault_file;  // the file a fault named
  std::string stop_line;   // the last line on the screen when a stop came
};

// What the sysop's line says about the run beyond how it ended, gathered
// from the door once it has ended: names as the sysop can find them, and
// what stands where the host's files were looked for.
struct EndingSetting {
  std::string argument;           // the first argument as given, "" without one
  std::string working_directory;  // relative paths are taken from here
  std::string config_dir;         // as the door used it, with its separator
  std::string data_path;          // DataPath of CONFIG.SL2, "" before it was read
  int16_t config_version = 0;
  bool config_dir_is_file = false;       // the directory's name is a file
  bool config_dir_is_directory = false;  // it is a directory
  int64_t config_size = -1;              // CONFIG.SL2's size, -1 when not found
  // What was wrong with the door's options when they stopped the run, else "".
  std::string option_error;
  // The sysop's idle limit when it was what hung the call up, else 0.
  int idle_limit_reached = 0;
};

// The cause in plain words ("no CONFIG.SL2 in /srv/bbs/cfg/ (No such file or
// directory)"), "" after Quit or a hang-up.
std::string EndingCause(const Ending& ending, const EndingSetting& setting);

}  // namespace tolvar
