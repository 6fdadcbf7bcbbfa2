/*
 * Answers the interrupts a program issues without any DOS below it, and keeps a record of each
 * one. Interrupt hands the registers to the test's handler or, where there is none, to the
 * plain-DOS answers, which draw on the date, the version and the scripted clocks. Interrupt 1Ah
 * and ReadBiosTickCounter share one tick script and one read count, so a read through either moves
 * both on. Clock readings pass through CountReading, which ends a wait on a clock that stands
 * still by throwing.
 */
#include "testing/fake_machine.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace tolvar::testing {
namespace {

// 0 = Sunday, as DOS reports it in AL.
uint8_t Weekday(const DosDate& date) {
  const std::chrono::year_month_day ymd{std::chrono::year{date.year},
                                        std::chrono::month{static_cast<unsigned>(date.month)},
                                        std::chrono::day{static_cast<unsigned>(date.day)}};
  // A test can set the date field directly to a day that does not exist; that gives 0 rather than
  // a conversion of an invalid date.
  if (!ymd.ok()) return 0;
  return static_cast<uint8_t>(std::chrono::weekday{std::chrono::sys_days{ymd}}.c_encoding());
}

}  // namespace

FakeMachine::FakeMachine() = default;

void FakeMachine::CountReading(ClockReadings& clock, uint32_t value, const char* name) {
  // The read flag keeps a first reading of 0 from matching the initial last value. Any change of
  // value, backwards too, starts the count again.
  clock.still = clock.read && value == clock.last ? clock.still + 1 : 0;
  clock.read = true;
  clock.last = value;
  // The first reading leaves still at 0, so with a limit of 100000 the clock may give the same
  // value 100001 times, and the next reading throws.
  if (clock.still > kStillClockReadings) {
    throw std::logic_error(std::string("FakeMachine: the ") + name + " did not move in " +
                           std::to_string(kStillClockReadings) +
                           " readings, so a wait on it never ends: script the clock");
  }
}

uint32_t FakeMachine::NextTick() {
  ++tick_reads_;
  const uint32_t value = tick_script_.empty() ? 0 : tick_script_[tick_next_];
  // The index stops on the last entry, which makes it repeat: a script of 5, 9 gives 5, 9, 9. An
  // empty script gives 0 and never moves the index.
  if (tick_next_ + 1 < tick_script_.size()) ++tick_next_;
  CountReading(tick_readings_, value, "tick count");
  return value;
}

void FakeMachine::Interrupt(uint8_t number, Registers& registers) {
  // The registers are copied before the answer overwrites them, so the record keeps what the
  // program passed.
  InterruptCall call{number, registers, {}};
  auto handler = handlers_.find(number);
  if (handler != handlers_.end()) {
    handler->second(registers);
  } else {
    AnswerAsPlainDos(number, registers);
  }
  call.out = registers;
  // Recorded only once answered: a call whose answer throws leaves no record.
  calls_.push_back(call);
}

void FakeMachine::AnswerAsPlainDos(uint8_t number, Registers& registers) {
  switch (number) {
    case kDosInterrupt:
      switch (registers.ah()) {
        case 0x2A:
          registers.cx = static_cast<uint16_t>(date.year);
          registers.set_dh(static_cast<uint8_t>(date.month));
          registers.set_dl(static_cast<uint8_t>(date.day));
          registers.set_al(Weekday(date));
          break;
        case 0x2B:
          // Also answers the DESQview probe (AX=2B01h, CX=4445h): an invalid
          // date, refused with AL=FFh, which is how plain DOS says "no DESQview".
          if (IsValidDosDate(DosDate{registers.cx, registers.dh(), registers.dl()})) {
            // The new date is kept, so a later 2Ah call reads it back; a refused one leaves the
            // field alone.
            date = DosDate{registers.cx, registers.dh(), registers.dl()};
            registers.set_al(0);
          } else {
            registers.set_al(0xFF);
          }
          break;
        case 0x2C: {
          const int hundredths =
              hundredths_script_.empty() ? 0 : hundredths_script_[hundredths_next_];
          if (hundredths_next_ + 1 < hundredths_script_.size()) ++hundredths_next_;
          CountReading(hundredths_readings_, static_cast<uint32_t>(hundredths), "DOS clock");
          // Hour, minute and second stay 0, so only the hundredths tell one reading from the next.
          registers.cx = 0;
          registers.dx = 0;
          registers.set_dl(static_cast<uint8_t>(hundredths));
          break;
        }
        case 0x30:
          registers.set_al(static_cast<uint8_t>(version.major));
          registers.set_ah(static_cast<uint8_t>(version.minor));
          break;
        case 0xE4:
          registers.set_al(0);  // DoubleDOS probe: not present
          break;
        default: break;
      }
      break;
    case kMultiplexInterrupt:
      if (registers.ax == 0x1600) {
        registers.set_al(0);  // no Windows enhanced mode
      } else if (registers.ax == 0x1680) {
        registers.set_al(0x80);  // the multiplex idle call is not supported
      }
      // 4680h stays as given: AX is not 0, so no Windows standard mode.
      break;
    case kBiosTimeInterrupt:
      if (registers.ah() == 0x00) {
        // Taken before NextTick raises the count, which makes the index 0-based: a midnight read
        // of 1 flags the second tick read. The default of -1 matches none.
        const int read_index = tick_reads_;
        const uint32_t ticks = NextTick();
        registers.cx = static_cast<uint16_t>(ticks >> 16);
        registers.dx = static_cast<uint16_t>(ticks);
        registers.set_al(read_index == midnight_read_ ? 1 : 0);
      }
      break;
    default: break;  // 28h, 15h, 7Eh and the rest: recorded only
  }
}

uint32_t FakeMachine::ReadVector(uint8_t number) {
  auto vector = vectors_.find(number);
  // A vector the test has not set reads as 0, without adding an entry to the map.
  return vector == vectors_.end() ? 0 : vector->second;
}

uint32_t FakeMachine::ReadBiosTickCounter() { return NextTick(); }

// Nothing sleeps here; the time is only added up, and the scripted clocks do not move with it.
void FakeMachine::Delay(uint32_t milliseconds) { total_delay_ms_ += milliseconds; }

int FakeMachine::CountCalls(uint8_t number) const {
  int count = 0;
  for (const InterruptCall& call : calls_) count += call.number == number ? 1 : 0;
  return count;
}

int FakeMachine::CountCalls(uint8_t number, uint16_t ax) const {
  int count = 0;
  // Compares AX as issued, since the answer may have changed it.
  for (const InterruptCall& call : calls_)
    count += (call.number == number && call.in.ax == ax) ? 1 : 0;
  return count;
}

}  // namespace tolvar::testing
