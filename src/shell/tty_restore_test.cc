// The built door on a pseudo-terminal, as a host that hands the caller's line
// over as a tty runs it: the door puts the tty in raw mode, and every way it
// ends must give the line back exactly as it found it, or the host (or the
// next door) reads a line that neither echoes nor breaks lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HostFixture;
using testing::TempDir;

// Every field of a termios that a program can change, told field by field.
std::string TermiosDifference(const termios& before, const termios& after) {
  std::ostringstream out;
  auto field = [&out](const char* name, unsigned long was, unsigned long is) {
    if (was != is) out << " " << name << " " << std::hex << was << " -> " << is << std::dec;
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  field("c_line", before.c_line, after.c_line);
  for (size_t i = 0; i < NCCS; ++i) {
    field(("c_cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i], after.c_cc[i]);
  }
  field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

// A pseudo-terminal: the test holds the master (the caller's side) and one
// descriptor of the slave, to read its settings while nobody else has it open.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_name_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    const winsize size{25, 80, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &size);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_name() const { return slave_name_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string slave_name_;
};

// How a case ends the door once its main screen is up (or at once, for the
// endings that come before it).
enum class Action { kNone, kKeys, kSignal };

struct Ending {
  const char* name;
  std::function<void(HostFixture&)> host;  // changes to the demo BBS
  bool with_argument;
  const char* bank_config;  // TOLVACON.FIG bytes to write first; nullptr: none
  Action action;
  const char* keys;
  int signal;
  int exit_code;
};

// Test names and failures show the case by its name, not as bytes.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class TtyRestoreTest : public ::testing::TestWithParam<Ending> {};

TEST_P(TtyRestoreTest, TheLineIsGivenBackAsItWas) {
  const Ending& ending = GetParam();
  TempDir work;
  const std::string bbs = work.path() + "bbs/";
  std::filesystem::create_directories(bbs);
  HostFixture host = testing::DemoBbs();
  if (ending.host) ending.host(host);
  host.Write(bbs);
  if (ending.bank_config != nullptr) {
    const std::string text = ending.bank_config;
    testing::WriteFileBytes(work.File("TOLVACON.FIG"),
                            std::vector<uint8_t>(text.begin(), text.end()));
  }

  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok()) << std::strerror(errno);
  // Settings of a line in use, a little off the defaults so that a door
  // that "restores" a default of its own shows: a line-editing mode with
  // reads of at least 3 bytes and a 0.7 s timeout, and no CR to NL.
  termios before{};
  ASSERT_EQ(tcgetattr(tty.slave(), &before), 0);
  before.c_cc[VMIN] = 3;
  before.c_cc[VTIME] = 7;
  before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  ASSERT_EQ(tcsetattr(tty.slave(), TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(tty.slave(), &before), 0);

  testing::DoorOptions options;
  if (ending.with_argument) options.arguments = {bbs};
  options.terminal = tty.slave_name();
  testing::DoorProcess door(TOLVAR_BINARY, work.path(), options);
  ASSERT_TRUE(door.started());

  // Reads the door's output (so that it never waits for its line) until
  // `text` shows or the door has ended; true when it showed.
  std::string output;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  bool reaped = false;
  auto pump = [&](const std::string& text) {
    for (;;) {
      if (!text.empty() && output.find(text) != std::string::npos) return true;
      if (!reaped) reaped = door.Ended(status);
      if (Clock::now() >= deadline) return false;
      pollfd ready{tty.master(), POLLIN, 0};
      if (poll(&ready, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = read(tty.master(), buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
      } else if (reaped) {
        return false;  // ended, and nothing more to read
      }
    }
  };

  if (ending.action != Action::kNone) {
    ASSERT_TRUE(pump("Command:")) << "no main screen:\n" << output;
    // Raw mode is on by the time the main screen waits for a key.
    termios raw{};
    ASSERT_EQ(tcgetattr(tty.slave(), &raw), 0);
    EXPECT_NE(TermiosDifference(before, raw), "") << "the door did not take the line into raw mode";
    if (ending.action == Action::kKeys) {
      ASSERT_EQ(write(tty.master(), ending.keys, std::strlen(ending.keys)),
                static_cast<ssize_t>(std::strlen(ending.keys)));
    } else {
      kill(door.pid(), ending.signal);
    }
  }
  pump("");
  if (!reaped) {
    status = door.Wait(deadline);
    reaped = true;
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), ending.exit_code) << output;
  EXPECT_NE(output.find(" Credits "), std::string::npos) << output;

  termios after{};
  ASSERT_EQ(tcgetattr(tty.slave(), &after), 0);
  EXPECT_EQ(TermiosDifference(before, after), "") << "the line was not given back as it was";
}

const char kShortBankConfig[] = "\x01\x02\x03\x04\x05";  // 5 of its 17 bytes: a read fault

INSTANTIATE_TEST_SUITE_P(
    Endings, TtyRestoreTest,
    ::testing::Values(
        Ending{"Quit", nullptr, true, nullptr, Action::kKeys, "q\r", 0, 0},
        Ending{"VersionMismatch", [](HostFixture& h) { h.config_version = 199; }, true, nullptr,
               Action::kNone, nullptr, 0, 1},
        // A USER.SL2 header with a record size of 0 stops the shared-file access.
        Ending{"SharedFileStop", [](HostFixture& h) { h.user_record_size = 0; }, true, nullptr,
               Action::kNone, nullptr, 0, 2},
        Ending{"NoArgument", nullptr, false, nullptr, Action::kNone, nullptr, 0, 100},
        Ending{"CtrlBreak", nullptr, true, nullptr, Action::kSignal, nullptr, SIGINT, 255},
        Ending{"RuntimeFault", nullptr, true, kShortBankConfig, Action::kNone, nullptr, 0, 100},
        Ending{"HangUp", nullptr, true, nullptr, Action::kSignal, nullptr, SIGHUP, 0},
        Ending{"Terminate", nullptr, true, nullptr, Action::kSignal, nullptr, SIGTERM, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvar
