// How much processor time the retry waits cost on the production machine:
// 20 waits of 9 ticks by each wait method, wall time against user + system
// time. A wait that spun instead of yielding would show a ratio near 100 %.
//
//   wait_cpu_bench [waits]      (default 20)
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "host/waits.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace {

using namespace tolvar;

// The waits never read a key.
class NoKeyboard : public Keyboard {
 public:
  KeyRead ReadByte() override { return KeyRead{KeyEvent::kHangUp, 0}; }
};

double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int waits = argc > 1 ? std::atoi(argv[1]) : 20;
  Screen screen;
  NoKeyboard keyboard;
  PosixFileSystem files;
  PosixMachine machine;
  SignalFlags signals;
  Platform platform{screen, keyboard, files, machine, signals};

  struct Method {
    uint8_t code;
    const char* name;
  };
  const Method methods[] = {{kWaitDosClock, "1 DOS clock"},
                            {kWaitBiosTickService, "0 BIOS tick service"},
                            {kWaitBiosTickCounter, "2 BIOS tick counter"}};
  int worst_failed = 0;
  std::printf("%d waits of 9 ticks per method\n", waits);
  std::printf("%-22s %10s %10s %8s\n", "method", "wall s", "cpu s", "cpu/wall");
  for (const Method& method : methods) {
    Multitasker state;
    DetectMultitasker(machine, state);
    state.WaitMethod = method.code;
    const double wall0 = WallSeconds();
    const double cpu0 = CpuSeconds();
    for (int i = 0; i < waits; ++i) WaitTicks(platform, state, 9);
    const double wall = WallSeconds() - wall0;
    const double cpu = CpuSeconds() - cpu0;
    const double ratio = wall > 0 ? cpu / wall : 0;
    std::printf("%-22s %10.3f %10.4f %7.2f%%\n", method.name, wall, cpu, ratio * 100);
    if (ratio >= 0.05) worst_failed = 1;
  }
  std::printf("target: below 5%% -> %s\n", worst_failed ? "MISSED" : "met");
  return worst_failed;
}
