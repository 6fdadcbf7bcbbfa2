// Damaged host and bank files: whatever a crashed node, a full disk or a
// hand edit leaves behind, the door ends in one of its defined ways, says so,
// closes every file, and writes nothing back unless the call ended normally.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/termination.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/bank_world.h"
#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::DoorRun;
using testing::Get16;
using testing::Get32;
using testing::HostFixture;
using testing::OnlyDiffersWithin;
using testing::OpenDescriptors;
using testing::ReadFileBytes;
using testing::RunDoorBinary;
using testing::TempDir;
using testing::TestPlatform;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

// One kind of damage, applied with the random source of the case.
void Damage(std::mt19937& random, const std::string& bbs, const std::string& work) {
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto scribble = [&](const std::string& path, size_t from, size_t to, int count) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.empty()) return;
    to = std::min(to, bytes.size());
    if (from >= to) return;
    for (int i = 0; i < count; ++i)
      bytes[static_cast<size_t>(pick(static_cast<int>(from), static_cast<int>(to) - 1))] =
          static_cast<uint8_t>(pick(0, 255));
    WriteFileBytes(path, bytes);
  };
  auto cut = [&](const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    bytes.resize(static_cast<size_t>(pick(0, static_cast<int>(bytes.size()))));
    WriteFileBytes(path, bytes);
  };
  auto noise = [&](const std::string& path, int max_length) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pick(0, max_length)));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(0, 255));
    WriteFileBytes(path, bytes);
  };
  switch (pick(0, 7)) {
    case 0: scribble(bbs + "USER.SL2", 0, 12, pick(1, 4)); break;          // the shared header
    case 1: scribble(bbs + "USER.SL2", 12, 12 + 512, pick(1, 20)); break;  // the records
    case 2: cut(bbs + "USER.SL2"); break;
    case 3: cut(bbs + "NODES.SL2"); break;
    case 4: {  // the fields the door reads from CONFIG.SL2
      const size_t fields[] = {off::kNodeNumber,
                               off::kNodeCount,
                               off::kCallerRecordNumber,
                               off::kCallerRecordNumber + 2,
                               off::kSessionMinutesLeft,
                               off::kSessionMinutesLeft + 1,
                               off::kDataPath};
      std::vector<uint8_t> bytes = ReadFileBytes(bbs + "CONFIG.SL2");
      for (int i = pick(1, 3); i > 0; --i)
        bytes[fields[pick(0, 6)]] = static_cast<uint8_t>(pick(0, 255));
      WriteFileBytes(bbs + "CONFIG.SL2", bytes);
      break;
    }
    case 5: noise(work + "TOLVAR.DAT", 400); break;
    case 6: noise(work + "TOLVACON.FIG", 40); break;
    default:
      scribble(bbs + "USER.SL2", 12 + 200, 12 + 230, pick(1, 6));
      break;  // access, time left
  }
}

