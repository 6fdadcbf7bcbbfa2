// How long finding the caller's account takes in a large account file,
// against the time the machine needs merely to read that file.
//
//   find_account_bench [directory]
//
// Writes (once) a TOLVAR.DAT of 1,000,000 records with the caller last into
// the directory (a fresh temporary one when none is given), warms the page
// cache, and reports the best of several runs of FindOrCreateAccount, of
// `cat FILE > /dev/null` and of a plain loop of 128 KiB read(2) calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "host/host.h"
#include "host/user_file.h"
#include "platform/posix_file_system.h"
#include "platform/posix_machine.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "testing/scripted_keyboard.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kRuns = 9;
const char* const kCallerName = "THE CALLER AT THE END";

std::string Numbered(int n) {
  std::string name = "BBS USER ";
  name += std::to_string(n);
  return name;
}

bool WriteAccountFile(const std::string& path) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kRecords) * tolvar::kAccountRecordSize);
  for (int i = 0; i < kRecords; ++i) {
    tolvar::AccountRecord record;
    record.Name.Assign(i == kRecords - 1 ? std::string(kCallerName) : Numbered(i));
    record.Balance = static_cast<uint16_t>(i % 500);
    record.Transactions = i % 37;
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
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  long long size = lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

// Best wall time of `runs` calls, in milliseconds.
double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void ReadLoop(const std::string& path) {
  static std::vector<char> block(128 * 1024);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::exit(1);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  if (argc > 1) {
    directory = argv[1];
    if (!directory.empty() && directory.back() != '/') directory += '/';
  } else {
    char pattern[] = "/tmp/find_account_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    directory = std::string(pattern) + "/";
  }
  const std::string path = directory + tolvar::kAccountFileName;
  const long long expected_size = static_cast<long long>(kRecords) * tolvar::kAccountRecordSize;
  if (FileSize(path) != expected_size && !WriteAccountFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  ReadLoop(path);  // into the page cache

  tolvar::Screen screen;
  tolvar::testing::ScriptedKeyboard keys;
  tolvar::PosixFileSystem files;
  tolvar::PosixMachine machine;
  tolvar::SignalFlags signals;
  tolvar::Platform platform{screen, keys, files, machine, signals};
  tolvar::Host host(platform);
  host.user_record.bytes[tolvar::user_record_offsets::kUserName] =
      static_cast<uint8_t>(std::string_view(kCallerName).size());
  std::copy_n(kCallerName, std::string_view(kCallerName).size(),
              host.user_record.bytes.begin() + tolvar::user_record_offsets::kUserName + 1);
  tolvar::Bank bank;
  bank.directory = directory;

  int32_t index = -1;
  const double find_ms = BestOf(kRuns, [&] {
    tolvar::FindOrCreateAccount(host, bank);
    index = bank.AccountIndex;
  });
  if (index != kRecords - 1 || FileSize(path) != expected_size) {
    std::fprintf(stderr, "wrong account found: %d\n", index);
    return 1;
  }
  const std::string cat = "cat '" + path + "' > /dev/null";
  const double cat_ms = BestOf(kRuns, [&] {
    if (std::system(cat.c_str()) != 0) std::exit(1);
  });
  const double read_ms = BestOf(kRuns, [&] { ReadLoop(path); });

  std::printf("TOLVAR.DAT: %d records, %lld bytes, caller last (%s)\n", kRecords, expected_size,
              path.c_str());
  std::printf("best of %d runs (page cache warm):\n", kRuns);
  std::printf("  FindOrCreateAccount        %8.2f ms\n", find_ms);
  std::printf("  cat FILE > /dev/null       %8.2f ms   ratio %.2f\n", cat_ms, find_ms / cat_ms);
  std::printf("  read(2) loop, 128 KiB      %8.2f ms   ratio %.2f\n", read_ms, find_ms / read_ms);
  return 0;
}
