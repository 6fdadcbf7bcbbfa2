// Test support for the host interface: a Host on a test platform whose screen
// counts flushes (every timed wait flushes first, so the count is the number
// of waits), a BIOS clock that moves one tick per reading so that waits end
// at once, and a temporary directory.
#pragma once

#include <string>

#include "host/host.h"
#include "host/shared_file.h"
#include "platform/screen.h"
#include "platform/termination.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

inline constexpr int kNoStop = -1;

// The exit code of the stop `action` asks for, or kNoStop.
template <typename Action>
int StopCode(Action action) {
  try {
    action();
  } catch (const ProgramStop& stop) {
    return stop.exit_code;
  }
  return kNoStop;
}

class FlushCounter : public ScreenSink {
 public:
  void PutCells(int, int, std::span<const Cell>) override {}
  void ClearScreen(uint8_t) override {}
  void ClearToEndOfLine(int, int, uint8_t) override {}
  void ScrollUp(uint8_t) override {}
  void Flush(int, int) override { ++flushes; }
  int flushes = 0;
};

struct HostRig {
  HostRig() {
    // One tick per reading of the tick service: a 9-tick wait costs 11 readings.
    tp.machine.OnInterrupt(0x1A, [this](Registers& r) {
      ++clock;
      r.cx = 0;
      r.dx = static_cast<uint16_t>(clock);
      r.set_al(0);
    });
    host.multitasker.WaitMethod = 0;
    StartSharedFiles(host);
  }

  int Waits() const { return sink.flushes; }
  // Row text without trailing blanks.
  std::string Row(int row) const {
    std::string text = screen.RowText(row);
    const size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
  }

  // Rows `first` to `last` as one text without trailing blanks, for lines
  // long enough to wrap.
  std::string Rows(int first, int last) const {
    std::string text;
    for (int row = first; row <= last; ++row) text += screen.RowText(row);
    const size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
  }

  TestPlatform tp;
  FlushCounter sink;
  Screen screen{&sink};
  Platform platform{screen, tp.keys, tp.files, tp.machine, tp.signals};
  Host host{platform};
  TempDir dir;
  uint32_t clock = 0;
};

}  // namespace tolvar::testing
