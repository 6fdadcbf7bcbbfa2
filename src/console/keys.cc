#include "console/keys.h"

#include "platform/signals.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// One byte from the keyboard service. A break or hang-up noticed by the
// keyboard itself unwinds here, so no widget ever sees a made-up key.
uint8_t NextByte(Platform& platform) {
  const KeyRead read = platform.keyboard.ReadByte();
  switch (read.event) {
    case KeyEvent::kByte:
      return read.byte;
    case KeyEvent::kBreak:
      // Taken, as CheckSignals takes it: the retries of the shutdown that
      // follows must not stop again on this same Ctrl-Break.
      platform.signals.break_requested = 0;
      throw ProgramStop{255};
    case KeyEvent::kHangUp:
      // Marked as raised as well as requested: the write-back that main()
      // does after a hang-up waits and retries, and must not be interrupted
      // a second time by this same hang-up.
      platform.signals.hang_up_requested = 1;
      platform.signals.hang_up_raised = true;
      throw CallerHangUp{};
  }
  throw CallerHangUp{};  // unreachable: every event is handled above
}

}  // namespace

uint8_t ReadKeyCode(Console& console) {
  Platform& platform = console.platform;
  console.ExtendedKey = false;
  CheckSignals(platform.signals);
  // Everything drawn so far must be on the caller's screen before we wait.
  platform.screen.Flush();
  // A write that failed in that flush means the caller is gone (the terminal
  // flags it as a hang-up); waiting for a key from them could block forever.
  CheckSignals(platform.signals);
  const uint8_t byte = NextByte(platform);
  if (byte != 0) return byte;
  // The scan code follows the 0 at once; it is part of the same key, so there
  // is nothing to flush in between.
  const uint8_t scan_code = NextByte(platform);
  console.ExtendedKey = true;
  return scan_code;
}

void Delay(Console& console, uint32_t milliseconds) {
  Platform& platform = console.platform;
  CheckSignals(platform.signals);
  platform.screen.Flush();
  platform.machine.Delay(milliseconds);
  CheckSignals(platform.signals);
}

}  // namespace tolvar
