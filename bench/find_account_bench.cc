// How long the scans of a large account file take, against the time the
// machine needs merely to read that file:
//
//   find_account_bench [--table] [directory]
//
// Writes (once) a TOLVAR.DAT of 1,000,000 records with the caller last into
// the directory (a fresh temporary one, removed afterwards, when none is
// given) and one of 23 records beside it, warms the page cache, and reports
// medians of several runs of
//   - FindOrCreateAccount for the caller, and ShowUsageStatistics, each
//     against `cat FILE > /dev/null`;
//   - the account list up to its first pause (the first screenful a sysop
//     sees) on the large file against the same screenful on 23 accounts.
// With --table the figures are the tab-separated lines of scripts/bench.sh.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "bank/accounts.h"
#include "bank/bank.h"
#include "console/console.h"
#include "figures.h"
#include "host/host.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "sysop/statistics.h"
#include "sysop/sysop_menu.h"
#include "testing/host_fixture.h"
#include "testing/scripted_keyboard.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kScreenfulRecords = 23;  // the heading and 23 rows, then the first pause
constexpr int kScanRuns = 9;
constexpr int kPageRuns = 101;
const char* const kCallerName = "THE CALLER AT THE END";

std::string Numbered(int n) { return "BBS USER " + std::to_string(n); }

