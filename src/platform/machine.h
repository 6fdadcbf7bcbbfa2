// The PC and DOS services below the program that are not files: software
// interrupts at register level, interrupt vectors, the BIOS tick counter and a
// millisecond delay. Production answers as plain DOS with no multitasker, no
// multiplex idle support and no resident host driver; tests use a scripted fake.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvar {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;

  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
};

// segment:offset of an interrupt vector, packed as segment << 16 | offset.
inline constexpr uint32_t FarPointer(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 16) | offset;
}

// One tick of the PC timer: 65536 / 1193180 s, about 54.9 ms.
inline constexpr std::chrono::nanoseconds kPcTickDuration{54925493};

class Machine {
 public:
  virtual ~Machine() = default;
  // Issues software interrupt `number` with `registers` in and out. Never
  // fails as a call: a service the machine does not offer leaves the
  // registers as given (or sets carry, as that service would on DOS), which
  // callers read as "not there". The DOS idle call may sleep until the tick
  // can next change; a break or a hang-up not yet raised ends that sleep.
  virtual void Interrupt(uint8_t number, Registers& registers) = 0;
  // The vector's segment:offset (FarPointer); 0 for one nothing is hooked
  // to, which on POSIX is every vector. Never fails.
  virtual uint32_t ReadVector(uint8_t number) = 0;
  // The 32-bit tick count in the BIOS data area at 0040h:006Ch. Never fails;
  // restarts from 0 at midnight, as the BIOS count did.
  virtual uint32_t ReadBiosTickCounter() = 0;
  // The STI after a time slice was given away; nothing to fail, no state.
  virtual void EnableInterrupts() = 0;
  // Sleeps about `milliseconds`; callers flush the screen first. A break or
  // a hang-up not yet raised cuts it short (the caller looks at the flags);
  // nothing else does, and nothing is left changed.
  virtual void Delay(uint32_t milliseconds) = 0;
  // How long one tick of the BIOS clock lasts in real time, for the waits
  // the system does in one piece instead of by reading the clock (a wait in
  // the kernel for another node's lock). The PC's unless a machine says so.
  virtual std::chrono::nanoseconds TickDuration() const { return kPcTickDuration; }
};

}  // namespace tolvar
