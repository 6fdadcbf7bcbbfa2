#include "console/keys.h"

#include <chrono>

#include "platform/signals.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// One byte from the keyboard service. A break or hang-up noticed by the
// keyboard itself unwinds here, so no widget ever sees a made-up key. It is
// raised the way a signal is: a break taken, so the retries of the shutdown
// that follows do not stop again on this same Ctrl-Break; a hang-up marked
// raised, so the write-back after it can wait and retry in peace.
uint8_t ByteOf(Platform& platform, const KeyRead& read) {
  switch (read.event) {
    case KeyEvent::kByte: return read.byte;
    case KeyEvent::kBreak: RequestBreak(platform.signals); break;
    case KeyEvent::kHangUp: RequestHangUp(platform.signals); break;
    case KeyEvent::kIdle: break;  // only a limited read gives it, and looks at it first
  }
  CheckSignals(platform.signals);
  // Only a hang-up raised once already gets here: the caller is still gone
  // and there is no key to give.
  throw CallerHangUp{};
}

uint8_t NextByte(Platform& platform) { return ByteOf(platform, platform.keyboard.ReadByte()); }

// The first byte of a key under the idle limit: the time counts only while
// the keyboard waits for the caller, so nothing the door does between two
// reads (file work, lock waits, output) is the caller's idleness. The warning
// is painted over row 25 and taken down again by the renderer; the screen
// model under it never changes, so the key that answers it acts on the
// screen below as it would have without it.
uint8_t FirstByteWithinLimit(Console& console) {
  Platform& platform = console.platform;
  using std::chrono::seconds;
  const int warn_after = IdleWarningAfter(console.idle.seconds);
  KeyRead read = platform.keyboard.ReadByteWithin(seconds(warn_after));
  if (read.event != KeyEvent::kIdle) return ByteOf(platform, read);

  const int left = console.idle.seconds - warn_after;
  const uint8_t colour = console.idle.warning_colour ? *console.idle.warning_colour : 0;
  platform.screen.Overlay(kScreenRows, IdleWarningRow(left, colour), /*bell=*/true);
  // The overlay's write may have found the caller gone.
  CheckSignals(platform.signals);
  read = platform.keyboard.ReadByteWithin(seconds(left));
  if (read.event != KeyEvent::kIdle) {
    if (read.event == KeyEvent::kByte) platform.screen.Flush();  // row 25 back at once
    return ByteOf(platform, read);
  }
  // A break or hang-up that came with the deadline is what ends the run.
  CheckSignals(platform.signals);
  // The end is a hang-up's, but the caller is still there to see the box:
  // nothing is flagged for the terminal, and the hang-up counts as raised so
  // that a real one during the write-back cannot cut it short.
  console.idle.reached = true;
  platform.signals.hang_up_raised = true;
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
  const uint8_t byte =
      console.idle.seconds > 0 ? FirstByteWithinLimit(console) : NextByte(platform);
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
