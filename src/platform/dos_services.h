// Typed forms of the DOS services that go through interrupt 21h, so that the
// callers read as what they do and the fake machine still sees every call.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace tolvar {

struct DosDate {
  int year = 1980;  // 1980..2099
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  friend bool operator==(const DosDate&, const DosDate&) = default;
};

struct DosTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DosVersion {
  int major = 0, minor = 0;
  // 3.30 as 330, for comparisons.
  int Combined() const { return major * 100 + minor; }
};

DosDate GetDosDate(Machine& machine);                     // AH = 2Ah
void SetDosDate(Machine& machine, const DosDate& date);   // AH = 2Bh
DosTime GetDosTime(Machine& machine);                     // AH = 2Ch
DosVersion GetDosVersion(Machine& machine);               // AH = 30h

}  // namespace tolvar
