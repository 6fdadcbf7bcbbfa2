// The production Machine: answers as plain DOS 5.00 with no multitasker, no
// multiplex idle support and no resident driver (vector 79h reads 0000h:0000h).
// The DOS idle call (interrupt 28h) sleeps about a millisecond, so polling
// waits cost almost no CPU. Ticks run at 18.2065 Hz from the local time of day;
// setting the DOS date moves a process-local offset, never the system clock.
#pragma once

#include "platform/machine.h"

namespace tolvar {

class PosixMachine : public Machine {
 public:
  void Interrupt(uint8_t number, Registers& registers) override;
  uint32_t ReadVector(uint8_t number) override;
  uint32_t ReadBiosTickCounter() override;
  void EnableInterrupts() override {}
  void Delay(uint32_t milliseconds) override;

 private:
  long date_offset_days_ = 0;  // moved by the DOS set-date call
  int last_tick_day_ = -1;     // for the tick service's midnight indicator
};

}  // namespace tolvar
