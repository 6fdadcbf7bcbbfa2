// Damaged host and bank files: whatever a crashed node, a full disk or a
// hand edit leaves behind, the door ends in one of its defined ways, says so,
// closes every file, and writes nothing back unless the call ended normally.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/termination.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::Get16;
using testing::Get32;
using testing::HostFixture;
using testing::OnlyDiffersWithin;
using testing::OpenDescriptors;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestPlatform;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

// One kind of damage, applied with the random source of the case.
void Damage(std::mt19937& random, const std::string& bbs, const std::string& work) {
  auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto scribble = [&](const std::string& path, size_t from, size_t to, int count) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.empty()) return;
    to = std::min(to, bytes.size());
    if (from >= to) return;
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(pick(static_cast<int>(from), static_cast<int>(to) - 1))] = static_cast<uint8_t>(pick(0, 255));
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
      const size_t fields[] = {off::kNodeNumber, off::kNodeCount, off::kCallerRecordNumber,
                               off::kCallerRecordNumber + 2, off::kSessionMinutesLeft,
                               off::kSessionMinutesLeft + 1, off::kDataPath};
      std::vector<uint8_t> bytes = ReadFileBytes(bbs + "CONFIG.SL2");
      for (int i = pick(1, 3); i > 0; --i) bytes[fields[pick(0, 6)]] = static_cast<uint8_t>(pick(0, 255));
      WriteFileBytes(bbs + "CONFIG.SL2", bytes);
      break;
    }
    case 5: noise(work + "TOLVAR.DAT", 400); break;
    case 6: noise(work + "TOLVACON.FIG", 40); break;
    default: scribble(bbs + "USER.SL2", 12 + 200, 12 + 230, pick(1, 6)); break;  // access, time left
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
    host.node_count = 2;       // the header lock is taken
    host.timing_method = 3;    // and retried without pauses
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
      const bool reported = screen.find("ERROR [") != std::string::npos ||
                            screen.find("Runtime error " + std::to_string(code)) != std::string::npos;
      EXPECT_TRUE(reported) << "exit code " << code << "\n" << screen;
      EXPECT_EQ(ReadFileBytes(bbs + "CONFIG.SL2"), config) << screen;
      EXPECT_EQ(ReadFileBytes(bbs + "USER.SL2"), users) << screen;
    } else {
      // Quit or the hang-up may write the call time back, and nothing else:
      // the minutes of this call in CONFIG.SL2 and the caller's time left
      // today, wherever the (possibly damaged) header and record number put
      // that record.
      EXPECT_TRUE(OnlyDiffersWithin(ReadFileBytes(bbs + "CONFIG.SL2"), config, off::kSessionMinutesLeft, 2))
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

}  // namespace
}  // namespace tolvar
