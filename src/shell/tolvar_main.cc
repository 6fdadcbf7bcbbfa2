// The door's entry: builds the production platform, runs the program once
// and hands the exit code back to the host BBS.
#include <string>
#include <vector>

#include "platform/ansi_terminal.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "shell/door.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  using namespace tolvar;

  SignalFlags signals;
  // Before anything can block: a hang-up or Ctrl-Break must only set flags.
  InstallSignalHandlers(signals);

  // The caller's screen is standard output, the keyboard standard input. No
  // alternate screen: what the door leaves on the screen stays there.
  const TerminalEncoding encoding = EncodingFromLocale();  // what the terminal shows and sends
  AnsiTerminal terminal(1, encoding, signals);
  Screen screen(&terminal);
  TerminalKeyboard keyboard(0, signals, encoding);
  // A crash or an exit() that skips the keyboard's destructor must not leave
  // the caller's tty raw and silent.
  InstallTerminalRestoreOnCrash();
  PosixFileSystem files(&signals);  // a blocked file call ends on a hang-up too
  PosixMachine machine(signals);
  Platform platform{screen, keyboard, files, machine, signals};

  Door door(platform);
  door.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);

  const int exit_code = RunProgram(door);
  terminal.Finish(screen.WhereY(), screen.WhereX());
  RestoreTerminalMode();
  return exit_code;
}
