// The door's whole state for one run, made in main(): the platform, the
// console kit, the host interface, the bank, the arguments and the shutdown
// chain. Every operation takes the parts it needs from here by reference.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "platform/shutdown_chain.h"
#include "shell/door_options.h"
#include "shell/ending.h"

namespace tolvar {

struct Door {
  explicit Door(Platform& p) : platform(p), console{p}, host(p) {}

  Platform& platform;
  Console console;
  Host host;
  Bank bank;
  std::vector<std::string> arguments;  // without the program name
  // The door's own options, taken off the front of `arguments` by RunDoor,
  // and what was wrong with them (then the run stops as without an argument).
  DoorOptions options;
  std::string option_error;
  ShutdownChain shutdown;
  // How the run ended, as RunProgram leaves it: the exit code, the report
  // after the box and the sysop's line come from this alone.
  Ending ending;
  // The caller's record has been read and the account prepared: from here
  // on a hang-up owes the host the same write-back as Quit.
  bool caller_prepared = false;

  // Set by main(): where the sysop's copy of the line goes (nothing when
  // standard error is the caller's line), and the directory relative paths
  // are taken from.
  std::function<void(std::string_view)> tell_sysop;
  std::string working_directory;
};

}  // namespace tolvar
