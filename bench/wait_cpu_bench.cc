// How much processor time the retry waits cost on the production machine:
// waits of 9 ticks by each wait method, and waits of 9 ticks for a lock that
// another process never lets go, wall time against user + system time. A
// wait that spun instead of sleeping would show a ratio near 100 %.
//
//   wait_cpu_bench [--table] [waits]      (default 5 waits, 3 runs each)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "cpu_share.h"
#include "figures.h"
#include "host/waits.h"
#include "platform/dos_error.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "testing/temp_dir.h"

namespace {

using namespace tolvar;
using tolvar::bench::CpuShare;

constexpr int kRuns = 3;
constexpr int16_t kWaitTicks = 9;

// The waits never read a key.
class NoKeyboard : public Keyboard {
 public:
  KeyRead ReadByte() override { return KeyRead{KeyEvent::kHangUp, 0}; }
};

// The production machine, counting its idle calls: each one is a wake-up.
class CountingMachine : public PosixMachine {
 public:
  void Interrupt(uint8_t number, Registers& registers) override {
    if (number == 0x28) ++idle_calls;
    PosixMachine::Interrupt(number, registers);
  }
  long idle_calls = 0;
};

// A child that holds a lock of the whole file until it is killed.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    PosixFileSystem files;
    std::unique_ptr<File> file;
    const char answer =
        files.OpenExisting(path, &file) == 0 && file->LockRegion(0, 0) == 0 ? 'L' : 'E';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  const bool locked = read(ready[0], &answer, 1) == 1 && answer == 'L';
  close(ready[0]);
  if (!locked) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using tolvar::bench::Median;
  const tolvar::bench::Arguments arguments = tolvar::bench::ParseArguments(argc, argv);
  const bool table = arguments.table;
  const int waits = tolvar::bench::CountArgument(arguments, 5);
  Screen screen;
  NoKeyboard keyboard;
  PosixFileSystem files;
  CountingMachine machine;
  SignalFlags signals;
  Platform platform{screen, keyboard, files, machine, signals};

  struct Method {
    uint8_t code;
    const char* name;
  };
  const Method methods[] = {{kWaitDosClock, "method 1, DOS clock"},
                            {kWaitBiosTickService, "method 0, BIOS tick service"},
                            {kWaitBiosTickCounter, "method 2, BIOS tick counter"}};
  struct Figure {
    std::string name;
    double cpu_percent;
    double wakeups_per_wait;
  };
  std::vector<Figure> figures;
  for (const Method& method : methods) {
    std::vector<double> shares;
    machine.idle_calls = 0;
    for (int run = 0; run < kRuns; ++run) {
      Multitasker state;
      DetectMultitasker(machine, state);
      state.WaitMethod = method.code;
      shares.push_back(CpuShare([&] {
        for (int i = 0; i < waits; ++i) WaitTicks(platform, state, kWaitTicks);
      }));
    }
    figures.push_back({std::string("CPU during a 9-tick wait, ") + method.name, Median(shares),
                       static_cast<double>(machine.idle_calls) / (kRuns * waits)});
  }

  // The wait after an attempt that met another process's lock, in the kernel.
  testing::TempDir dir;
  const std::string path = dir.File("TOLVAR.DAT");
  std::ofstream(path) << "accounts";
  const pid_t holder = HoldLock(path);
  if (holder > 0) {
    std::unique_ptr<File> file;
    if (files.OpenExisting(path, &file) == 0 && file->LockRegion(0, 0) == kDosLockViolation) {
      std::vector<double> shares;
      int taken = 0;
      for (int run = 0; run < kRuns; ++run) {
        Multitasker state;
        state.WaitMethod = kWaitBiosTickCounter;
        shares.push_back(CpuShare([&] {
          for (int i = 0; i < waits; ++i) {
            taken += WaitTicksForRegion(platform, state, {*file, 0, 0}, kWaitTicks) ? 1 : 0;
          }
        }));
      }
      figures.push_back({"CPU during a 9-tick wait for a lock never let go", Median(shares), 0});
      if (taken != 0)
        std::fprintf(stderr, "the lock was taken %d times: the holder let go\n", taken);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }

  for (const Figure& figure : figures) {
    tolvar::bench::Figure(table, figure.name, figure.cpu_percent, "target", 0.2, "%");
    std::fprintf(stderr, "%s: %.1f idle calls per wait\n", figure.name.c_str(),
                 figure.wakeups_per_wait);
  }
  return 0;
}
