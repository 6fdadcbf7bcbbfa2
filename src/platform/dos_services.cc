#include "platform/dos_services.h"

#include <chrono>

namespace tolvar {

bool IsValidDosDate(const DosDate& date) {
  if (date.year < 1980 || date.year > 2099 || date.month < 1 || date.month > 12 || date.day < 1)
    return false;
  return std::chrono::year_month_day{std::chrono::year{date.year},
                                     std::chrono::month{static_cast<unsigned>(date.month)},
                                     std::chrono::day{static_cast<unsigned>(date.day)}}
      .ok();
}

DosDate GetDosDate(Machine& machine) {
  Registers r;
  r.set_ah(0x2A);
  machine.Interrupt(kDosInterrupt, r);
  return DosDate{r.cx, r.dh(), r.dl()};
}

// DOS answers AL=FFh for a date it refuses and leaves its date as it was;
// callers only ever set a date they computed from a valid one.
void SetDosDate(Machine& machine, const DosDate& date) {
  Registers r;
  r.set_ah(0x2B);
  r.cx = static_cast<uint16_t>(date.year);
  r.set_dh(static_cast<uint8_t>(date.month));
  r.set_dl(static_cast<uint8_t>(date.day));
  machine.Interrupt(kDosInterrupt, r);
}

DosTime GetDosTime(Machine& machine) {
  Registers r;
  r.set_ah(0x2C);
  machine.Interrupt(kDosInterrupt, r);
  return DosTime{r.ch(), r.cl(), r.dh(), r.dl()};
}

DosVersion GetDosVersion(Machine& machine) {
  Registers r;
  r.set_ah(0x30);
  machine.Interrupt(kDosInterrupt, r);
  return DosVersion{r.al(), r.ah()};
}

bool DesqviewAnswers(Machine& machine) {
  Registers r;
  r.ax = 0x2B01;  // a set-date call with an impossible date: DOS refuses it with AL=FFh
  r.cx = 0x4445;  // "DE"
  r.dx = 0x5351;  // "SQ"
  r.es = 0x00B0;
  r.di = 0x0000;
  machine.Interrupt(kDosInterrupt, r);
  return r.al() != 0xFF;
}

bool WindowsEnhancedAnswers(Machine& machine) {
  Registers r;
  r.ax = 0x1600;
  machine.Interrupt(kMultiplexInterrupt, r);
  // 00h: nothing there; 80h: an old enhanced-mode interface it does not run.
  return r.al() != 0x00 && r.al() != 0x80;
}

bool WindowsStandardAnswers(Machine& machine) {
  Registers r;
  r.ax = 0x4680;
  machine.Interrupt(kMultiplexInterrupt, r);
  return r.ax == 0;
}

bool DoubleDosAnswers(Machine& machine) {
  Registers r;
  r.set_ah(0xE4);
  machine.Interrupt(kDosInterrupt, r);
  return r.al() != 0;
}

void DesqviewPause(Machine& machine) {
  Registers r;
  r.ax = 0x1000;
  machine.Interrupt(kSystemServicesInterrupt, r);
}

void DoubleDosGiveAway(Machine& machine) {
  Registers r;
  r.ax = 0xEE01;
  machine.Interrupt(kDosInterrupt, r);
}

bool MultiplexIdle(Machine& machine) {
  Registers r;
  r.ax = 0x1680;
  machine.Interrupt(kMultiplexInterrupt, r);
  return r.al() == 0;
}

void DosIdle(Machine& machine) {
  Registers r;
  machine.Interrupt(kDosIdleInterrupt, r);
}

TickServiceReading ReadTickService(Machine& machine) {
  Registers r;
  r.set_ah(0x00);
  machine.Interrupt(kBiosTimeInterrupt, r);
  return TickServiceReading{static_cast<uint32_t>(r.cx) << 16 | r.dx, r.al() == 1};
}

void HostDriverStatus(Machine& machine) {
  Registers r;
  r.ax = 0x00C7;
  r.cx = 0;
  machine.Interrupt(kDriverServiceInterrupt, r);
}

}  // namespace tolvar
