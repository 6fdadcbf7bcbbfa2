// The production Machine: answers as plain DOS 5.00 with no multitasker, no
// multiplex idle support and no resident driver (vector 79h reads 0000h:0000h).
// The DOS idle call (interrupt 28h) sleeps until the tick can next change,
// so a polling wait wakes once a tick and costs almost no CPU. Ticks run at 18.2065 Hz from the
// local time of day; setting the DOS date moves a process-local offset, never the system clock.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "platform/machine.h"
#include "platform/signals.h"

namespace tolvar {

// The local wall clock, broken down.
struct LocalTime {
  int year = 1980, month = 1, day = 1;  // the calendar date
  int hour = 0, minute = 0, second = 0;
  long nanoseconds = 0;
};
using LocalClock = std::function<LocalTime()>;

// clock_gettime(CLOCK_REALTIME) through localtime_r.
LocalTime ReadLocalClock();

// From `now` to the moment the BIOS tick count next changes: never 0, at
// most one tick (the last, shorter tick of a day ends at midnight).
std::chrono::nanoseconds TimeToNextTick(const LocalTime& now);

class PosixMachine : public Machine {
 public:
  PosixMachine() : PosixMachine(ReadLocalClock) {}
  // With the door's signal flags, a delay never starts while a hang-up or
  // Ctrl-Break is pending, even one that arrived just before it, and the
  // idle call's sleep ends for one that has not been acted on yet.
  explicit PosixMachine(const SignalFlags& signals) : PosixMachine(ReadLocalClock) {
    signals_ = &signals;
  }
  // Tests pass a clock of their own to cross midnight on demand.
  explicit PosixMachine(LocalClock clock) : clock_(std::move(clock)) {}

  void Interrupt(uint8_t number, Registers& registers) override;
  uint32_t ReadVector(uint8_t number) override;
  uint32_t ReadBiosTickCounter() override;
  void EnableInterrupts() override {}
  void Delay(uint32_t milliseconds) override;

 private:
  void DosFunction(Registers& registers);
  // True once for each change of the local date since it was last taken
  // (by DOS or by a reader of the tick service).
  bool TakeDayChange(long today);

  LocalClock clock_;
  const SignalFlags* signals_ = nullptr;
  long date_offset_days_ = 0;  // moved by the DOS set-date call
  long last_tick_day_ = -1;    // for the tick service's midnight indicator
};

}  // namespace tolvar
