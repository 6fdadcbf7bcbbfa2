// Clocks, a plain sleep and this process's name on the network, for the
// sysop's check of a shared directory, which runs outside any session and
// measures in microseconds what the door's tick waits cannot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

// A clock that never steps, for durations on this machine.
int64_t MonotonicMicros();
// The time of day, for figures two machines compare (as exact as their
// clocks agree).
int64_t RealTimeMicros();
// Sleeps at least `micros`, whatever signals arrive meanwhile.
void SleepMicros(int64_t micros);
// "host:pid": which instance of a program this is, among machines.
std::string ProcessIdentity();
// The value of an environment variable, when it is set.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace tolvar
