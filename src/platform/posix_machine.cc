#include "platform/posix_machine.h"

#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/dos_services.h"
#include "platform/signal_waits.h"

// The clock must run past 2038 on 32-bit systems too (CMake defines it for all).
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64 (and _FILE_OFFSET_BITS=64)");

namespace tolvar {
namespace {

// The PC timer: 1193180 Hz divided by 65536. The BIOS starts the count again
// at 1800B0h (1573040), so the last fraction of a day keeps 1573039.
constexpr int64_t kTimerHz = 1193180;
constexpr int64_t kTimerDivisor = 65536;
constexpr int64_t kTicksPerDay = 0x1800B0;

std::chrono::sys_days DaysOf(const LocalTime& now) {
  return std::chrono::sys_days{std::chrono::year{now.year} /
                               std::chrono::month{static_cast<unsigned>(now.month)} /
                               std::chrono::day{static_cast<unsigned>(now.day)}};
}

long DayNumber(const LocalTime& now) { return DaysOf(now).time_since_epoch().count(); }

int64_t MicrosSinceMidnight(const LocalTime& now) {
  return ((now.hour * 60 + now.minute) * 60 + now.second) * int64_t{1000000} +
         now.nanoseconds / 1000;
}

uint32_t TicksSinceMidnight(const LocalTime& now) {
  const int64_t ticks = MicrosSinceMidnight(now) * kTimerHz / (kTimerDivisor * 1000000);
  return static_cast<uint32_t>(ticks < kTicksPerDay ? ticks : kTicksPerDay - 1);
}

// A signal ends the sleep early on purpose: the caller looks at the signal
// flags after every delay and idle call, so a hang-up or Ctrl-Break is acted
// on at once instead of after the rest of the wait. With the flags at hand,
// a flag set just before the sleep ends it as well, but only one still to be
// raised: after a hang-up was raised, the write-back's delays must sleep
// their time, or a loop of them would spin.
void SleepFor(const timespec& duration, const SignalFlags* signals) {
  if (signals != nullptr) {
    SleepUnlessSignalled(
        std::chrono::seconds(duration.tv_sec) + std::chrono::nanoseconds(duration.tv_nsec),
        *signals);
  } else {
    ::nanosleep(&duration, nullptr);
  }
}

}  // namespace

std::chrono::nanoseconds TimeToNextTick(const LocalTime& now) {
  const int64_t ticks = TicksSinceMidnight(now);
  const int64_t next_micros =
      ticks + 1 >= kTicksPerDay ? int64_t{86400} * 1000000
                                : ((ticks + 1) * kTimerDivisor * 1000000 + kTimerHz - 1) / kTimerHz;
  // Whole microseconds, rounded up, so the sleep never ends just before the
  // edge and has to be taken again for the last fraction.
  const int64_t left = next_micros - MicrosSinceMidnight(now);
  return std::chrono::microseconds(left > 0 ? left : 1);
}

LocalTime ReadLocalClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // A leap second (60) is folded into 59 so the tick count stays within the day.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec,
                   now.tv_nsec};
}

bool PosixMachine::TakeDayChange(long today) {
  const bool changed = last_tick_day_ >= 0 && today != last_tick_day_;
  last_tick_day_ = today;
  return changed;
}

void PosixMachine::DosFunction(Registers& r) {
  switch (r.ah()) {
    case 0x2A: {  // get date
      const LocalTime now = clock_();
      TakeDayChange(DayNumber(now));  // DOS's own clock read sees the midnight first
      const std::chrono::sys_days days = DaysOf(now) + std::chrono::days{date_offset_days_};
      const std::chrono::year_month_day date{days};
      r.cx = static_cast<uint16_t>(static_cast<int>(date.year()));
      r.set_dh(static_cast<uint8_t>(static_cast<unsigned>(date.month())));
      r.set_dl(static_cast<uint8_t>(static_cast<unsigned>(date.day())));
      r.set_al(static_cast<uint8_t>(std::chrono::weekday{days}.c_encoding()));
      break;
    }
    case 0x2B: {  // set date; the DESQview probe lands here as an invalid date
      if (!IsValidDosDate(DosDate{r.cx, r.dh(), r.dl()})) {
        r.set_al(0xFF);
        break;
      }
      const LocalTime now = clock_();
      TakeDayChange(DayNumber(now));
      const std::chrono::sys_days wanted{std::chrono::year{r.cx} / std::chrono::month{r.dh()} /
                                         std::chrono::day{r.dl()}};
      date_offset_days_ = (wanted - DaysOf(now)).count();
      r.set_al(0);
      break;
    }
    case 0x2C: {  // get time
      const LocalTime now = clock_();
      TakeDayChange(DayNumber(now));
      r.set_ch(static_cast<uint8_t>(now.hour));
      r.set_cl(static_cast<uint8_t>(now.minute));
      r.set_dh(static_cast<uint8_t>(now.second));
      r.set_dl(static_cast<uint8_t>(now.nanoseconds / 10000000));
      break;
    }
    case 0x30:  // version: 5.00
      r.set_al(5);
      r.set_ah(0);
      break;
    case 0xE4:  // DoubleDOS probe: not present
      r.set_al(0);
      break;
    default:  // EE01h (DoubleDOS yield) and everything else: no effect
      break;
  }
}

void PosixMachine::Interrupt(uint8_t number, Registers& r) {
  switch (number) {
    case kDosInterrupt: DosFunction(r); break;
    case kMultiplexInterrupt:
      if (r.ax == 0x1600) {
        r.set_al(0);  // no Windows enhanced mode
      } else if (r.ax == 0x1680) {
        r.set_al(0x80);  // the multiplex idle call is not supported
      }
      // 4680h: AX stays as given, not 0, so no Windows standard mode either.
      break;
    case kDosIdleInterrupt: {  // DOS idle: nothing can change for the waits before the next tick
      // A wait reads the clock after every idle call, so sleeping any less
      // would only wake it to read the same tick again. A break or a hang-up
      // not yet acted on ends the sleep (the wait raises it next); one
      // already raised does not, or the write-back's retries, which go on
      // after the hang-up, would spin.
      const std::chrono::nanoseconds sleep = TimeToNextTick(clock_());
      if (signals_ != nullptr) {
        SleepUnlessSignalled(sleep, *signals_);
      } else {
        const timespec duration{0, static_cast<long>(sleep.count())};
        ::nanosleep(&duration, nullptr);
      }
      break;
    }
    case kBiosTimeInterrupt:
      if (r.ah() == 0x00) {
        const LocalTime now = clock_();
        const uint32_t ticks = TicksSinceMidnight(now);
        const bool midnight = TakeDayChange(DayNumber(now));
        r.cx = static_cast<uint16_t>(ticks >> 16);
        r.dx = static_cast<uint16_t>(ticks);
        r.set_al(midnight ? 1 : 0);
        // The indicator was taken from DOS, which therefore misses this
        // midnight: its date stays on the old day until the reader advances
        // it, as the reader is required to. Without this step the local
        // clock's own change and the reader's advance would count twice.
        if (midnight) --date_offset_days_;
      }
      break;
    default:  // 15h (DESQview yield), 7Eh (no driver) and the rest: no effect
      break;
  }
}

uint32_t PosixMachine::ReadVector(uint8_t) { return 0; }

uint32_t PosixMachine::ReadBiosTickCounter() { return TicksSinceMidnight(clock_()); }

void PosixMachine::Delay(uint32_t milliseconds) {
  SleepFor(timespec{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000},
           signals_);
}

}  // namespace tolvar
