#include "platform/dos_services.h"

namespace tolvar {

DosDate GetDosDate(Machine& machine) {
  Registers r;
  r.set_ah(0x2A);
  machine.Interrupt(0x21, r);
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
  machine.Interrupt(0x21, r);
}

DosTime GetDosTime(Machine& machine) {
  Registers r;
  r.set_ah(0x2C);
  machine.Interrupt(0x21, r);
  return DosTime{r.ch(), r.cl(), r.dh(), r.dl()};
}

DosVersion GetDosVersion(Machine& machine) {
  Registers r;
  r.set_ah(0x30);
  machine.Interrupt(0x21, r);
  return DosVersion{r.al(), r.ah()};
}

}  // namespace tolvar
