// The door's own options, given before CONFIG-DIR on the host's command line:
//   tolvar [--idle-limit=SECONDS] CONFIG-DIR
// Without any, the door runs exactly as with CONFIG-DIR alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvar {

struct DoorOptions {
  int idle_limit_seconds = 0;  // 0: keys are waited for without limit
};

// Takes the options off the front of `arguments`, so that CONFIG-DIR (and
// whatever follows it, untouched) is left first. For a bad option (a missing
// value, a value that is not a whole number of seconds from 10 to 7200) it
// returns what was wrong, for the sysop, and leaves `arguments` as it was;
// nullopt when every option was good. The last of repeated options counts.
std::optional<std::string> TakeDoorOptions(std::vector<std::string>& arguments,
                                           DoorOptions& options);

}  // namespace tolvar
