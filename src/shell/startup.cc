#include "shell/startup.h"

#include <new>
#include <optional>
#include <string>

#include "bank/caller.h"
#include "console/menu_table.h"
#include "host/driver_link.h"
#include "host/host_config.h"
#include "host/shared_file.h"
#include "host/user_file.h"
#include "host/waits.h"
#include "platform/termination.h"
#include "shell/ending_report.h"
#include "shell/exit_handler.h"
#include "shell/extra_arguments.h"
#include "shell/run_bank.h"

namespace tolvar {

namespace {

// A hang-up or a fault can come in the middle of a row (a half-typed
// number); the box that follows starts in column 1 like after every other
// ending.
void EndTheRow(Door& door) {
  Screen& screen = door.platform.screen;
  if (screen.WhereX() != 1) screen.WriteLine();
}

// A fault ends the run with its number as the exit code and its report
// after the box.
void RecordFault(Door& door, const RuntimeFault& fault) {
  door.ending.kind = EndingKind::kFault;
  door.ending.exit_code = fault.number;
  door.ending.fault_file = fault.file;
  door.ending.failed = fault.failed;
  EndTheRow(door);
}

// The caller is gone. Minutes already banked are in TOLVAR.DAT, so the call
// time they came from must leave the host's files as well, exactly as Quit
// would have written it; otherwise a dropped line would create minutes.
void FinishAfterHangUp(Door& door) {
  door.ending = Ending{EndingKind::kHangUp, 0, FileResult(), "", ""};
  EndTheRow(door);
  if (!door.caller_prepared) return;
  try {
    WriteBackCallTime(door.host);
  } catch (const ProgramStop& stop) {
    door.ending = Ending{EndingKind::kStop, stop.exit_code, stop.cause, "", ""};
  } catch (const RuntimeFault& fault) {
    RecordFault(door, fault);
  } catch (const CallerHangUp&) {
    // Raised only once per run; nothing more to do than end.
  }
}

// The runtime's own report, one line below the closing box.
void WriteFaultReport(Door& door) {
  const Ending& ending = door.ending;
  Screen& screen = door.platform.screen;
  screen.set_attribute(0x07);
  screen.Write("Runtime error ");
  screen.WriteNumber(ending.exit_code);
  screen.Write(": ");
  screen.Write(RuntimeFaultCause(ending.exit_code));
  // "(TOLVAR.DAT: Is a directory)": the file, then what the system said.
  const std::string& detail = ending.failed.text();
  if (!ending.fault_file.empty() || !detail.empty()) {
    screen.Write(" (");
    screen.Write(ending.fault_file);
    if (!ending.fault_file.empty() && !detail.empty()) screen.Write(": ");
    screen.Write(detail);
    screen.Write(")");
  }
  screen.WriteLine();
}

// The line a stop's own report left just above the cursor ("Share not
// detected. ...", "READ Error 5 on file ..."), before the box can clear it.
std::string LineAboveCursor(const Screen& screen) {
  if (screen.WhereY() <= 1) return "";
  std::string text = screen.RowText(screen.WhereY() - 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

void StartUp(Door& door) {
  Screen& screen = door.platform.screen;
  Host& host = door.host;
  Bank& bank = door.bank;

  // Console: direct video is the default until the driver says otherwise.
  // Break checking needs nothing here: SIGINT is routed by main().
  screen.set_direct_video(true);
  DetectMultitasker(door.platform.machine, host.multitasker);
  StartSharedFiles(host);
  StartHostConfig(host);
  StartUserFile(host, door.shutdown);
  DetectHostDriver(host);
  screen.ClearScreen();
  ClearMenuTable(bank.MainMenu);
  // Installed after the user file's step, so it runs before it.
  door.shutdown.Install([&door] { ExitHandler(door); });
  bank.IsSysop = false;
  bank.tell_sysop = door.tell_sysop;
  // The host's driver sees only what passes through the BIOS.
  screen.set_direct_video(!host.DriverPresent);
}

void RunDoor(Door& door) {
  // A bad option ends the run before anything is read, as a missing
  // argument does; the report line tells the sysop which it was.
  if (std::optional<std::string> wrong = TakeDoorOptions(door.arguments, door.options)) {
    door.option_error = *wrong;
    throw ProgramStop{ExitCode::kNoArgument};
  }
  if (door.arguments.empty()) throw ProgramStop{ExitCode::kNoArgument};
  WarnOfExtraArguments(door);
  if (door.options.idle_limit_seconds > 0) {
    door.console.idle.seconds = door.options.idle_limit_seconds;
    door.console.idle.warning_colour = &door.bank.settings.Colours[SpecialMessages - 1];
  }
  RunBank(door);
}

int RunProgram(Door& door) {
  // Only the program's own ways of ending are caught: anything else (a test's
  // exhausted key script among them) must reach the caller unchanged.
  try {
    StartUp(door);
    RunDoor(door);
    // A normal return: Quit, or the silent end of a host without its files.
    door.ending.kind = door.caller_prepared ? EndingKind::kQuit : EndingKind::kSilentEnd;
    door.ending.exit_code = static_cast<int>(ExitCode::kOk);
  } catch (const ProgramStop& stop) {
    door.ending = Ending{EndingKind::kStop, stop.exit_code, stop.cause, "",
                         LineAboveCursor(door.platform.screen)};
  } catch (const RuntimeFault& fault) {
    RecordFault(door, fault);
  } catch (const CallerHangUp&) {
    FinishAfterHangUp(door);
  } catch (const std::bad_alloc&) {
    // Out of memory (a huge account file's scan buffer, say) is the
    // runtime's heap fault: still the box and an orderly close of the files.
    RecordFault(door, RuntimeFault{kHeapOverflow, "", FileResult()});
  }

  door.shutdown.Run();
  if (door.ending.kind == EndingKind::kFault) WriteFaultReport(door);
  door.platform.screen.Flush();
  // After the caller's screen is complete: the sysop's line changes nothing
  // the caller sees.
  ReportEnding(door);
  return door.ending.exit_code;
}

}  // namespace tolvar
