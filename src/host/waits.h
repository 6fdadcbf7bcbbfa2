// Multitasker detection, yielding and timed waits. A door may run in one
// window of a multitasker beside the other nodes; when it has to wait it hands
// its time back instead of spinning.
#pragma once

#include <array>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/machine.h"
#include "platform/platform.h"

namespace tolvar {

enum MultitaskerKindCode : uint8_t {
  kNoMultitasker = 0,
  kDoubleDos = 1,
  kDesqview = 2,
  kWindowsStandard = 3,
  kWindowsEnhanced = 4,
  kOs2 = 5,
};

enum WaitMethodCode : uint8_t {
  kWaitBiosTickService = 0,
  kWaitDosClock = 1,
  kWaitBiosTickCounter = 2,
  // any other value: no wait
};

struct Multitasker {
  uint8_t MultitaskerKind = kNoMultitasker;
  bool TryIdleCall = true;
  uint8_t WaitMethod = kWaitDosClock;
  // January to December; February is rewritten by every AdvanceDate.
  std::array<uint16_t, 12> MonthLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

// Start-up step: TryIdleCall true, wait method 1, MultitaskerKind from the
// five probes in order DESQview, Windows enhanced, OS/2, Windows standard, DoubleDOS.
void DetectMultitasker(Machine& machine, Multitasker& state);

// Yields once to the multitasker (or the DOS idle interrupt); interrupts enabled after.
void GiveTimeSlice(Machine& machine, Multitasker& state);

// Waits at least `ticks` clock ticks by the current wait method (from n to
// about n + 1 ticks, since the count starts at the clock's next change),
// yielding on every pass, also while it waits for that first change. Flushes
// the screen first and raises a pending break or hang-up (signals.h) on every
// pass. A method above 2 returns at once, touching nothing.
void WaitTicks(Platform& platform, Multitasker& state, int16_t ticks);

// A byte region of an open file that another open file holds locked.
struct LockedRegion {
  File& file;
  int64_t offset;
  int64_t length;       // 0: to the end of the file, however far it grows
  bool shared = false;  // waited for as a shared lock, for a reader
};

// The wait after a lock attempt that met another holder (33): the wait of
// WaitTicks, except that it ends the moment the holder lets the region go,
// with the region then taken by `region.file` (true), so the lock is had as
// soon as it is free instead of at the next attempt. False after the ticks
// with the region still held by the other. A file that cannot wait for a
// region waits by the clock as WaitTicks does. A break or hang-up ends it at
// once. A method above 2 (no waits) returns false at once, touching nothing.
bool WaitTicksForRegion(Platform& platform, Multitasker& state, const LockedRegion& region,
                        int16_t ticks);
// The same for the program's own locks, which the host's choice of no waits
// (meant for the retries on its files) does not cover: retrying another
// node's lock without a pause would give up in microseconds. Such a method
// waits by the BIOS tick counter instead.
bool WaitTicksAlwaysForRegion(Platform& platform, Multitasker& state, const LockedRegion& region,
                              int16_t ticks);

// Moves the DOS date on by one day (the tick service swallowed midnight).
void AdvanceDate(Machine& machine, Multitasker& state);

}  // namespace tolvar
