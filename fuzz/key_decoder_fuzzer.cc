// The terminal key decoder on arbitrary input bytes. The first byte picks the
// terminal's encoding; the rest arrive through a pipe whose writer has gone,
// so the decoder sees the whole input and then the end of the line, and never
// waits out its escape-sequence pause.
//
// What must hold for any input: the reads end in a hang-up, and the number of
// key reads before it is bounded by the input; an extended key is a 0
// followed by one of the scan codes the decoder knows; a line feed and DEL
// never reach the door as they are (they are Enter and Backspace); after the
// hang-up every read is a hang-up.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"

namespace tolvar::fuzz {
namespace {

// A pipe holds at least this much without a reader (Linux: 64 KiB), so the
// whole input is written before the first read.
constexpr size_t kMaxInput = 60000;

bool KnownScanCode(uint8_t code) {
  switch (code) {
    case 3:   // Ctrl-@
    case 15:  // Shift-Tab
    case scan::kHome:
    case scan::kUp:
    case scan::kPageUp:
    case scan::kLeft:
    case scan::kRight:
    case scan::kEnd:
    case scan::kDown:
    case scan::kPageDown:
    case scan::kInsert:
    case scan::kDelete: return true;
    default: return code >= scan::kF1 && code < scan::kF1 + 10;
  }
}

}  // namespace
}  // namespace tolvar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvar;
  using namespace tolvar::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  const TerminalEncoding encoding =
      (data[0] & 1) ? TerminalEncoding::kUtf8 : TerminalEncoding::kCp437;
  const uint8_t* input = data + 1;
  const size_t length = size - 1;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fds[1], input + written, length - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  TOLVAR_FUZZ_CHECK(written == length, "the pipe took the whole input");

  {
    SignalFlags signals;
    TerminalKeyboard keyboard(fds[0], signals, encoding);
    // Every key uses at least one input byte, except the extended keys that
    // stand for one byte (a NUL) and so come as two reads.
    const size_t most_reads = 2 * length + 1;
    size_t reads = 0;
    bool expect_scan_code = false;
    for (;;) {
      const KeyRead key = keyboard.ReadByte();
      ++reads;
      TOLVAR_FUZZ_CHECK(reads <= most_reads, "reads bounded by the input");
      TOLVAR_FUZZ_CHECK(key.event != KeyEvent::kBreak, "no break without a signal");
      if (key.event == KeyEvent::kHangUp) {
        TOLVAR_FUZZ_CHECK(!expect_scan_code, "an extended key is never cut off");
        break;
      }
      if (expect_scan_code) {
        TOLVAR_FUZZ_CHECK(KnownScanCode(key.byte), "a scan code the decoder knows");
        expect_scan_code = false;
        continue;
      }
      TOLVAR_FUZZ_CHECK(key.byte != '\n', "a line feed arrives as Enter");
      TOLVAR_FUZZ_CHECK(key.byte != 127, "DEL arrives as Backspace");
      if (encoding == TerminalEncoding::kCp437 && key.byte >= 0x80) {
        // Raw CP437: a high byte is only ever the byte typed.
        TOLVAR_FUZZ_CHECK(std::find(input, input + length, key.byte) != input + length,
                          "a CP437 byte that was typed");
      }
      expect_scan_code = key.byte == 0;
    }
    for (int i = 0; i < 3; ++i) {
      TOLVAR_FUZZ_CHECK(keyboard.ReadByte().event == KeyEvent::kHangUp, "hung up for good");
    }
  }
  ::close(fds[0]);
  return 0;
}
