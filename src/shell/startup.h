// Start-up order, the hand-over to the bank and the end of the run.
#pragma once

#include "shell/door.h"

namespace tolvar {

// Gets the door ready before anything is read: detects the multitasker,
// reads the DOS version for shared files, resets the host configuration and
// the user file (whose close joins the shutdown chain), looks for the host
// driver, clears the screen, empties the main menu, installs the exit
// handler, clears the sysop flag and sets direct video as the driver wants.
void StartUp(Door& door);

// The whole run after StartUp: the argument check (ProgramStop{100}) and
// RunBank. Returns normally after Quit or a silent end (exit code 0).
void RunDoor(Door& door);

// Runs everything and the shutdown chain exactly once, whatever ends the run
// (ProgramStop, RuntimeFault, CallerHangUp with its write-back); returns the
// exit code. main() and the tests call this.
int RunProgram(Door& door);

}  // namespace tolvar
