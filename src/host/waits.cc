#include "host/waits.h"

#include "platform/dos_error.h"
#include "platform/dos_services.h"
#include "platform/signals.h"

namespace tolvar {
namespace {

// Low 16 bits of the BIOS tick service. The service hands its midnight
// indicator to whoever reads first and clears it, so DOS would miss the day
// change: it is acted on here, for every reading.
uint16_t ReadLowTicks(Machine& machine, Multitasker& state) {
  const TickServiceReading reading = ReadTickService(machine);
  if (reading.midnight) AdvanceDate(machine, state);
  return static_cast<uint16_t>(reading.ticks);
}

int ReadHundredths(Machine& machine) { return GetDosTime(machine).hundredths; }

// One pass of a polling loop: hand the time back, then act on a Ctrl-Break or
// a hang-up that arrived meanwhile, so that a wait never outlives the caller.
void Pass(Platform& platform, Multitasker& state) {
  GiveTimeSlice(platform.machine, state);
  CheckSignals(platform.signals);
}

void WaitByTickService(Platform& platform, Multitasker& state, int32_t remaining) {
  Machine& machine = platform.machine;
  const uint16_t start = ReadLowTicks(machine, state);
  uint16_t prev = start;
  // Start at a tick edge. The passes yield as well: waiting up to a whole tick
  // for the edge in a tight loop would be exactly the spinning this avoids.
  while (prev == start) {
    Pass(platform, state);
    prev = ReadLowTicks(machine, state);
  }
  do {
    Pass(platform, state);
    const uint16_t cur = ReadLowTicks(machine, state);
    // Unsigned 16-bit difference: a count that wrapped from FFFFh to 0 still
    // yields the ticks that passed across the wrap.
    remaining -= static_cast<uint16_t>(cur - prev);
    prev = cur;
  } while (remaining > 0);
}

void WaitByDosClock(Platform& platform, Multitasker& state, int32_t ticks) {
  Machine& machine = platform.machine;
  // A tick is about 5.5 hundredths of a second.
  int32_t hundredths = ticks * 5 + ticks / 2;
  const int first = ReadHundredths(machine);
  int prev = first;
  while (prev == first) {
    Pass(platform, state);
    prev = ReadHundredths(machine);
  }
  do {
    Pass(platform, state);
    const int cur = ReadHundredths(machine);
    if (cur >= prev) {
      hundredths -= cur - prev;
    } else {
      hundredths -= (100 - prev) + cur;  // the seconds moved on
    }
    prev = cur;
  } while (hundredths > 0);
}

void WaitByTickCounter(Platform& platform, Multitasker& state, int32_t ticks) {
  Machine& machine = platform.machine;
  const int64_t t0 = static_cast<int32_t>(machine.ReadBiosTickCounter());
  int64_t prev = t0;
  while (prev == t0) {
    Pass(platform, state);
    prev = static_cast<int32_t>(machine.ReadBiosTickCounter());
  }
  // 64 bits: the target of a counter near its top must not overflow.
  int64_t target = prev + ticks;
  for (;;) {
    Pass(platform, state);
    const int64_t now = static_cast<int32_t>(machine.ReadBiosTickCounter());
    if (now < prev) {
      // The BIOS starts the counter again from 0 at midnight. Carry the ticks
      // still to go over to the new count, so the wait neither ends at once
      // nor waits for the counter to climb back to a day's worth of ticks.
      target = now + (target - prev);
    }
    prev = now;
    if (now >= target) return;
  }
}

// The wait itself, by `method` (0 to 2); the screen is flushed already.
void WaitByMethod(Platform& platform, Multitasker& state, uint8_t method, int16_t ticks) {
  switch (method) {
    case kWaitBiosTickService: WaitByTickService(platform, state, ticks); break;
    case kWaitDosClock: WaitByDosClock(platform, state, ticks); break;
    case kWaitBiosTickCounter: WaitByTickCounter(platform, state, ticks); break;
  }
}

// The kernel waits in one piece for the ticks' real time; the host's method
// only decides whether there is a wait at all. A file without such a wait
// (a test's fault-injecting one) waits by the clock instead.
bool WaitForRegionBy(Platform& platform, Multitasker& state, uint8_t method,
                     const LockedRegion& region, int16_t ticks) {
  platform.screen.Flush();
  const auto longest = platform.machine.TickDuration() * ticks;
  const FileResult result =
      region.shared
          ? region.file.WaitForRegionShared(region.offset, region.length, longest, platform.signals)
          : region.file.WaitForRegion(region.offset, region.length, longest, platform.signals);
  if (result.ok()) return true;
  CheckSignals(platform.signals);  // a break or hang-up that ended the wait
  // Anything but the time running out means the kernel would not wait (a
  // file system that refuses the blocking lock): the clock waits instead,
  // so the attempts keep their pauses rather than following back to back.
  if (result != kDosLockViolation) WaitByMethod(platform, state, method, ticks);
  return false;
}

}  // namespace

void DetectMultitasker(Machine& machine, Multitasker& state) {
  state.TryIdleCall = true;
  state.WaitMethod = kWaitDosClock;
  state.MultitaskerKind = kNoMultitasker;
  // The order matters: DESQview answers some of the later probes as well.
  if (DesqviewAnswers(machine)) {
    state.MultitaskerKind = kDesqview;
  } else if (WindowsEnhancedAnswers(machine)) {
    state.MultitaskerKind = kWindowsEnhanced;
  } else if (GetDosVersion(machine).major == 20) {  // OS/2's DOS box reports its own major version
    state.MultitaskerKind = kOs2;
  } else if (WindowsStandardAnswers(machine)) {
    state.MultitaskerKind = kWindowsStandard;
  } else if (DoubleDosAnswers(machine)) {
    state.MultitaskerKind = kDoubleDos;
  }
}

void GiveTimeSlice(Machine& machine, Multitasker& state) {
  if (state.MultitaskerKind == kDesqview) {
    DesqviewPause(machine);
  } else if (state.MultitaskerKind == kDoubleDos) {
    DoubleDosGiveAway(machine);
  } else if (!state.TryIdleCall) {
    DosIdle(machine);
  } else if (!MultiplexIdle(machine)) {
    // Not supported here; it will not become supported later in the run.
    state.TryIdleCall = false;
    DosIdle(machine);
  }
  machine.EnableInterrupts();
}

void WaitTicks(Platform& platform, Multitasker& state, int16_t ticks) {
  if (state.WaitMethod > kWaitBiosTickCounter) return;  // the host asked for no waits
  // Whatever was written before the wait must be visible during it.
  platform.screen.Flush();
  WaitByMethod(platform, state, state.WaitMethod, ticks);
}

bool WaitTicksForRegion(Platform& platform, Multitasker& state, const LockedRegion& region,
                        int16_t ticks) {
  if (state.WaitMethod > kWaitBiosTickCounter) return false;  // the host asked for no waits
  return WaitForRegionBy(platform, state, state.WaitMethod, region, ticks);
}

bool WaitTicksAlwaysForRegion(Platform& platform, Multitasker& state, const LockedRegion& region,
                              int16_t ticks) {
  const uint8_t method =
      state.WaitMethod <= kWaitBiosTickCounter ? state.WaitMethod : uint8_t{kWaitBiosTickCounter};
  return WaitForRegionBy(platform, state, method, region, ticks);
}

void AdvanceDate(Machine& machine, Multitasker& state) {
  DosDate date = GetDosDate(machine);
  if (date.month < 1 || date.month > 12) return;  // not a date DOS can hold; leave it alone
  // Every fourth year, as the host's own date logic has it (no century rule).
  state.MonthLengths[1] = date.year % 4 == 0 ? 29 : 28;
  ++date.day;
  if (date.day > state.MonthLengths[date.month - 1]) {
    date.day = 1;
    ++date.month;
  }
  if (date.month > 12) {
    date.month = 1;
    ++date.year;
  }
  SetDosDate(machine, date);
}

}  // namespace tolvar