TEST(DamagedFilesTest, EveryRunEndsInADefinedWayAndLosesNothing) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempDir dir;
    const std::string bbs = dir.path() + "bbs/";
    std::filesystem::create_directories(bbs);

    HostFixture host = testing::DemoBbs();
    host.node_count = 2;     // the header lock is taken
    host.timing_method = 3;  // and retried without pauses
    host.Write(bbs);
    Damage(random, bbs, dir.path());
    const std::vector<uint8_t> config = ReadFileBytes(bbs + "CONFIG.SL2");
    const std::vector<uint8_t> users = ReadFileBytes(bbs + "USER.SL2");

    TestPlatform tp;
    tp.keys.HangUpWhenExhausted();  // the caller hangs up on the first screen that waits
    Door door(tp.platform);
    door.bank.directory = dir.path();
    door.arguments = {bbs};
    const int descriptors = OpenDescriptors();
    const int code = RunProgram(door);

    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
    const std::string screen = tp.Dump();
    EXPECT_NE(screen.find(" Credits "), std::string::npos) << screen;
    if (code != 0) {
      // A stop says why on the line before the box; a fault after it.
      const bool reported =
          screen.find("ERROR [") != std::string::npos ||
          screen.find("Runtime error " + std::to_string(code)) != std::string::npos;
      EXPECT_TRUE(reported) << "exit code " << code << "\n" << screen;
      EXPECT_EQ(ReadFileBytes(bbs + "CONFIG.SL2"), config) << screen;
      EXPECT_EQ(ReadFileBytes(bbs + "USER.SL2"), users) << screen;
    } else {
      // Quit or the hang-up may write the call time back, and nothing else:
      // the minutes of this call in CONFIG.SL2 and the caller's time left
      // today, wherever the (possibly damaged) header and record number put
      // that record.
      EXPECT_TRUE(
          OnlyDiffersWithin(ReadFileBytes(bbs + "CONFIG.SL2"), config, off::kSessionMinutesLeft, 2))
          << screen;
      if (users.size() >= 8) {
        // The header holds RecordSize (unsigned 16 bits) at 2 and DataOffset at 4.
        const int64_t record = (int64_t{Get32(config, off::kCallerRecordNumber)} - 1) *
                                   static_cast<uint16_t>(Get16(users, 2)) +
                               Get32(users, 4);
        const int64_t time_left = record + static_cast<int64_t>(off::kTimeLeftToday);
        EXPECT_TRUE(OnlyDiffersWithin(ReadFileBytes(bbs + "USER.SL2"), users,
                                      time_left < 0 ? SIZE_MAX : static_cast<size_t>(time_left), 2))
            << screen;
      } else {
        EXPECT_EQ(ReadFileBytes(bbs + "USER.SL2"), users) << screen;
      }
    }
    if (::testing::Test::HasFailure()) break;  // one failing case is enough to read
  }
}

// A throw-away user for the cases that need permissions to bite: root reads
// and writes every file whatever its mode.
std::optional<uid_t> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;  // already bound by permissions
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return nobody->pw_uid;
}

struct OddFileCase {
  const char* label;
  // Changes the host directory `bbs` and the bank's directory `work`.
  std::function<void(const std::string& bbs, const std::string& work)> make;
  int exit_code;                   // kAnyEnding: noise may end any defined way
  const char* line;                // a text the output must hold ("" for none)
  bool needs_permissions = false;  // only bites for a user other than root
};

void MakeFifo(const std::string& path) {
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
}

void LinkTo(const std::string& target, const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
}

void Resize(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  bytes.resize(size, 0x5A);
  WriteFileBytes(path, bytes);
}

void Grow(const std::string& path, size_t more) { Resize(path, ReadFileBytes(path).size() + more); }

void Randomise(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  WriteFileBytes(path, bytes);
}

// The bank's files as a caller who used the bank before left them.
void WriteBankFiles(const std::string& work) {
  WriteFileBytes(work + "TOLVAR.DAT",
                 testing::EncodeAll({testing::MakeAccount("JOHN CALLER", 10)}));
  WriteFileBytes(work + "TOLVACON.FIG",
                 {120, 0, 60, 0, 120, 0, 7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 13});
}

const char kQuit[] = "Q";
constexpr int kAnyEnding = -1;