bool WriteAccountFile(const std::string& path, int records) {
  std::vector<uint8_t> bytes(static_cast<size_t>(records) * tolvar::kAccountRecordSize);
  for (int i = 0; i < records; ++i) {
    tolvar::AccountRecord record;
    record.Name.Assign(i == records - 1 ? std::string(kCallerName) : Numbered(i));
    record.Balance = static_cast<uint16_t>(i % 500);
    record.Transactions = i % 37;
    record.TimeIn = i % 1000;
    record.TimeOut = i % 300;
    tolvar::EncodeAccount(record, std::span<uint8_t>(bytes).subspan(
                                      static_cast<size_t>(i) * tolvar::kAccountRecordSize,
                                      tolvar::kAccountRecordSize));
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

long long FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

bool EnsureAccountFile(const std::string& directory, int records) {
  const std::string path = directory + tolvar::kAccountFileName;
  const long long size = static_cast<long long>(records) * tolvar::kAccountRecordSize;
  return FileSize(path) == size || WriteAccountFile(path, records);
}

// A keyboard whose first read ends the screen: the account list is timed up
// to the moment it waits for its first key.
struct FirstPause {};
class StopAtFirstKey : public tolvar::Keyboard {
 public:
  tolvar::KeyRead ReadByte() override { throw FirstPause{}; }
};

// One bank directory with its own platform, host files and bank.
struct World {
  explicit World(const std::string& dir, tolvar::Keyboard& keys) : keyboard(keys), directory(dir) {
    tolvar::testing::HostFixture fixture;
    fixture.users = {{kCallerName, 10, 60}};
    fixture.Write(directory);
    SetConfigDir(host, directory);
    ok = tolvar::OpenHostFiles(host) && tolvar::OpenUserFile(host);
    host.user_record.bytes[tolvar::user_record_offsets::kUserName] =
        static_cast<uint8_t>(std::string_view(kCallerName).size());
    std::copy_n(kCallerName, std::string_view(kCallerName).size(),
                host.user_record.bytes.begin() + tolvar::user_record_offsets::kUserName + 1);
    bank.directory = directory;
  }
  tolvar::Screen screen;
  tolvar::Keyboard& keyboard;
  tolvar::PosixFileSystem files;
  tolvar::PosixMachine machine;
  tolvar::SignalFlags signals;
  tolvar::Platform platform{screen, keyboard, files, machine, signals};
  tolvar::Console console{platform};
  tolvar::Host host{platform};
  tolvar::Bank bank;
  std::string directory;
  bool ok = false;
};

// The list up to its first pause, once.
void FirstPage(World& world) {
  try {
    tolvar::ListAccounts(world.console, world.host, world.bank);
    std::fprintf(stderr, "the account list never paused\n");
    std::exit(1);
  } catch (const FirstPause&) {
  }
}

// Medians of the first page on two files, the runs taken in turns so that
// whatever the machine does meanwhile falls on both alike.
std::pair<double, double> FirstPagesMs(World& a, World& b) {
  std::vector<double> times_a, times_b;
  for (int i = 0; i < kPageRuns; ++i) {
    times_a.push_back(tolvar::bench::MedianMs(1, [&] { FirstPage(a); }));
    times_b.push_back(tolvar::bench::MedianMs(1, [&] { FirstPage(b); }));
  }
  return {tolvar::bench::Median(times_a), tolvar::bench::Median(times_b)};
}

}  // namespace

int main(int argc, char** argv) {
  const tolvar::bench::Arguments arguments = tolvar::bench::ParseArguments(argc, argv);
  const bool table = arguments.table;
  std::string directory = arguments.words.empty() ? "" : arguments.words.back();
  std::string temporary;
  if (directory.empty()) {
    char pattern[] = "/tmp/find_account_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    temporary = directory = pattern;
  }
  if (directory.back() != '/') directory += '/';
  const std::string small = directory + "screenful/";
  std::filesystem::create_directories(small);
  if (!EnsureAccountFile(directory, kRecords) || !EnsureAccountFile(small, kScreenfulRecords)) {
    std::fprintf(stderr, "cannot write the account files in %s\n", directory.c_str());
    return 1;
  }
  const std::string path = directory + tolvar::kAccountFileName;
  const long long size = FileSize(path);
  tolvar::bench::Cat(path);  // into the page cache

  tolvar::testing::ScriptedKeyboard keys;
  World large(directory, keys);
  StopAtFirstKey stop, stop_small;
  World large_list(directory, stop);
  World small_list(small, stop_small);
  if (!large.ok || !large_list.ok || !small_list.ok) {
    std::fprintf(stderr, "cannot open the host files in %s\n", directory.c_str());
    return 1;
  }

  int32_t index = -1;
  const double find_ms = tolvar::bench::MedianMs(kScanRuns, [&] {
    tolvar::FindOrCreateAccount(large.host, large.bank);
    index = large.bank.AccountIndex;
  });
  if (index != kRecords - 1 || FileSize(path) != size) {
    std::fprintf(stderr, "wrong account found: %d\n", index);
    return 1;
  }
  const double statistics_ms = tolvar::bench::MedianMs(kScanRuns, [&] {
    keys.Type(" ");
    tolvar::ShowUsageStatistics(large.console, large.host, large.bank);
  });
  if (large.screen.RowText(6).find(" 1000000 of 1 ") == std::string::npos) {
    std::fprintf(stderr, "the statistics did not count the accounts: %s\n",
                 large.screen.RowText(6).c_str());
    return 1;
  }
  const double cat_ms = tolvar::bench::MedianMs(kScanRuns, [&] { tolvar::bench::Cat(path); });
  const auto [page_large_ms, page_small_ms] = FirstPagesMs(large_list, small_list);
  if (large_list.screen.RowText(23) != small_list.screen.RowText(23)) {
    std::fprintf(stderr, "the first screenfuls differ\n");
    return 1;
  }

  if (!table) {
    std::printf("TOLVAR.DAT: %d records, %lld bytes, caller last (%s); medians, page cache warm\n",
                kRecords, size, path.c_str());
  }
  tolvar::bench::Figure(table, "account search on 10^6 accounts", find_ms, "cat of the file",
                        cat_ms, "ms");
  tolvar::bench::Figure(table, "statistics on 10^6 accounts", statistics_ms, "cat of the file",
                        cat_ms, "ms");
  tolvar::bench::Figure(table, "account list first page on 10^6 accounts", page_large_ms,
                        "the same page on 23 accounts", page_small_ms, "ms");
  if (!temporary.empty()) std::filesystem::remove_all(temporary);
  return 0;
}
