// What the sysop's audit costs on a large bank, against what merely reading
// its files costs, and how its memory grows with the log:
//
//   audit_bench [--table] [directory]
//
// Writes (once) a TOLVAR.DAT of 100,000 accounts and two right logs over
// them, of 1,000,000 and of 10,000 lines, into the directory (a fresh
// temporary one, removed afterwards, when none is given), warms the page
// cache, and reports medians of several runs of
//   - `tolvar --audit --quiet` over the long log against `wc -l` of that log
//     plus `cat` of TOLVAR.DAT (goal: at most 4 times that);
//   - the audit's peak resident memory over the long log against that over
//     the short one, with the same accounts (goal: at most 1.1 times).
// Each run is a child process: its wall time, and its peak memory from the
// kernel's accounting of that child alone (wait4).
// With --table the figures are the tab-separated lines of scripts/bench.sh.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "bank/bank_log.h"
#include "figures.h"

namespace {

using namespace tolvar;

constexpr int kAccounts = 100000;
constexpr int kLongLog = 1000000;
constexpr int kShortLog = 10000;
constexpr int kRuns = 5;

std::string NameOf(int i) { return "CALLER " + std::to_string(i); }

// A right book: each line starts from the balance its account's last line
// left, and the records hold what the long log leaves them at. The short
// log is the long one's first lines, over records of the same size.
struct Books {
  std::vector<uint16_t> balance = std::vector<uint16_t>(kAccounts, 0);
  std::vector<int32_t> in = std::vector<int32_t>(kAccounts, 0);
  std::vector<int32_t> out = std::vector<int32_t>(kAccounts, 0);
  std::vector<int32_t> transactions = std::vector<int32_t>(kAccounts, 0);
};

void WriteAccounts(const Books& books, const std::string& path) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kAccounts) * kAccountRecordSize);
  for (int i = 0; i < kAccounts; ++i) {
    AccountRecord record;
    record.Name.Assign(NameOf(i));
    record.Balance = books.balance[i];
    record.TimeIn = books.in[i];
    record.TimeOut = books.out[i];
    record.Transactions = books.transactions[i];
    EncodeAccount(record, std::span<uint8_t>(bytes).subspan(
                              static_cast<size_t>(i) * kAccountRecordSize, kAccountRecordSize));
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void WriteBank(const std::string& dir) {
  Books books;
  std::vector<uint16_t>& balance = books.balance;
  std::vector<int32_t>&in = books.in, &out = books.out, &transactions = books.transactions;
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> who(0, kAccounts - 1), amount(1, 60);
  std::FILE* long_log = std::fopen((dir + "LONG.LOG").c_str(), "w");
  std::FILE* short_log = std::fopen((dir + "SHORT/TOLVAR.LOG").c_str(), "w");
  for (int i = 0; i < kLongLog; ++i) {
    if (i == kShortLog) WriteAccounts(books, dir + "SHORT/" + kAccountFileName);
    const int account = who(random);
    BankLogEntry entry;
    entry.account = NameOf(account);
    entry.amount = amount(random);
    entry.balance_before = balance[account];
    const bool can_withdraw = balance[account] >= entry.amount;
    const bool withdraw = can_withdraw && (i % 3 == 0 || balance[account] > 60000);
    entry.event = withdraw ? BankEvent::kWithdrawal : BankEvent::kDeposit;
    if (entry.event == BankEvent::kDeposit) {
      balance[account] = static_cast<uint16_t>(balance[account] + entry.amount);
      in[account] += entry.amount;
    } else {
      balance[account] = static_cast<uint16_t>(balance[account] - entry.amount);
      out[account] += entry.amount;
    }
    ++transactions[account];
    entry.balance_after = balance[account];
    entry.session_before = 100;
    entry.session_after = 100;
    entry.today_before = 100;
    entry.today_after = 100;
    const int second = i / 20;  // twenty lines a second: the long log is 14 hours of one day
    const std::string line =
        FormatBankLogLine({2026, 1 + second / (86400 * 28) % 12, 1 + second / 86400 % 28},
                          {second / 3600 % 24, second / 60 % 60, second % 60, 0}, 1 + account % 16,
                          entry.account, entry);
    std::fputs(line.c_str(), long_log);
    if (i < kShortLog) std::fputs(line.c_str(), short_log);
  }
  std::fclose(long_log);
  std::fclose(short_log);
  WriteAccounts(books, dir + "LONG/" + kAccountFileName);
  std::filesystem::rename(dir + "LONG.LOG", dir + "LONG/TOLVAR.LOG");
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--table") {
      table = true;
    } else {
      dir = argument;
    }
  }
  const bool temporary = dir.empty();
  if (temporary) {
    char name[] = "/tmp/tolvar-audit-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return 1;
    dir = name;
  }
  if (dir.back() != '/') dir += '/';
  const std::string long_dir = dir + "LONG/", short_dir = dir + "SHORT/";
  if (!std::filesystem::exists(long_dir + "TOLVAR.LOG")) {
    std::filesystem::create_directories(long_dir);
    std::filesystem::create_directories(short_dir);
    WriteBank(dir);
  }
  const std::vector<std::string> audit{TOLVAR_BINARY, "--audit", "--quiet"};
  // The page cache warm for every side, and the book right: an audit that
  // finds something measures its findings, not the checks.
  for (const std::string& where : {long_dir, short_dir}) {
    const bench::QuietRun check = bench::RunQuietly(audit, where);
    if (check.exit_code != 0) {
      std::fprintf(stderr, "the audit of %s gave exit code %d\n", where.c_str(), check.exit_code);
      return 1;
    }
  }
  tolvar::bench::Cat(long_dir + "TOLVAR.LOG");

  std::vector<double> audit_ms, read_ms, long_peak, short_peak;
  for (int i = 0; i < kRuns; ++i) {
    const bench::QuietRun long_run = bench::RunQuietly(audit, long_dir);
    audit_ms.push_back(long_run.ms);
    long_peak.push_back(static_cast<double>(long_run.peak_kib));
    short_peak.push_back(static_cast<double>(bench::RunQuietly(audit, short_dir).peak_kib));
    read_ms.push_back(bench::RunQuietly({"wc", "-l", "TOLVAR.LOG"}, long_dir).ms +
                      bench::RunQuietly({"cat", "TOLVAR.DAT"}, long_dir).ms);
  }
  using tolvar::bench::Figure;
  using tolvar::bench::Median;
  Figure(table, "audit of 10^5 accounts and 10^6 log lines", Median(audit_ms),
         "wc -l of the log + cat of TOLVAR.DAT", Median(read_ms), "ms");
  Figure(table, "audit's peak memory at 10^6 log lines", Median(long_peak) / 1024,
         "the same at 10^4 lines", Median(short_peak) / 1024, "MiB");
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