// Whatever stands in the place of a host or bank file (a pipe, a device, a
// link that leads nowhere or round in a circle, a file the door may not
// read or write, one cut short, grown or full of noise), the built door ends
// at once in one of its defined ways: never killed by a signal, never hung,
// the exit code of the case with its line, and nothing written that should
// not be. Host files that cannot be used end the call silently (exit 0, the
// box alone); bank files that cannot be used are the runtime's fault.
std::vector<OddFileCase> OddFileCases() {
  return {
      // Pipes: never read, so nothing can block on them.
      {"settings file is a pipe", [](auto&, auto& w) { MakeFifo(w + "TOLVACON.FIG"); }, 5,
       "Runtime error 5: file access denied (TOLVACON.FIG: a named pipe)"},
      {"account file is a pipe", [](auto&, auto& w) { MakeFifo(w + "TOLVAR.DAT"); }, 5,
       "(TOLVAR.DAT: a named pipe)"},
      {"CONFIG.SL2 is a pipe", [](auto& b, auto&) { MakeFifo(b + "CONFIG.SL2"); }, 0, ""},
      {"NODES.SL2 is a pipe", [](auto& b, auto&) { MakeFifo(b + "NODES.SL2"); }, 0, ""},
      {"USER.SL2 is a pipe", [](auto& b, auto&) { MakeFifo(b + "USER.SL2"); }, 0, ""},
      // Devices: a record written there would be lost.
      {"account file links to /dev/null",
       [](auto&, auto& w) { LinkTo("/dev/null", w + "TOLVAR.DAT"); }, 5,
       "(TOLVAR.DAT: a character device)"},
      {"account file links to /dev/zero",
       [](auto&, auto& w) { LinkTo("/dev/zero", w + "TOLVAR.DAT"); }, 5,
       "(TOLVAR.DAT: a character device)"},
      {"settings file links to /dev/zero",
       [](auto&, auto& w) { LinkTo("/dev/zero", w + "TOLVACON.FIG"); }, 5,
       "(TOLVACON.FIG: a character device)"},
      {"USER.SL2 links to /dev/zero", [](auto& b, auto&) { LinkTo("/dev/zero", b + "USER.SL2"); },
       0, ""},
      {"NODES.SL2 links to /dev/null", [](auto& b, auto&) { LinkTo("/dev/null", b + "NODES.SL2"); },
       0, ""},
      {"account file is a directory",
       [](auto&, auto& w) {
         std::filesystem::remove(w + "TOLVAR.DAT");
         std::filesystem::create_directory(w + "TOLVAR.DAT");
       },
       5, "Runtime error 5: file access denied (TOLVAR.DAT: Is a directory)"},
      // Links that lead round in a circle or nowhere.
      {"account file is a link loop",
       [](auto&, auto& w) {
         LinkTo(w + "loop", w + "TOLVAR.DAT");
         LinkTo(w + "TOLVAR.DAT", w + "loop");
       },
       3, "Runtime error 3: path not found (TOLVAR.DAT: Too many levels"},
      {"USER.SL2 is a link loop",
       [](auto& b, auto&) {
         LinkTo(b + "loop", b + "USER.SL2");
         LinkTo(b + "USER.SL2", b + "loop");
       },
       0, ""},
      {"settings file is a dangling link into a missing directory",
       [](auto&, auto& w) { LinkTo(w + "gone/TOLVACON.FIG", w + "TOLVACON.FIG"); }, 3,
       "Runtime error 3: path not found (TOLVACON.FIG"},
      {"NODES.SL2 is a dangling link", [](auto& b, auto&) { LinkTo(b + "gone", b + "NODES.SL2"); },
       0, ""},
      // Permissions.
      {"settings file unreadable", [](auto&, auto& w) { chmod((w + "TOLVACON.FIG").c_str(), 0); },
       5, "Runtime error 5: file access denied (TOLVACON.FIG: Permission denied)", true},
      {"account file read-only", [](auto&, auto& w) { chmod((w + "TOLVAR.DAT").c_str(), 0444); }, 5,
       "Runtime error 5: file access denied (TOLVAR.DAT: Permission denied)", true},
      {"USER.SL2 read-only", [](auto& b, auto&) { chmod((b + "USER.SL2").c_str(), 0444); }, 0, "",
       true},
      {"CONFIG.SL2 unreadable", [](auto& b, auto&) { chmod((b + "CONFIG.SL2").c_str(), 0); }, 0, "",
       true},
      // Cut short, grown, empty, noise.
      {"CONFIG.SL2 empty", [](auto& b, auto&) { Resize(b + "CONFIG.SL2", 0); }, 1,
       "Version mismatch -- Please run CONFIG program"},
      {"CONFIG.SL2 cut short", [](auto& b, auto&) { Resize(b + "CONFIG.SL2", 6000); }, 1,
       "Version mismatch -- Please run CONFIG program"},
      {"CONFIG.SL2 grown", [](auto& b, auto&) { Grow(b + "CONFIG.SL2", 1); }, 1,
       "Version mismatch -- Please run CONFIG program"},
      {"CONFIG.SL2 noise", [](auto& b, auto&) { Randomise(b + "CONFIG.SL2", 6858, 7); }, kAnyEnding,
       ""},
      {"USER.SL2 empty", [](auto& b, auto&) { Resize(b + "USER.SL2", 0); }, 2,
       "READ Error 100 on file "},
      {"USER.SL2 cut inside the caller's record",
       [](auto& b, auto&) { Resize(b + "USER.SL2", 100); }, 2, "READ Error 100 on file "},
      {"USER.SL2 grown", [](auto& b, auto&) { Grow(b + "USER.SL2", 1000); }, 0, ""},
      {"USER.SL2 noise", [](auto& b, auto&) { Randomise(b + "USER.SL2", 524, 11); }, kAnyEnding,
       ""},
      {"NODES.SL2 empty", [](auto& b, auto&) { Resize(b + "NODES.SL2", 0); }, 0, ""},
      {"NODES.SL2 grown", [](auto& b, auto&) { Grow(b + "NODES.SL2", 1000); }, 0, ""},
      {"NODES.SL2 noise", [](auto& b, auto&) { Randomise(b + "NODES.SL2", 300, 13); }, 0, ""},
      {"NODES.SL2 cut inside a record", [](auto& b, auto&) { Resize(b + "NODES.SL2", 200); }, 0,
       ""},
      {"account file empty", [](auto&, auto& w) { Resize(w + "TOLVAR.DAT", 0); }, 0, ""},
      {"account file with a torn record", [](auto&, auto& w) { Grow(w + "TOLVAR.DAT", 10); }, 0,
       ""},
      {"account file noise", [](auto&, auto& w) { Randomise(w + "TOLVAR.DAT", 999, 3); }, 0, ""},
      {"settings file empty", [](auto&, auto& w) { Resize(w + "TOLVACON.FIG", 0); }, 100,
       "Runtime error 100: disk read error (TOLVACON.FIG)"},
      {"settings file cut short", [](auto&, auto& w) { Resize(w + "TOLVACON.FIG", 16); }, 100,
       "Runtime error 100: disk read error (TOLVACON.FIG)"},
      {"settings file grown", [](auto&, auto& w) { Grow(w + "TOLVACON.FIG", 100); }, 0, ""},
      {"settings file noise", [](auto&, auto& w) { Randomise(w + "TOLVACON.FIG", 17, 5); }, 0, ""},
  };
}

