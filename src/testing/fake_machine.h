// A scripted Machine: each interrupt is answered by a handler the test sets
// (or by a plain-DOS default), and every call is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/dos_services.h"
#include "platform/machine.h"

namespace tolvar::testing {

struct InterruptCall {
  uint8_t number;
  Registers in;   // registers as the program passed them
  Registers out;  // registers as the fake answered
};

class FakeMachine : public Machine {
 public:
  using Handler = std::function<void(Registers&)>;

  FakeMachine();

  void Interrupt(uint8_t number, Registers& registers) override;
  uint32_t ReadVector(uint8_t number) override;
  uint32_t ReadBiosTickCounter() override;
  void EnableInterrupts() override { ++interrupts_enabled_; }
  void Delay(uint32_t milliseconds) override;
  std::chrono::nanoseconds TickDuration() const override { return tick_duration; }

  // Answers interrupt `number` (all functions) with `handler`; replaces the
  // default. Defaults act as plain DOS 5.00 without multitasker or driver:
  // 21h 2Ah/2Bh/2Ch/30h from the fields below, multitasker probes negative,
  // 2Fh 1680h returns AL=80h, 1Ah from `ticks`, others leave registers as given.
  void OnInterrupt(uint8_t number, Handler handler) { handlers_[number] = std::move(handler); }
  void SetVector(uint8_t number, uint32_t value) { vectors_[number] = value; }
  // The plain-DOS default, for handlers that answer only some functions of
  // an interrupt as another environment would and leave the rest to DOS.
  void AnswerAsPlainDos(uint8_t number, Registers& registers);

  // Every read of the BIOS tick counter (ReadBiosTickCounter and interrupt
  // 1Ah AH=0) takes the next value of this list; the last value repeats.
  void ScriptTicks(std::vector<uint32_t> ticks) {
    tick_script_ = std::move(ticks);
    tick_next_ = 0;
  }
  // Every DOS get-time call takes the next hundredths value; the last repeats.
  void ScriptHundredths(std::vector<int> hundredths) {
    hundredths_script_ = std::move(hundredths);
    hundredths_next_ = 0;
  }
  // Midnight indicator answered by interrupt 1Ah on the given read (0-based,
  // counted over all tick reads as tick_reads() counts them); AL=0 otherwise.
  void MidnightOnTickRead(int read_index) { midnight_read_ = read_index; }

  // A wait polls its clock until it moves, and every poll is recorded, so a
  // clock the test left still (the scripts' last value repeats, and both
  // start at 0) would fill the memory until the door ends with the heap
  // fault. After this many readings in a row that find the tick count or the
  // hundredths where the reading before left them, the next reading throws
  // std::logic_error instead, naming the cause. Readings a test's own
  // handler answers are not counted.
  static constexpr int kStillClockReadings = 100000;

  DosDate date{1996, 2, 28};
  // The real time of a tick for waits done in one piece (a lock wait in the
  // kernel): the PC's by default; tests make it short, or long enough that
  // only the event they wait for can end the wait.
  std::chrono::nanoseconds tick_duration = kPcTickDuration;
  DosVersion version{5, 0};

  // Recorded calls.
  const std::vector<InterruptCall>& calls() const { return calls_; }
  int CountCalls(uint8_t number) const;
  int CountCalls(uint8_t number, uint16_t ax) const;
  uint64_t total_delay_ms() const { return total_delay_ms_; }
  int interrupts_enabled() const { return interrupts_enabled_; }
  int tick_reads() const { return tick_reads_; }

 private:
  // What one clock answered last, and how many readings in a row found it so.
  struct ClockReadings {
    bool read = false;
    uint32_t last = 0;
    int still = 0;
  };
  uint32_t NextTick();
  static void CountReading(ClockReadings& clock, uint32_t value, const char* name);
  std::map<uint8_t, Handler> handlers_;
  std::map<uint8_t, uint32_t> vectors_;
  std::vector<InterruptCall> calls_;
  std::vector<uint32_t> tick_script_{0};
  size_t tick_next_ = 0;
  int tick_reads_ = 0;
  int midnight_read_ = -1;
  std::vector<int> hundredths_script_{0};
  size_t hundredths_next_ = 0;
  ClockReadings tick_readings_, hundredths_readings_;
  uint64_t total_delay_ms_ = 0;
  int interrupts_enabled_ = 0;
};

}  // namespace tolvar::testing
