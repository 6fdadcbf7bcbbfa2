/*
 * Turns the kernel's clocks into whole microseconds and gives the check of a shared directory its
 * sleep, process name and environment values, none of which keep state between calls.
 */
#include "platform/wall_clock.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace tolvar {
namespace {

int64_t MicrosOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int64_t MonotonicMicros() { return MicrosOf(CLOCK_MONOTONIC); }

int64_t RealTimeMicros() { return MicrosOf(CLOCK_REALTIME); }

void SleepMicros(int64_t micros) {
  timespec rest{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  // nanosleep writes the time left back into rest, so a sleep broken by a signal goes on with the
  // remainder instead of starting over.
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

std::string ProcessIdentity() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return std::string(name) + ":" + std::to_string(::getpid());
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value =
      std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once, before threads
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tolvar