// Whether `uid` may access `path` with `mode` (access(2)'s X_OK, W_OK ...):
// every directory on the way must let it through.
bool UserMayAccess(uid_t uid, const std::string& path, int mode) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = -1;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Runs the built door `binary` over each case (those that need permissions
// to bite, or the others) as `user` when one is given.
void RunOddFileCases(const char* binary, bool permission_cases, std::optional<uid_t> user) {
  for (const OddFileCase& c : OddFileCases()) {
    if (c.needs_permissions != permission_cases) continue;
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string bbs = dir.path() + "bbs/";
    const std::string work = dir.path() + "bank/";
    std::filesystem::create_directories(bbs);
    std::filesystem::create_directories(work);
    testing::DemoBbs().Write(bbs);
    WriteBankFiles(work);
    c.make(bbs, work);
    if (c.needs_permissions && user) {
      // The throw-away user may enter and change everything the case did
      // not take away from it.
      for (const std::string& d : {dir.path(), bbs, work}) chmod(d.c_str(), 0777);
      for (const char* f : {"CONFIG.SL2", "USER.SL2", "NODES.SL2"}) {
        struct stat info {};
        if (stat((bbs + f).c_str(), &info) == 0 && (info.st_mode & 0777) == 0644)
          chmod((bbs + f).c_str(), 0666);
      }
      for (const char* f : {"TOLVAR.DAT", "TOLVACON.FIG"}) {
        struct stat info {};
        if (stat((work + f).c_str(), &info) == 0 && (info.st_mode & 0777) == 0644)
          chmod((work + f).c_str(), 0666);
      }
    }
    auto snapshot = [](const std::string& path) {
      std::error_code error;
      return std::filesystem::is_regular_file(path, error) ? ReadFileBytes(path)
                                                           : std::vector<uint8_t>{};
    };
    const std::vector<uint8_t> config = snapshot(bbs + "CONFIG.SL2");
    const std::vector<uint8_t> users = snapshot(bbs + "USER.SL2");
    const std::vector<uint8_t> accounts = snapshot(work + "TOLVAR.DAT");

    const DoorRun run = RunDoorBinary(binary, work, bbs, kQuit, user);
    ASSERT_TRUE(run.Exited()) << "ended by signal "
                              << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0) << "\n"
                              << run.output;
    if (c.exit_code == kAnyEnding) {
      EXPECT_TRUE(run.ExitCode() == 0 || run.output.find("ERROR [") != std::string::npos ||
                  run.output.find("Runtime error ") != std::string::npos)
          << run.output;
    } else {
      EXPECT_EQ(run.ExitCode(), c.exit_code) << run.output;
    }
    EXPECT_NE(run.output.find(" Credits "), std::string::npos) << run.output;
    if (*c.line) {
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
    if (run.ExitCode() == 0 && !*c.line) {
      EXPECT_EQ(run.output.find("ERROR ["), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("Runtime error"), std::string::npos) << run.output;
    }
    if (run.ExitCode() != 0) {
      // Nothing reaches the host's files or the accounts on any other ending.
      EXPECT_EQ(snapshot(bbs + "CONFIG.SL2"), config);
      EXPECT_EQ(snapshot(bbs + "USER.SL2"), users);
      EXPECT_EQ(snapshot(work + "TOLVAR.DAT"), accounts);
    } else {
      // Quit writes the call time back and nothing else.
      EXPECT_TRUE(
          OnlyDiffersWithin(snapshot(bbs + "CONFIG.SL2"), config, off::kSessionMinutesLeft, 2));
    }
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos)
          << "left behind: " << entry.path();
    }
    if (::testing::Test::HasFailure()) break;  // one failing case is enough to read
  }
}

