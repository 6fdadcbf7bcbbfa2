// The door's load on one bank shared by two machines: each machine is a
// mount of the same shared file system (two clients with caches of their
// own), and every node runs its doors through its own machine's mount.
//
//   cluster_load --door PATH --a DIR --b DIR [--truth DIR] [--nodes 8]
//                [--sessions 20] [--shared-nodes 4] [--sysop-sessions 10]
//
// Nodes 1..N each have a caller of their own, alternately on machine A and
// B, and run S sessions of a one-minute deposit. One more caller is on K
// nodes at once, on both machines, each session a deposit and a withdrawal
// of one minute. A sysop node on machine A saves the settings and sets a
// balance in each of its sessions, while the callers transact on both. The
// host's files are made through A; afterwards everything is read through
// --truth (the server's own copy, where the script has one; else A) and must
// be exactly what the sessions' keys imply: every account's balance, TimeIn,
// TimeOut and count, each node's CONFIG.SL2, USER.SL2 record by record,
// TOLVACON.FIG and every line of TOLVAR.LOG. Prints what differs, the
// figures, and exits 0 only when nothing does.
//
// With --a and --b the same local directory it is the baseline: the same
// load on one machine's disk.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "account_records.h"
#include "bank/accounts.h"
#include "door_load.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace tolvar;
namespace tt = tolvar::testing;
namespace off = tt::fixture_offsets;

constexpr int16_t kSessionMinutes = 200;
constexpr int16_t kOwnToday = 1000;
// Below MaxTotal, so that the shared caller may withdraw.
constexpr int16_t kSharedToday = 50;
// Below today's time, which a start would otherwise raise to the call's.
constexpr int16_t kSharedSessionMinutes = 40;
constexpr uint16_t kSharedBalance = 100;
constexpr uint16_t kEditedStart = 7;
constexpr const char* kEdited = "EDITED ACCOUNT";
constexpr const char* kShared = "SHARED CALLER";
constexpr const char* kSysop = "THE SYSOP";

struct Options {
  std::string door, a, b, truth;
  int nodes = 8, sessions = 20, shared_nodes = 4, sysop_sessions = 10;
};

std::string OwnName(int n) { return "CALLER " + std::to_string(n); }

enum class Kind { kOwn, kShared, kSysop };

struct Node {
  int number = 0;
  Kind kind = Kind::kOwn;
  bool on_b = false;
  int user_record = 0;
  std::string Mount(const Options& o) const { return on_b ? o.b : o.a; }
  std::string Dir(const std::string& root) const {
    return root + "/node" + std::to_string(number) + "/";
  }
};

std::vector<Node> Nodes(const Options& o) {
  std::vector<Node> nodes;
  for (int n = 1; n <= o.nodes; ++n) nodes.push_back({n, Kind::kOwn, n % 2 == 0, n});
  for (int k = 0; k < o.shared_nodes; ++k)
    nodes.push_back({o.nodes + 1 + k, Kind::kShared, k % 2 == 1, o.nodes + 1});
  nodes.push_back({o.nodes + o.shared_nodes + 1, Kind::kSysop, false, o.nodes + 2});
  return nodes;
}

tt::HostFixture Host(const Options& o) {
  tt::HostFixture host;
  host.node_count = static_cast<int16_t>(o.nodes + o.shared_nodes + 1);
  host.session_minutes_left = kSessionMinutes;
  host.users.clear();
  for (int n = 1; n <= o.nodes; ++n) host.users.push_back({OwnName(n), 10, kOwnToday});
  host.users.push_back({kShared, 10, kSharedToday});
  host.users.push_back({kSysop, 255, kOwnToday});
  return host;
}

