// `tolvar --check-shared DIR`: the sysop's test of a directory that nodes on
// several machines are to share. Two instances, started at about the same
// time on two machines, meet through files in DIR and test what the door
// relies on there: locks that exclude across machines and hand over on
// release, reads and sizes under a lock that show the other machine's
// writes, whole-line appends, fdatasync and the no-replace rename. Alone it
// tests what one machine can. Plain text on standard output, no caller screen.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tolvar {

inline constexpr int kCheckSharedAllHold = 0;
inline constexpr int kCheckSharedFails = 1;
inline constexpr int kCheckSharedCouldNotRun = 2;
inline constexpr int kCheckSharedAloneHolds = 3;

struct CheckSharedOptions {
  std::string directory;  // ends in "/" or not
  // How long the first instance waits for the second.
  std::chrono::milliseconds partner_wait{60000};
  // How long either waits for the other's next step once they have met.
  std::chrono::milliseconds step_wait{15000};
};

// The arguments are exactly "--check-shared DIR": the options to run with.
// TOLVAR_CHECK_SHARED_WAIT_MS, when set, shortens the wait for the partner
// (for tests).
std::optional<CheckSharedOptions> CheckSharedRequest(const std::vector<std::string>& arguments);

// Runs the check and returns the exit code: 0 when everything the door needs
// holds, 3 when no partner came and what one machine can check holds, 1
// when anything fails, 2 when the check could not run at all (DIR missing,
// not writable, another check under way). Every line of the report goes to
// `out` as it is known. The files it made in DIR are gone afterwards.
int RunCheckShared(FileSystem& files, const CheckSharedOptions& options,
                   const std::function<void(std::string_view line)>& out);

}  // namespace tolvar