TEST(DamagedFilesBinaryTest, OddFilesEndTheDoorInADefinedWay) {
  RunOddFileCases(TOLVAR_BINARY, false, std::nullopt);
}

// Files the door may not read or write. Root may do anything, so there the
// cases run as 'nobody', which must be able to reach the door and the
// temporary directories: a build tree under a home directory that others
// may not enter is not, and the door then runs from a copy.
TEST(DamagedFilesBinaryTest, FilesTheUserMayNotUseEndTheDoorInADefinedWay) {
  const std::optional<uid_t> user = UnprivilegedUser();
  if (geteuid() == 0 && !user)
    GTEST_SKIP() << "root sees every file whatever its mode, and there is no user 'nobody' to "
                    "run these cases as";
  if (!user) {
    RunOddFileCases(TOLVAR_BINARY, true, std::nullopt);
    return;
  }
  const TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  std::string binary = TOLVAR_BINARY;
  if (!UserMayAccess(*user, binary, X_OK)) {
    binary = scratch.File("tolvar");
    std::filesystem::copy_file(TOLVAR_BINARY, binary);
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  }
  const TempDir probe;
  ASSERT_EQ(chmod(probe.path().c_str(), 0777), 0);
  if (!UserMayAccess(*user, binary, X_OK) || !UserMayAccess(*user, probe.path(), W_OK | X_OK))
    GTEST_SKIP() << "the user 'nobody' cannot reach " << probe.path()
                 << " (a TMPDIR others may not enter?); these cases run the door as that user";
  RunOddFileCases(binary.c_str(), true, user);
}

}  // namespace
}  // namespace tolvar