void Setup(const Options& o, const std::vector<Node>& nodes) {
  namespace fs = std::filesystem;
  fs::create_directories(o.a + "/bank");
  fs::create_directories(o.a + "/data");
  tt::HostFixture host = Host(o);
  host.data_path = o.a + "/data/";
  host.Write(o.a + "/data");
  for (const Node& node : nodes) {
    host.node_number = static_cast<int16_t>(node.number);
    host.caller_record_number = node.user_record;
    host.session_minutes_left =
        node.kind == Kind::kShared ? kSharedSessionMinutes : kSessionMinutes;
    // The host's data as this node's machine names it.
    host.data_path = node.Mount(o) + "/data/";
    host.write_user_file = false;
    fs::create_directories(node.Dir(o.a));
    host.Write(node.Dir(o.a));
  }
  std::vector<uint8_t> accounts = bench::EncodedAccount(kEdited, kEditedStart);
  const std::vector<uint8_t> shared = bench::EncodedAccount(kShared, kSharedBalance);
  accounts.insert(accounts.end(), shared.begin(), shared.end());
  std::ofstream(o.a + "/bank/TOLVAR.DAT", std::ios::binary)
      .write(reinterpret_cast<const char*>(accounts.data()),
             static_cast<std::streamsize>(accounts.size()));
}

std::string Keys(const Node& node, int session) {
  switch (node.kind) {
    case Kind::kOwn: return "\r1\r ";            // Deposit 1, a key for the pause
    case Kind::kShared: return "\r1\r W\r1\r ";  // and Withdraw 1
    case Kind::kSysop: break;
  }
  // Config: MaxTime set and saved; the sysop menu: Edit, the account, Yes,
  // its new balance; back, Quit.
  return "C\r\r" + std::to_string(150 + session) + "\rS\rY" + "S\rE\r" + kEdited + "\r\r" +
         std::to_string(10 + session) + "\rQ\rQ\r";
}

// One session on pipes; its time in ns, or -1 when the door did not exit 0.
int64_t RunSession(const Options& o, const Node& node, int session) {
  const std::string mount = node.Mount(o);
  return bench::TimedSession(o.door.c_str(), mount + "/bank", node.Dir(mount), Keys(node, session));
}

struct Checker {
  std::vector<std::string> problems;
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
};

std::map<std::string, AccountRecord> Accounts(const std::string& path, Checker& check) {
  const std::vector<uint8_t> bytes = tt::ReadFileBytes(path);
  check.Expect(bytes.size() % kAccountRecordSize == 0,
               "TOLVAR.DAT is " + std::to_string(bytes.size()) + " bytes, not whole records");
  std::map<std::string, AccountRecord> accounts;
  for (const AccountRecord& record : bench::DecodedAccounts(bytes)) {
    check.Expect(accounts.count(record.Name.str()) == 0,
                 "two records of \"" + record.Name.str() + "\"");
    accounts[record.Name.str()] = record;
  }
  return accounts;
}

void ExpectAccount(Checker& check, const std::map<std::string, AccountRecord>& accounts,
                   const std::string& name, int balance, int count, int in, int out) {
  const auto found = accounts.find(name);
  if (found == accounts.end()) return check.Expect(false, "no account of \"" + name + "\"");
  const AccountRecord& r = found->second;
  std::ostringstream text;
  text << name << ": balance " << r.Balance << " count " << r.Transactions << " TimeIn " << r.TimeIn
       << " TimeOut " << r.TimeOut << ", expected " << balance << " " << count << " " << in << " "
       << out;
  check.Expect(
      r.Balance == balance && r.Transactions == count && r.TimeIn == in && r.TimeOut == out,
      text.str());
}

