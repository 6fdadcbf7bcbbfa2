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
#include "platform/standard_streams.h"
#include "platform/terminal_keyboard.h"
#include "shell/check_shared.h"
#include "shell/command_line.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "shell/sysop_command.h"

int main(int argc, char** argv) {
  using namespace tolvar;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  // --help and --version answer before anything touches the terminal or a
  // file, so they can be asked on any console.
  {
    PosixFileSystem files;
    if (const auto answer = InformationRequest(arguments, files)) {
      WriteStandardOutput(*answer);
      return 0;
    }
    if (const auto command = SysopCommandFrom(arguments, files)) {
      PosixMachine machine;
      return RunSysopCommandHere(*command, files, machine);
    }
  }

  // The sysop's check of a directory to share between machines: plain text,
  // no caller on line.
  if (const auto check = CheckSharedRequest(arguments)) {
    PosixFileSystem files;
    return RunCheckShared(files, *check, [](std::string_view line) {
      WriteStandardOutput(std::string(line) + "\n");
    });
  }

  SignalFlags signals;
  // Before anything can block: a hang-up or Ctrl-Break must only set flags.
  if (!InstallSignalHandlers(signals) && !StandardErrorIsCallersLine()) {
    WriteStandardErrorLine(
        "tolvar: the system refused a signal handler; a hang-up may not end "
        "a blocked call");
  }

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
  door.arguments = arguments;
  door.working_directory = WorkingDirectory();
  // On a pty, or one socket for both ways, standard error is the caller's
  // line: the sysop then finds the line in the bank's log alone.
  if (!StandardErrorIsCallersLine()) door.tell_sysop = WriteStandardErrorLine;

  const int exit_code = RunProgram(door);
  terminal.Finish(screen);
  RestoreTerminalMode();
  return exit_code;
}
