// tolvar-fixture: writes a host BBS directory (CONFIG.SL2, NODES.SL2,
// USER.SL2) for the demo and the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/host_fixture.h"

namespace {

// Printed on stdout for --help and on stderr after a usage error. The defaults in the text are
// written by hand, so they must be kept in step with DemoBbs and main.
constexpr const char* kUsage =
    "usage: tolvar-fixture DIR [options]\n"
    "  writes CONFIG.SL2, NODES.SL2 and USER.SL2 of a demo BBS into DIR (created if missing):\n"
    "  record 1 \"JOHN CALLER\" (access 10, 90 minutes today), record 2 \"SYSOP\" (access 255)\n"
    "options:\n"
    "  --sysop                the sysop is on line (record 2) instead of the caller\n"
    "  --caller-record N      the caller's record number in USER.SL2\n"
    "  --session-minutes M    minutes left in this call (default 60)\n"
    "  --time-left M          minutes the caller on line has left today\n"
    "  --node-number N        this node (default 1)\n"
    "  --node-count N         nodes of the BBS (default 1; above 1 is multinode)\n"
    "  --node-records N       records in NODES.SL2 (default 2; -1 writes no NODES.SL2)\n"
    "  --timing-method T      the host's wait method byte (default 1)\n"
    "  --config-size N        bytes of CONFIG.SL2 (default 6858; others make a damaged file)\n"
    "  --config-version V     format version of CONFIG.SL2 (default 200)\n"
    "  --data-path P          the host's data directory as stored (default DIR/)\n"
    "  --no-user-file         write no USER.SL2\n";

// Exits with 2, which sets a bad command line apart from the 1 that main returns when writing
// fails. As it never returns, callers need no fallback value after it.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "tolvar-fixture: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// Parses a whole decimal argument within low and high, both inclusive. No digits at all leaves end
// at text, and trailing characters as in "12x" leave it before the terminator; both end in Usage.
// The bounds also protect the narrowing casts at the call sites.
long Number(std::string_view option, const char* text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) {
    Usage(std::string(option) + " wants a number from " + std::to_string(low) + " to " +
          std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace

// Starts from the demo BBS, lets options override its fields, and writes only once the whole
// command line has been accepted, so a usage error leaves the disk untouched.
int main(int argc, char** argv) {
  std::string directory;
  bool sysop = false;
  long caller_record = 0;
  // Lies outside the -32768 to 32767 that --time-left accepts, so 0 and negative minutes can still
  // be given.
  long time_left = -100000;  // not given
  tolvar::testing::HostFixture bbs = tolvar::testing::DemoBbs();

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves the loop index past it. Because it is not examined as an
    // option, "--node-records -1" works although the value starts with a dash.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(std::string(arg) + " wants a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--sysop") {
      sysop = true;
    } else if (arg == "--caller-record") {
      // The low bound is one above the 32-bit minimum, so subtracting 1 for the index further down
      // cannot overflow.
      caller_record = Number(arg, value(), -2147483647L, 2147483647L);
    } else if (arg == "--session-minutes") {
      bbs.session_minutes_left = static_cast<int16_t>(Number(arg, value(), -32768, 32767));
    } else if (arg == "--time-left") {
      time_left = Number(arg, value(), -32768, 32767);
    } else if (arg == "--node-number") {
      bbs.node_number = static_cast<int16_t>(Number(arg, value(), -32768, 32767));
    } else if (arg == "--node-count") {
      bbs.node_count = static_cast<int16_t>(Number(arg, value(), -32768, 32767));
    } else if (arg == "--node-records") {
      bbs.node_records = static_cast<int>(Number(arg, value(), -1, 100000));
    } else if (arg == "--timing-method") {
      bbs.timing_method = static_cast<uint8_t>(Number(arg, value(), 0, 255));
    } else if (arg == "--config-size") {
      bbs.config_size = static_cast<size_t>(Number(arg, value(), 0, 1 << 20));
    } else if (arg == "--config-version") {
      bbs.config_version = static_cast<int16_t>(Number(arg, value(), -32768, 32767));
    } else if (arg == "--data-path") {
      bbs.data_path = value();
      if (bbs.data_path.size() > 255) Usage("--data-path is longer than 255 characters");
    } else if (arg == "--no-user-file") {
      bbs.write_user_file = false;
    } else if (!arg.empty() && arg[0] == '-') {
      Usage("unknown option " + std::string(arg));
    } else if (directory.empty()) {
      directory = arg;
    } else {
      Usage("one directory only");
    }
  }
  if (directory.empty()) Usage("no directory given");

  // Decided after the loop so that option order does not matter: a nonzero --caller-record wins
  // over --sysop, which picks record 2; otherwise it is record 1.
  bbs.caller_record_number =
      static_cast<int32_t>(caller_record != 0 ? caller_record : (sysop ? 2 : 1));
  if (time_left != -100000) {
    const size_t index = static_cast<size_t>(bbs.caller_record_number - 1);
    // Records count from 1 and the vector from 0, so record 2 is users[1]. Testing the record
    // number first catches 0 and below, whose index would wrap to a huge value.
    if (bbs.caller_record_number < 1 || index >= bbs.users.size()) {
      Usage("--time-left needs a caller record of the demo users (1 or 2)");
    }
    bbs.users[index].time_left_today = static_cast<int16_t>(time_left);
  }

  try {
    // Creates missing parents too and accepts a directory that already exists.
    std::filesystem::create_directories(directory);
    bbs.Write(directory);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvar-fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