// The field `name=` of a log line, without quotes.
std::string Field(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  if (start < line.size() && line[start] == '"') {
    const size_t end = line.find('"', start + 1);
    return line.substr(start + 1, end - start - 1);
  }
  const size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void CheckLog(const Options& o, const std::string& root, Checker& check) {
  std::ifstream log(root + "/bank/TOLVAR.LOG");
  std::string line;
  std::map<std::string, int> events;
  std::map<std::string, std::multiset<std::string>> balances;  // per own caller
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    const std::string event = Field(line, "event");
    ++events[event];
    const std::string account = Field(line, "account");
    if (event == "deposit" && account.rfind("CALLER ", 0) == 0)
      balances[account].insert(Field(line, "balance"));
    check.Expect(event != "ending", "an ending in the log: " + line);
  }
  const int own = o.nodes * o.sessions, shared = o.shared_nodes * o.sessions;
  check.Expect(events["deposit"] == own + shared, "deposit lines " +
                                                      std::to_string(events["deposit"]) +
                                                      ", expected " + std::to_string(own + shared));
  check.Expect(events["withdrawal"] == shared, "withdrawal lines " +
                                                   std::to_string(events["withdrawal"]) +
                                                   ", expected " + std::to_string(shared));
  check.Expect(events["settings-save"] == o.sysop_sessions,
               "settings-save lines " + std::to_string(events["settings-save"]));
  check.Expect(events["balance-edit"] == o.sysop_sessions,
               "balance-edit lines " + std::to_string(events["balance-edit"]));
  const int expected_lines = own + 2 * shared + 2 * o.sysop_sessions;
  check.Expect(lines == expected_lines, "log lines " + std::to_string(lines) + ", expected " +
                                            std::to_string(expected_lines));
  // Each own caller's deposits took the balance 0>1, 1>2, ... exactly once.
  for (int n = 1; n <= o.nodes; ++n) {
    std::multiset<std::string> want;
    for (int s = 0; s < o.sessions; ++s)
      want.insert(std::to_string(s) + ">" + std::to_string(s + 1));
    check.Expect(balances[OwnName(n)] == want, OwnName(n) + ": the deposit lines' balances differ");
  }
}

