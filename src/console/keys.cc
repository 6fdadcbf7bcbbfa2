#include "console/keys.h"

#include "platform/signals.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// One byte from the keyboard service. A break or hang-up noticed by the
// keyboard itself unwinds here, so no widget ever sees a made-up key. It is
// raised the way a signal is: a break taken, so the retries of the shutdown
// that follows do not stop again on this same Ctrl-Break; a hang-up marked
// raised, so the write-back after it can wait and retry in peace.
uint8_t NextByte(Platform& platform) {
  const KeyRead read = platform.keyboard.ReadByte();
  switch (read.event) {
    case KeyEvent::kByte: return read.byte;
    case KeyEvent::kBreak: RequestBreak(platform.signals); break;
    case KeyEvent::kHangUp: RequestHangUp(platform.signals); break;
  }
  CheckSignals(platform.signals);
  // Only a hang-up raised once already gets here: the caller is still gone
  // and there is no key to give.
  throw CallerHangUp{};
}

}  // namespace

Key ReadKeyCode(Console& console) {
  Platform& platform = console.platform;
  CheckSignals(platform.signals);
  // Everything drawn so far must be on the caller's screen before we wait.
  platform.screen.Flush();
  // A write that failed in that flush means the caller is gone (the terminal
  // flags it as a hang-up); waiting for a key from them could block forever.
  CheckSignals(platform.signals);
  const uint8_t byte = NextByte(platform);
  if (byte != 0) return Key{byte, false};
  // The scan code follows the 0 at once; it is part of the same key, so there
  // is nothing to flush in between.
  return Key{NextByte(platform), true};
}

void Delay(Console& console, uint32_t milliseconds) {
  Platform& platform = console.platform;
  CheckSignals(platform.signals);
  platform.screen.Flush();
  platform.machine.Delay(milliseconds);
  CheckSignals(platform.signals);
}

}  // namespace tolvar
