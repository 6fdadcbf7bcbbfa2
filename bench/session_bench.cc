// What a whole short caller session costs: the real door binary started the
// way a host starts it (working directory, the CONFIG.SL2 directory as its
// argument, keys on a pipe, the screen read back from a pipe) for a start, one
// deposit and Quit, and for a start and Quit alone, against the smallest C++
// program started the same way.
//
//   session_bench [--table] [--label TEXT]
//
// Beside the minimal program, two floors started the same way: the
// deposit's durable calls alone (bench/durable_floor.cc) and a session's
// system calls with the screen bytes the door sent, computing nothing
// (bench/syscall_floor.cc). --label names the build in the figures.
//
// Reports medians of several runs: the wall time from the start to the exit,
// the peak memory (max RSS from wait4) and the page faults (minor faults,
// from wait4: each costs a microsecond or two, as much as a thousand
// instructions) of the session and of the minimal program, with the
// programs compared run in turn, round by round; and the peak memory of the
// session, and of a sysop's session that
// pages through the whole account list, on an account file of 1,000,000
// records against one of 10. The host's files are written afresh
// and the caller's account put back before every run, so each run deposits
// into the same state.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "account_records.h"
#include "arguments.h"
#include "bank/accounts.h"
#include "bank/bank.h"
#include "figures.h"

namespace {

// Rounds of the sessions compared with each other (each round runs every
// one of them once).
constexpr int kRuns = 41;
constexpr int kLargeRecords = 1000000;
constexpr int kSmallRecords = 10;
constexpr int kListRuns = 5;
// Deposit 10 minutes, a key for the pause, Quit.
constexpr std::string_view kCallerKeys = "\r10\r q\r";
// A caller who only looks: the main screen, then Quit.
constexpr std::string_view kQuitKeys = "q\r";

// Who is on line: the fixture's caller, or its sysop with --sysop.
struct Role {
  const char* name;
  const char* fixture_flags;
};
constexpr Role kCaller = {"JOHN CALLER", ""};
constexpr Role kSysop = {"SYSOP", " --sysop"};

// The sysop's whole account list: Sysop, View, a key at every pause (after
// record 22 and every 22 records on, and once at the end), then Quit twice.
std::string ListKeys(int records) {
  const int pauses = records > 0 ? (records - 1) / 22 + 1 : 1;
  return "s\rv\r" + std::string(static_cast<size_t>(pauses), ' ') + "q\rq\r";
}

struct Run {
  double ms = 0;
  long max_rss_kib = 0;
  long minor_faults = 0;
  int status = -1;
  // The start and the end of what the screen was sent: a whole account list
  // is tens of megabytes, and a reader that stops to grow a string lets the
  // door's output queue up in the door's own memory.
  std::string head, tail;
  // The sizes of the reads the head was taken in: the door's writes, as
  // near as a reader waiting on the pipe sees them.
  std::vector<size_t> reads;
};

constexpr size_t kKept = 64 * 1024;

void Keep(Run& run, const char* bytes, size_t count) {
  if (run.head.size() + count <= kKept) run.reads.push_back(count);
  if (run.head.size() < kKept) run.head.append(bytes, std::min(count, kKept - run.head.size()));
  run.tail.append(bytes, count);
  if (run.tail.size() > 2 * kKept) run.tail.erase(0, run.tail.size() - kKept);
}

// Starts `binary` in `directory` with the argument "bbs", feeds it `keys` on a
// pipe, then the end of input, reads its screen back to the end and waits.
Run Start(const std::string& binary, const std::string& directory, std::string_view keys,
          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  int input[2], output[2];
  if (pipe(input) != 0 || pipe(output) != 0) std::exit(1);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    close(input[0]);
    close(input[1]);
    close(output[0]);
    close(output[1]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "bbs", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  size_t written = 0;
  bool input_open = true;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{output[0], POLLIN, 0}, {input_open ? input[1] : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLOUT | POLLERR)) {
      const ssize_t n = write(input[1], keys.data() + written, keys.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == keys.size()) {
        close(input[1]);
        input_open = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(output[0], buffer, sizeof buffer);
      if (n <= 0) break;
      Keep(run, buffer, static_cast<size_t>(n));
    }
  }
  close(output[0]);
  if (input_open) close(input[1]);
  rusage usage{};
  if (wait4(pid, &run.status, 0, &usage) != pid) std::exit(1);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  run.ms = took.count();
  run.max_rss_kib = usage.ru_maxrss;
  run.minor_faults = usage.ru_minflt;
  return run;
}

std::vector<uint8_t> Account(int index, const Role* on_line) {
  if (on_line != nullptr) return tolvar::bench::EncodedAccount(on_line->name, 0);
  return tolvar::bench::EncodedAccount("BBS USER " + std::to_string(index),
                                       static_cast<uint16_t>(index % 100));
}

bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t size, off_t at, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes, size, at) == static_cast<ssize_t>(size);
  return close(fd) == 0 && ok;
}

