// Typed forms of the PC and DOS services the program calls through software
// interrupts, so that the callers read as what they do and the fake machine
// still sees every call. The interrupt numbers are named here once; only
// this file, the machines and their tests build registers.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace tolvar {

inline constexpr uint8_t kSystemServicesInterrupt = 0x15;  // DESQview's yield
inline constexpr uint8_t kBiosTimeInterrupt = 0x1A;        // the tick service
inline constexpr uint8_t kDosInterrupt = 0x21;
inline constexpr uint8_t kDosIdleInterrupt = 0x28;
inline constexpr uint8_t kMultiplexInterrupt = 0x2F;
inline constexpr uint8_t kDriverSignatureVector = 0x79;   // the host driver's mark
inline constexpr uint8_t kDriverServiceInterrupt = 0x7E;  // the host driver's calls

struct DosDate {
  int year = 1980;  // 1980..2099
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  friend bool operator==(const DosDate&, const DosDate&) = default;
};

// What DOS accepts in a set-date call: 1980 to 2099 and a real calendar day.
bool IsValidDosDate(const DosDate& date);

struct DosTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DosVersion {
  int major = 0, minor = 0;
  // 3.30 as 330, for comparisons.
  int Combined() const { return major * 100 + minor; }
};

DosDate GetDosDate(Machine& machine);                    // 21h AH = 2Ah
void SetDosDate(Machine& machine, const DosDate& date);  // 21h AH = 2Bh
DosTime GetDosTime(Machine& machine);                    // 21h AH = 2Ch
DosVersion GetDosVersion(Machine& machine);              // 21h AH = 30h

// The multitaskers' presence checks. OS/2 has none of its own: its DOS box
// answers the version call with major version 20.
bool DesqviewAnswers(Machine& machine);         // 21h AX = 2B01h with "DESQ" in CX:DX
bool WindowsEnhancedAnswers(Machine& machine);  // 2Fh AX = 1600h
bool WindowsStandardAnswers(Machine& machine);  // 2Fh AX = 4680h
bool DoubleDosAnswers(Machine& machine);        // 21h AH = E4h

// Handing the rest of the time slice back.
void DesqviewPause(Machine& machine);      // 15h AX = 1000h
void DoubleDosGiveAway(Machine& machine);  // 21h AX = EE01h
// True when the multiplex idle call was taken (AL = 0): the yield is done.
bool MultiplexIdle(Machine& machine);  // 2Fh AX = 1680h
void DosIdle(Machine& machine);        // 28h

// The BIOS tick service: the tick count (CX:DX) and the midnight indicator
// (AL = 1), which the service reports once and clears.
struct TickServiceReading {
  uint32_t ticks = 0;
  bool midnight = false;
};
TickServiceReading ReadTickService(Machine& machine);  // 1Ah AH = 00h

// The resident host driver's status call, which tells it a door is running.
void HostDriverStatus(Machine& machine);  // 7Eh AX = 00C7h, CX = 0

}  // namespace tolvar