int Run(const Options& o) {
  const std::vector<Node> nodes = Nodes(o);
  Setup(o, nodes);
  // What the host's files held before, to compare every other byte with.
  std::map<int, std::vector<uint8_t>> configs;
  for (const Node& node : nodes)
    configs[node.number] = tt::ReadFileBytes(node.Dir(o.a) + "CONFIG.SL2");
  const std::vector<uint8_t> users_before = tt::ReadFileBytes(o.a + "/data/USER.SL2");

  const bench::LoadRun run = bench::RunReleasedTogether(
      static_cast<int>(nodes.size()),
      [&](int n) {
        return nodes[static_cast<size_t>(n)].kind == Kind::kSysop ? o.sysop_sessions : o.sessions;
      },
      [&](int n, int session) { return RunSession(o, nodes[static_cast<size_t>(n)], session); });
  if (!run.started) return 2;
  const int sessions = static_cast<int>(run.sessions.size());
  const int failed = static_cast<int>(
      std::count_if(run.sessions.begin(), run.sessions.end(), [](int64_t ns) { return ns < 0; }));
  const double wall = static_cast<double>(run.wall_ns) / 1e9;

  // The last sysop session's settings and balance are what stand.
  const std::string& root = o.truth.empty() ? o.a : o.truth;
  Checker check;
  check.Expect(failed == 0, std::to_string(failed) + " sessions did not exit 0");
  const auto accounts = Accounts(root + "/bank/TOLVAR.DAT", check);
  check.Expect(
      accounts.size() == static_cast<size_t>(o.nodes) + 3,
      std::to_string(accounts.size()) + " accounts, expected " + std::to_string(o.nodes + 3));
  for (int n = 1; n <= o.nodes; ++n)
    ExpectAccount(check, accounts, OwnName(n), o.sessions, o.sessions, o.sessions, 0);
  const int shared = o.shared_nodes * o.sessions;
  ExpectAccount(check, accounts, kShared, kSharedBalance, 2 * shared, shared, shared);
  ExpectAccount(check, accounts, kEdited, 10 + o.sysop_sessions, 0, 0, 0);
  ExpectAccount(check, accounts, kSysop, 0, 0, 0, 0);

  for (const Node& node : nodes) {
    const std::vector<uint8_t> config = tt::ReadFileBytes(node.Dir(root) + "CONFIG.SL2");
    const int left = node.kind == Kind::kOwn      ? kSessionMinutes - o.sessions
                     : node.kind == Kind::kShared ? kSharedSessionMinutes
                                                  : kSessionMinutes;
    check.Expect(static_cast<bool>(tt::SameBytes(
                     config, tt::With16(configs[node.number], off::kSessionMinutesLeft,
                                        static_cast<int16_t>(left)))),
                 "node " + std::to_string(node.number) + "'s CONFIG.SL2 differs");
  }
  const std::vector<uint8_t> users = tt::ReadFileBytes(root + "/data/USER.SL2");
  std::vector<uint8_t> users_want = users_before;
  for (int n = 1; n <= o.nodes; ++n) {
    users_want = tt::With16(users_want, 12 + static_cast<size_t>(n - 1) * 256 + off::kTimeLeftToday,
                            static_cast<int16_t>(kOwnToday - o.sessions));
  }
  // The shared caller's time left today is each door's own copy, written
  // back whole by the host's rules: a door that started while another was
  // between its deposit and withdrawal writes back that one's figure. Only
  // its range is the bank's to keep.
  const size_t shared_today = 12 + static_cast<size_t>(o.nodes) * 256 + off::kTimeLeftToday;
  const int16_t today = users.size() > shared_today + 1 ? tt::Get16(users, shared_today) : -1;
  check.Expect(today <= kSharedToday && today >= kSharedToday - shared,
               "the shared caller's time left today is " + std::to_string(today));
  if (users.size() > shared_today + 1) users_want = tt::With16(users_want, shared_today, today);
  check.Expect(static_cast<bool>(tt::SameBytes(users, users_want)), "USER.SL2 differs");

  const std::vector<uint8_t> settings = tt::ReadFileBytes(root + "/bank/TOLVACON.FIG");
  check.Expect(settings.size() == 17 && tt::Get16(settings, 0) == 150 + o.sysop_sessions &&
                   tt::Get16(settings, 2) == 60 && tt::Get16(settings, 4) == 120,
               "TOLVACON.FIG is not the last settings saved");
  CheckLog(o, root, check);

  const int minutes = o.nodes * o.sessions + 2 * shared;
  std::printf(
      "cluster_load: %zu nodes, %d sessions in %.1f s (%.1f sessions/s), %d minutes "
      "moved, %d sysop sessions\n",
      nodes.size(), sessions, wall, sessions / wall, minutes, o.sysop_sessions);
  // The first few in full, then how many more: a broken run finds hundreds.
  constexpr size_t kShown = 12;
  for (size_t i = 0; i < check.problems.size() && i < kShown; ++i)
    std::printf("  DIFFERS: %s\n", check.problems[i].c_str());
  if (check.problems.size() > kShown)
    std::printf("  ... and %zu more\n", check.problems.size() - kShown);
  std::printf("cluster_load: %s\n", check.problems.empty()
                                        ? "every file exact"
                                        : "the files are not what the keys imply");
  return check.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.door = TOLVAR_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--door")
      o.door = value;
    else if (flag == "--a")
      o.a = value;
    else if (flag == "--b")
      o.b = value;
    else if (flag == "--truth")
      o.truth = value;
    else if (flag == "--nodes")
      o.nodes = std::atoi(value.c_str());
    else if (flag == "--sessions")
      o.sessions = std::atoi(value.c_str());
    else if (flag == "--shared-nodes")
      o.shared_nodes = std::atoi(value.c_str());
    else if (flag == "--sysop-sessions")
      o.sysop_sessions = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "cluster_load: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (o.a.empty() || o.b.empty()) {
    std::fprintf(stderr, "usage: cluster_load --a MOUNT --b MOUNT [--truth DIR] ...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  return Run(o);
}