// A door directory: the demo host in bbs/ with `role` on line, TOLVAR.DAT of
// `records` accounts with that one's last. The file is written a block at a time and not kept:
// a child forked from this process starts with a copy of its memory, which
// wait4 would count in the door's peak.
struct DoorDirectory {
  DoorDirectory(const std::string& path, int records, const Role& on_line)
      : directory(path),
        records(records),
        role(on_line),
        caller_at(static_cast<off_t>(records - 1) * tolvar::kAccountRecordSize) {
    std::filesystem::create_directories(directory);
    const std::string file = directory + "/" + tolvar::kAccountFileName;
    if (!WriteBytes(file, nullptr, 0, 0, O_CREAT | O_TRUNC)) std::exit(1);
    std::vector<uint8_t> block;
    for (int i = 0; i < records; ++i) {
      const std::vector<uint8_t> record = Account(i, i == records - 1 ? &role : nullptr);
      block.insert(block.end(), record.begin(), record.end());
      if (block.size() >= (1 << 20) || i == records - 1) {
        const off_t at = static_cast<off_t>(i + 1) * tolvar::kAccountRecordSize -
                         static_cast<off_t>(block.size());
        if (!WriteBytes(file, block.data(), block.size(), at, 0)) std::exit(1);
        block.clear();
      }
    }
    block.shrink_to_fit();
  }
  // The host as the fixture writes it and the caller's account as it was, so
  // that every run starts from the same minutes.
  void Reset() const {
    const std::string command = std::string("'") + TOLVAR_FIXTURE_TOOL + "' '" + directory +
                                "/bbs'" + role.fixture_flags + " >/dev/null";
    if (std::system(command.c_str()) != 0) std::exit(1);
    const std::vector<uint8_t> caller = Account(0, &role);
    if (!WriteBytes(directory + "/" + tolvar::kAccountFileName, caller.data(), caller.size(),
                    caller_at, 0)) {
      std::exit(1);
    }
  }
  std::string directory;
  int records;
  Role role;
  off_t caller_at;
};

// Medians of the time, the peak memory and the page faults of `runs`
// sessions.
struct Medians {
  double ms = 0;
  double max_rss_kib = 0;
  double minor_faults = 0;
};

// One program's session: `binary` fed `keys`; for the door, each run must
// end with code 0 after showing every one of `shown`.
struct Session {
  std::string binary;
  std::string_view keys;
  std::vector<std::string> shown;
  std::vector<std::pair<std::string, std::string>> environment;
};

Run RunChecked(const Session& session, const DoorDirectory& door) {
  door.Reset();
  Run run = Start(session.binary, door.directory, session.keys, session.environment);
  bool complete = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  for (const std::string& text : session.shown) {
    complete = complete && (run.head.find(text) != std::string::npos ||
                            run.tail.find(text) != std::string::npos);
  }
  if (!complete) {
    std::fprintf(stderr, "%s in %s did not run its session to the end (status %d)\n",
                 session.binary.c_str(), door.directory.c_str(), run.status);
    std::exit(1);
  }
  return run;
}

// `runs` rounds of every session in turn: a program compared with its
// reference runs beside it, so that a change in the machine's load in the
// middle moves both alike instead of the one measured at that moment.
std::vector<Medians> MeasureTogether(const std::vector<Session>& sessions,
                                     const DoorDirectory& door, int runs) {
  std::vector<std::vector<double>> times(sessions.size()), rss(sessions.size()),
      faults(sessions.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t s = 0; s < sessions.size(); ++s) {
      const Run run = RunChecked(sessions[s], door);
      times[s].push_back(run.ms);
      rss[s].push_back(static_cast<double>(run.max_rss_kib));
      faults[s].push_back(static_cast<double>(run.minor_faults));
    }
  }
  std::vector<Medians> medians;
  for (size_t s = 0; s < sessions.size(); ++s) {
    medians.push_back({tolvar::bench::Median(times[s]), tolvar::bench::Median(rss[s]),
                       tolvar::bench::Median(faults[s])});
  }
  return medians;
}

Medians Measure(const Session& session, const DoorDirectory& door, int runs) {
  return MeasureTogether({session}, door, runs).front();
}

