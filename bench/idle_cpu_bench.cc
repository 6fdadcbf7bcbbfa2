// How much processor time the key read costs while the caller sends nothing:
// the production keyboard waiting out a quiet time on a line nobody writes
// to, and a whole idle limit in the console's key read (the wait, the
// warning painted by the real terminal, the wait to the end). A wait that
// woke up to look at the clock would show here.
//
//   idle_cpu_bench [--table]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "arguments.h"
#include "console/console.h"
#include "console/keys.h"
#include "cpu_share.h"
#include "figures.h"
#include "platform/ansi_terminal.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "platform/termination.h"

namespace {

using namespace tolvar;
using tolvar::bench::CpuShare;

constexpr int kRuns = 3;
constexpr std::chrono::seconds kQuiet{2};
constexpr int kLimitSeconds = 10;  // the shortest the option allows

}  // namespace

int main(int argc, char** argv) {
  const bool table = tolvar::bench::ParseArguments(argc, argv).table;
  // The caller's line: a pipe whose writing end stays open and silent.
  int line[2];
  if (pipe(line) != 0) return 1;
  const int screen_fd = open("/dev/null", O_WRONLY);
  if (screen_fd < 0) return 1;

  SignalFlags signals;
  AnsiTerminal terminal(screen_fd, TerminalEncoding::kUtf8, signals);
  Screen screen(&terminal);
  TerminalKeyboard keyboard(line[0], signals);
  PosixFileSystem files;
  PosixMachine machine(signals);
  Platform platform{screen, keyboard, files, machine, signals};

  std::vector<double> shares;
  shares.reserve(kRuns);
  int idle = 0;
  for (int run = 0; run < kRuns; ++run) {
    shares.push_back(CpuShare(
        [&] { idle += keyboard.ReadByteWithin(kQuiet).event == KeyEvent::kIdle ? 1 : 0; }));
  }
  if (idle != kRuns) std::fprintf(stderr, "a quiet wait ended early\n");
  tolvar::bench::Figure(table, "CPU while a key read waits out 2 s of quiet",
                        tolvar::bench::Median(shares), "target", 0.05, "%");

  // One whole idle limit through the console, as a session meets it.
  screen.ClearScreen();
  screen.Write("Command:  Deposit  Withdraw  TolStats  Quit");
  Console console(platform);
  uint8_t colour = 13;
  console.idle.seconds = kLimitSeconds;
  console.idle.warning_colour = &colour;
  bool ended = false;
  const double share = CpuShare([&] {
    try {
      ReadKeyCode(console);
    } catch (const CallerHangUp&) {
      ended = console.idle.reached;
    }
  });
  if (!ended) std::fprintf(stderr, "the idle limit did not end the read\n");
  tolvar::bench::Figure(table, "CPU over a 10 s idle limit, warning included", share, "target",
                        0.05, "%");
  close(line[1]);
  close(line[0]);
  close(screen_fd);
  return ended && idle == kRuns ? 0 : 1;
}
