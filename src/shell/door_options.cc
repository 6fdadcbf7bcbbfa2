/*
 * Reads the run of --idle-limit options at the front of the argument list into a copy of the
 * caller's options, counting them as it goes. The first other argument ends the run, and only then
 * are the counted ones erased and the copy stored. An error returns before both steps, so neither
 * the list nor the options change, even when good options came before the bad one.
 */
#include "shell/door_options.h"

#include <string_view>

#include "console/idle_limit.h"

namespace tolvar {
namespace {

constexpr std::string_view kIdleLimit = "--idle-limit";

// The whole number `text` spells, or nullopt: digits only (no sign, no blank,
// no unit), and no more of them than a limit could need.
std::optional<int> Seconds(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

const std::string& Range() {
  static const std::string range = "a whole number from " + std::to_string(kShortestIdleLimit) +
                                   " to " + std::to_string(kLongestIdleLimit);
  return range;
}

constexpr std::string_view kUsage = "; usage: tolvar [--idle-limit=SECONDS] CONFIG-DIR";

}  // namespace

std::optional<std::string> TakeDoorOptions(std::vector<std::string>& arguments,
                                           DoorOptions& options) {
  DoorOptions taken = options;
  size_t count = 0;
  for (; count < arguments.size(); ++count) {
    const std::string_view argument = arguments[count];
    // An argument shorter than the option's name gives a shorter piece here, which compares
    // unequal.
    if (argument.substr(0, kIdleLimit.size()) != kIdleLimit) break;
    const std::string_view rest = argument.substr(kIdleLimit.size());
    if (rest.empty() || rest == "=") {
      return "--idle-limit needs a value: --idle-limit=SECONDS, SECONDS " + Range() +
             std::string(kUsage);
    }
    if (rest.front() != '=') break;  // --idle-limitless: not this option
    const std::optional<int> seconds = Seconds(rest.substr(1));
    if (!seconds || *seconds < kShortestIdleLimit || *seconds > kLongestIdleLimit) {
      return std::string(argument) + ": SECONDS must be " + Range() + std::string(kUsage);
    }
    taken.idle_limit_seconds = *seconds;
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
  options = taken;
  return std::nullopt;
}

}  // namespace tolvar