// The door's screen as the syscall floor sends it: each read a chunk, its
// 32-bit little-endian size first.
std::string WriteChunks(const std::string& path, const Run& run) {
  std::string bytes;
  size_t at = 0;
  for (size_t size : run.reads) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((size >> shift) & 0xFF);
    bytes += run.head.substr(at, size);
    at += size;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::exit(1);
  close(fd);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const tolvar::bench::Arguments arguments = tolvar::bench::ParseArguments(argc, argv);
  const bool table = arguments.table;
  const std::string& label = arguments.label;
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/session_bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  {
    const DoorDirectory small(root + "/small", kSmallRecords, kCaller);
    const DoorDirectory large(root + "/large", kLargeRecords, kCaller);
    const DoorDirectory sysop_small(root + "/sysop-small", kSmallRecords, kSysop);
    const DoorDirectory sysop_large(root + "/sysop-large", kLargeRecords, kSysop);
    tolvar::bench::Cat(large.directory + "/" + tolvar::kAccountFileName);  // into the page cache
    tolvar::bench::Cat(sysop_large.directory + "/" + tolvar::kAccountFileName);

    const std::vector<std::string> deposit = {"Your account has been updated.", " Credits "};
    // The door's screens as the syscall floor sends them back, from a run of
    // each session before the measured ones.
    const Session door_deposit{TOLVAR_BINARY, kCallerKeys, deposit, {}};
    const Session door_look{TOLVAR_BINARY, kQuitKeys, {" Credits "}, {}};
    const std::string screen_deposit =
        WriteChunks(root + "/screen-deposit", RunChecked(door_deposit, small));
    const std::string screen_quit =
        WriteChunks(root + "/screen-quit", RunChecked(door_look, small));
    const std::vector<Medians> together = MeasureTogether(
        {{TOLVAR_MINIMAL_PROGRAM, kCallerKeys, {}, {}},
         door_deposit,
         {TOLVAR_MINIMAL_PROGRAM, kQuitKeys, {}, {}},
         door_look,
         {TOLVAR_DURABLE_FLOOR, kCallerKeys, {}, {}},
         {TOLVAR_SYSCALL_FLOOR, kQuitKeys, {}, {{"TOLVAR_FLOOR_SCREEN", screen_quit}}},
         {TOLVAR_SYSCALL_FLOOR,
          kCallerKeys,
          {},
          {{"TOLVAR_FLOOR_SCREEN", screen_deposit}, {"TOLVAR_FLOOR_DEPOSIT", "1"}}}},
        small, kRuns);
    const Medians& minimal = together[0];
    const Medians& door = together[1];
    const Medians& minimal_quit = together[2];
    const Medians& door_quit = together[3];
    const Medians& durable = together[4];
    const Medians& floor_quit = together[5];
    const Medians& floor_deposit = together[6];
    const Medians door_large = Measure(door_deposit, large, kRuns);
    const std::vector<std::string> list = {"User Name", "BBS USER 1", " Credits "};
    const std::string small_list_keys = ListKeys(kSmallRecords);
    const std::string large_list_keys = ListKeys(kLargeRecords);
    const Medians list_small =
        Measure({TOLVAR_BINARY, small_list_keys, list, {}}, sysop_small, kListRuns);
    const Medians list_large =
        Measure({TOLVAR_BINARY, large_list_keys, list, {}}, sysop_large, kListRuns);

    using tolvar::bench::Figure;
    Figure(table, "caller session (deposit, Quit) on pipes" + label, door.ms,
           "minimal C++ program on pipes", minimal.ms, "ms");
    Figure(table, "short caller session (main screen, Quit) on pipes" + label, door_quit.ms,
           "minimal C++ program on pipes", minimal_quit.ms, "ms");
    Figure(table, "short caller session, against its system calls" + label, door_quit.ms,
           "syscall floor of the session", floor_quit.ms, "ms");
    Figure(table, "caller session (deposit, Quit), against its system calls" + label, door.ms,
           "syscall floor of the session", floor_deposit.ms, "ms");
    Figure(table, "caller session (deposit, Quit), against its durable calls" + label, door.ms,
           "durable floor, one session", durable.ms, "ms");
    Figure(table, "caller session on 10^6 accounts", door_large.ms, "a session on 10 accounts",
           door.ms, "ms");
    Figure(table, "page faults of a short caller session" + label, door_quit.minor_faults,
           "minimal C++ program", minimal_quit.minor_faults, "faults");
    Figure(table, "page faults of a short caller session, against its system calls" + label,
           door_quit.minor_faults, "syscall floor of the session", floor_quit.minor_faults,
           "faults");
    Figure(table, "peak memory of a caller session", door.max_rss_kib / 1024, "minimal C++ program",
           minimal.max_rss_kib / 1024, "MiB");
    Figure(table, "peak memory of a caller session on 10^6 accounts", door_large.max_rss_kib / 1024,
           "a session on 10 accounts", door.max_rss_kib / 1024, "MiB");
    Figure(table, "peak memory of a sysop listing all 10^6 accounts", list_large.max_rss_kib / 1024,
           "listing 10 accounts", list_small.max_rss_kib / 1024, "MiB");
  }
  std::filesystem::remove_all(root);
  return 0;
}
