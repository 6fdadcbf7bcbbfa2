// Start-up order, the hand-over to the bank and the end of the run.
#pragma once

#include "shell/door.h"

namespace tolvar {

// Steps 1 to 11: multitasker, shared files, host configuration, user file,
// driver link, cleared screen, empty main menu, ExitHandler installed, sysop
// flag off, direct video per the driver.
void StartUp(Door& door);

// The whole run after StartUp: the argument check (ProgramStop{100}) and
// RunBank. Returns normally after Quit or a silent end (exit code 0).
void RunDoor(Door& door);

// Runs everything and the shutdown chain exactly once, whatever ends the run
// (ProgramStop, RuntimeFault, CallerHangUp with its write-back); returns the
// exit code. main() and the tests call this.
int RunProgram(Door& door);

}  // namespace tolvar
