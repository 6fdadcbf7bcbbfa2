/*
 * Exercises the opening, loading, saving and closing of the configuration and node files against
 * real files in a temporary directory. A test that opens files builds a rig, sets fixture fields,
 * writes the fixture out, queues any faults by operation and file name, and then calls the host
 * function. Results are read back from the host state, the bytes on disk, the screen rows and the
 * counts of file operations. Failures come in three forms that must stay distinct: a silent false,
 * a program stop with an exit code after a message, and a thrown RuntimeFault that leaves the
 * screen empty.
 */
#include "host/host_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "host/shared_file.h"
#include "platform/termination.h"
#include "testing/host_fixture.h"
#include "testing/host_rig.h"

namespace tolvar {
namespace {

using testing::FileOperation;
using testing::HostFixture;

using testing::kNoStop;
using testing::StopCode;

struct ConfigRig : testing::HostRig {
  // StartHostConfig empties ConfigDir, so the directory has to be set after it. The files are not
  // written here: a test first changes the fixture fields and then calls Write, and later changes
  // to the fixture do not reach the disk by themselves.
  ConfigRig() {
    StartHostConfig(host);
    SetConfigDir(host, dir.path());
    fixture.timing_method = 0;  // the rig's tick service: waits end at once
  }
  void Write() { fixture.Write(dir.path()); }
  std::string ConfigPath() const { return dir.File("CONFIG.SL2"); }
  std::string NodesPath() const { return dir.File("NODES.SL2"); }
  // Joins the host's own flags with the state of the file objects, so a false result proves that
  // both agree. A close that resets only one of the pair still counts as open.
  bool AnyOpen() const {
    return host.config_open || host.nodes_open || host.config_file.is_open() ||
           host.node_file.is_open();
  }

  HostFixture fixture;
};

// The separator added is "/" even after a path written with backslashes, and "C:" stays as it is
// because a colon already counts as an ending.
TEST(NormaliseDirTest, AppendsASeparatorOnlyWhereOneIsMissing) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"C:\\BBS", "C:\\BBS/"},
      {"/srv/bbs", "/srv/bbs/"},
      {"/srv/bbs/", "/srv/bbs/"},
      {"bbs", "bbs/"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    std::string dir = c.in;
    NormaliseDir(dir);
    EXPECT_EQ(dir, c.out) << '"' << c.in << '"';
  }
}

// The limit applies to the argument and not to the finished directory: 70 characters are cut to
// 60, and the open then adds the separator as the 61st. The open fails because no such directory
// exists, but ConfigDir keeps the separator and the lookup is made with it.
TEST(SetConfigDirTest, KeepsSixtyCharactersAndLeavesRoomForTheSeparator) {
  ConfigRig rig;
  const std::string argument(70, 'a');
  SetConfigDir(rig.host, argument);
  EXPECT_EQ(rig.host.ConfigDir, std::string(60, 'a'));
  EXPECT_FALSE(OpenHostFiles(rig.host));
  EXPECT_EQ(rig.host.ConfigDir, std::string(60, 'a') + "/");
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kFindFirst, std::string(60, 'a') + "/CONFIG.SL2"), 1);
}

TEST(OpenHostFilesTest, LoadsTheConfigurationAndHandsOnItsModes) {
  ConfigRig rig;
  rig.fixture.node_number = 2;
  rig.fixture.node_count = 3;
  rig.fixture.node_records = 4;
  // Too large for 16 bits, so the check further down fails if the record number is read as
  // anything narrower than 32 bits. The negative minutes do the same for the sign.
  rig.fixture.caller_record_number = 70000;
  rig.fixture.session_minutes_left = -3;
  rig.fixture.timing_method = 7;
  rig.fixture.config_version = 201;
  rig.Write();
  // Differs from the 7 in the fixture, so the later check on WaitMethod passes only if the open
  // copies the timing method over it.
  rig.host.multitasker.WaitMethod = 1;
  ASSERT_TRUE(OpenHostFiles(rig.host));
  const HostConfig& config = rig.host.config;
  EXPECT_EQ(NodeNumber(config), 2);
  EXPECT_EQ(NodeCount(config), 3);
  EXPECT_EQ(ConfigVersion(config), 201);
  EXPECT_EQ(DataPath(config), rig.dir.path());
  EXPECT_EQ(CallerRecordNumber(config), 70000);
  EXPECT_EQ(SessionMinutesLeft(config), -3);
  EXPECT_EQ(TimingMethod(config), 7);
  for (int slot = 1; slot <= 11; ++slot)
    EXPECT_EQ(ColourScheme(config, slot), rig.fixture.colour_scheme[slot - 1]);
  // Slots just outside 1..11 yield 0 instead of the neighbouring bytes of the image.
  EXPECT_EQ(ColourScheme(config, 0), 0);
  EXPECT_EQ(ColourScheme(config, 12), 0);
  EXPECT_TRUE(rig.host.MultinodeMode);
  EXPECT_EQ(rig.host.multitasker.WaitMethod, 7);
  EXPECT_TRUE(rig.host.config_open);
  EXPECT_TRUE(rig.host.nodes_open);
  EXPECT_EQ(rig.Row(1), "");
}

TEST(OpenHostFilesTest, MultinodeModeOnlyAboveOneNode) {
  for (const int16_t nodes : {-2, 0, 1, 2}) {
    ConfigRig rig;
    rig.fixture.node_count = nodes;
    // Record 0 starts at byte 0 of the node file, so this node's read needs no more than the first
    // 128 bytes, whatever the node count is.
    rig.fixture.node_number = 0;
    rig.Write();
    ASSERT_TRUE(OpenHostFiles(rig.host)) << nodes;
    EXPECT_EQ(rig.host.MultinodeMode, nodes > 1) << nodes;
  }
}

// Node records are numbered from 0, so a count of n calls for n + 1 records: 4 nodes need 5 * 128
// = 640 bytes. A file that is already longer is never cut.
struct NodeFileCase {
  const char* name;
  size_t initial_bytes;
  int16_t node_count;
  int16_t node_number;
  size_t final_bytes;
};

class NodeFileTest : public ::testing::TestWithParam<NodeFileCase> {};

// Whole records already there are kept byte for byte; what follows the last
// whole record, up to record NodeCount, becomes zeros.
TEST_P(NodeFileTest, ExtendsToTheNodeCountAndReadsThisNode) {
  const NodeFileCase& c = GetParam();
  ConfigRig rig;
  rig.fixture.node_count = c.node_count;
  rig.fixture.node_number = c.node_number;
  // Asks the fixture for no node file, as the NoNodes case further down does, because this test
  // lays down its own bytes.
  rig.fixture.node_records = -1;
  rig.Write();
  std::vector<uint8_t> initial(c.initial_bytes);
  for (size_t i = 0; i < initial.size(); ++i)
    initial[i] = testing::PatternByte(9, i) | 1;  // no zeros
  testing::WriteFileBytes(rig.NodesPath(), initial);

  ASSERT_TRUE(OpenHostFiles(rig.host));
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(rig.NodesPath());
  ASSERT_EQ(bytes.size(), c.final_bytes);
  // Rounds down to whole records: 300 bytes give 256, and the 44 bytes of the torn record are
  // expected to be overwritten with zeros.
  const size_t whole = c.initial_bytes / 128 * 128;
  EXPECT_TRUE(std::equal(initial.begin(), initial.begin() + static_cast<std::ptrdiff_t>(whole),
                         bytes.begin()));
  if (c.final_bytes > c.initial_bytes) {
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(),
                            [](uint8_t b) { return b == 0; }));
  }
  // The record is found at number * 128 with no 1 subtracted. Node 4 in a 640-byte file is bytes
  // 512 to 639, and it is read even where the node count is only 2.
  const size_t at = static_cast<size_t>(c.node_number) * 128;
  EXPECT_TRUE(std::equal(rig.host.node_record.begin(), rig.host.node_record.end(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at)));
  const int64_t count = static_cast<int64_t>(c.initial_bytes / 128);
  // One write is expected for each record from the first missing one up to record NodeCount. With
  // 300 bytes and 3 nodes, count is 2 and records 2 and 3 make 3 - 2 + 1 = 2 writes; with 256
  // bytes and 1 node, 2 exceeds 1 and nothing is written.
  const int expected_writes =
      count <= c.node_count ? static_cast<int>(c.node_count - count + 1) : 0;
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kWrite, "NODES.SL2"), expected_writes);
  EXPECT_EQ(rig.Row(1), "");
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const NodeFileCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Sizes, NodeFileTest,
                         ::testing::Values(NodeFileCase{"TwoRecordsFourNodes", 256, 4, 1, 640},
                                           NodeFileCase{"TwoRecordsOneNode", 256, 1, 1, 256},
                                           NodeFileCase{"TwoRecordsNoNodes", 256, 0, 0, 256},
                                           NodeFileCase{"EmptyTwoNodes", 0, 2, 2, 384},
                                           NodeFileCase{"TornLastRecordOverwritten", 300, 3, 3,
                                                        512},
                                           NodeFileCase{"TornRecordAtTheCount", 300, 2, 1, 384},
                                           NodeFileCase{"MoreRecordsThanNodes", 640, 2, 4, 640},
                                           NodeFileCase{"NegativeNodeCount", 256, -1, 0, 256}),
                         [](const ::testing::TestParamInfo<NodeFileCase>& info) {
                           // GoogleTest makes this part of the test's name, so a case name must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Node 5 would start at byte 640 of a 256-byte file, and a node count of 1 adds no records. The
// first short read opens the file a second time to see whether it has grown, which explains the
// two opens; the second short read is final and stops the program.
TEST(OpenHostFilesTest, NodeNumberBeyondTheFileIsAReadErrorAfterOneResync) {
  ConfigRig rig;
  rig.fixture.node_count = 1;
  rig.fixture.node_number = 5;
  rig.fixture.node_records = 2;
  rig.Write();
  EXPECT_EQ(StopCode([&] { OpenHostFiles(rig.host); }), 2);
  EXPECT_EQ(rig.Rows(1, 2), "READ Error 100 on file " + rig.NodesPath());
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kOpen, "NODES.SL2"), 2);
  EXPECT_EQ(testing::ReadFileBytes(rig.NodesPath()).size(), 256u);
}

// Extending the node file stops at the first write that fails, with the WRITE
// report and exit code 2: the records after it are not written, and this
// node's record is not read.
TEST(OpenHostFilesTest, FailedWriteWhileExtendingTheNodeFileStops) {
  struct Case {
    std::deque<int> codes;  // per write, 0 = let it through
    int writes;
    size_t final_bytes;
  };
  // Neither code is one that is waited on, so each failure is final at its first attempt. In the
  // second case record 2 gets through, which takes the file from 256 to 384 bytes, and record 3
  // fails.
  const Case cases[] = {
      {{29}, 1, 256},
      {{0, 101}, 2, 384},
  };
  for (const Case& c : cases) {
    ConfigRig rig;
    rig.fixture.node_count = 3;  // records 2 and 3 are missing: two writes
    rig.fixture.node_records = 2;
    rig.Write();
    const std::vector<uint8_t> original = testing::ReadFileBytes(rig.NodesPath());
    const int code = c.codes.back();
    rig.tp.files.Fail(FileOperation::kWrite, "NODES.SL2", c.codes);
    EXPECT_EQ(StopCode([&] { OpenHostFiles(rig.host); }), 2) << code;
    EXPECT_EQ(rig.Rows(1, 2), "WRITE Error " + std::to_string(code) + " on file " + rig.NodesPath())
        << code;
    EXPECT_EQ(rig.tp.files.Calls(FileOperation::kWrite, "NODES.SL2"), c.writes) << code;
    EXPECT_EQ(rig.tp.files.Calls(FileOperation::kRead, "NODES.SL2"), 0) << code;
    std::vector<uint8_t> expected = original;
    expected.resize(c.final_bytes, 0);
    EXPECT_EQ(testing::ReadFileBytes(rig.NodesPath()), expected) << code;
    CloseHostFiles(rig.host);
  }
}

// A failed size query is thrown as a fault with the file's name instead of being reported on the
// screen. It comes before any record is written or read, because the number of missing records
// depends on the size.
TEST(OpenHostFilesTest, NodeFileThatCannotBeSizedIsARuntimeFault) {
  ConfigRig rig;
  rig.fixture.node_count = 3;
  rig.Write();
  const std::vector<uint8_t> original = testing::ReadFileBytes(rig.NodesPath());
  rig.tp.files.Fail(FileOperation::kSize, "NODES.SL2", {5});
  try {
    OpenHostFiles(rig.host);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 5);
    EXPECT_EQ(fault.file, rig.NodesPath());
  }
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kWrite, "NODES.SL2"), 0);
  EXPECT_EQ(rig.tp.files.Calls(FileOperation::kRead, "NODES.SL2"), 0);
  EXPECT_EQ(testing::ReadFileBytes(rig.NodesPath()), original);
  EXPECT_EQ(rig.Row(1), "");
  CloseHostFiles(rig.host);
  EXPECT_FALSE(rig.AnyOpen());
}

// Record -1 would start at byte -128, before the start of the file. That is neither a short read
// nor a sharing conflict, so waiting or reopening could not help.
TEST(OpenHostFilesTest, NegativeNodeNumberIsAReadError) {
  ConfigRig rig;
  rig.fixture.node_number = -1;
  rig.Write();
  EXPECT_EQ(StopCode([&] { OpenHostFiles(rig.host); }), 2);
  EXPECT_EQ(rig.Rows(1, 2), "READ Error 131 on file " + rig.NodesPath());
}

TEST(OpenHostFilesTest, WritesBackEveryByteButTheChangedMinutes) {
  ConfigRig rig;
  rig.fixture.session_minutes_left = 45;
  rig.Write();
  const std::vector<uint8_t> original = testing::ReadFileBytes(rig.ConfigPath());
  ASSERT_TRUE(OpenHostFiles(rig.host));
  SetSessionMinutesLeft(rig.host.config, 300);
  SaveHostConfig(rig.host);
  std::vector<uint8_t> expected = original;
  // The low byte comes first: 300 is 0x012C, so 0x2C is followed by 0x01. The old value 45 is 0x2D
  // and 0x00, so both bytes have to change.
  expected[testing::fixture_offsets::kSessionMinutesLeft] = 300 & 0xFF;
  expected[testing::fixture_offsets::kSessionMinutesLeft + 1] = 300 >> 8;
  EXPECT_EQ(testing::ReadFileBytes(rig.ConfigPath()), expected);
  CloseHostFiles(rig.host);
}

// The size must be exactly 6858 and the version at least 200, hence the cases one step to either
// side. Version -1 checks that the comparison is signed, since read as unsigned it would be 65535
// and pass.
TEST(OpenHostFilesTest, WrongSizeOrVersionStopsWithCodeOneAndLeavesNothingOpen) {
  struct Case {
    size_t size;
    int16_t version;
    bool refused;
  };
  for (const Case c : {Case{6857, 200, true}, Case{6859, 200, true}, Case{0, 200, true},
                       Case{6858, 199, true}, Case{6858, -1, true}, Case{6858, 200, false}}) {
    ConfigRig rig;
    rig.fixture.config_size = c.size;
    rig.fixture.config_version = c.version;
    rig.Write();
    // Taken after the fixture is written and before the open, so that a difference later can only
    // come from a descriptor the open left behind.
    const int descriptors = testing::OpenDescriptors();
    const int stop = StopCode([&] { OpenHostFiles(rig.host); });
    const std::string label = std::to_string(c.size) + "/" + std::to_string(c.version);
    if (c.refused) {
      EXPECT_EQ(stop, 1) << label;
      EXPECT_EQ(rig.Row(1), "Version mismatch -- Please run CONFIG program") << label;
      EXPECT_EQ(rig.screen.WhereY(), 2) << label;
      EXPECT_FALSE(rig.AnyOpen()) << label;
      EXPECT_EQ(testing::OpenDescriptors(), descriptors) << label;
    } else {
      EXPECT_EQ(stop, kNoStop) << label;
      EXPECT_EQ(rig.Row(1), "") << label;
      CloseHostFiles(rig.host);
      EXPECT_EQ(testing::OpenDescriptors(), descriptors) << label;
    }
  }
}

TEST(OpenHostFilesTest, NodeFileFromDataPathFirstThenFromConfigDir) {
  testing::TempDir data;
  struct Case {
    std::string data_path;
    bool data_has_nodes;
    bool from_data;
  };
  const Case cases[] = {
      {data.path(), true, true},
      {data.path(), false, false},
      // Used exactly as stored: without its separator it names no directory.
      {data.path().substr(0, data.path().size() - 1), true, false},
  };
  for (const Case& c : cases) {
    ConfigRig rig;
    rig.fixture.data_path = c.data_path;
    // Puts a node file in the configuration directory in every case, so the first case shows a
    // real preference for the data path and the others have something to fall back on.
    rig.fixture.node_records = 2;
    rig.Write();
    const std::string in_data = data.File("NODES.SL2");
    if (c.data_has_nodes) {
      testing::WriteFileBytes(in_data, std::vector<uint8_t>(256, 0xDD));
    } else {
      // The data directory is shared by all the cases, so the file left by an earlier one must go.
      std::remove(in_data.c_str());
    }
    ASSERT_TRUE(OpenHostFiles(rig.host)) << c.data_path;
    const std::string expected = c.from_data ? in_data : rig.NodesPath();
    EXPECT_EQ(rig.host.node_file.name, expected);
    // Byte 128 is the first byte of record 1, the node number the fixture has unless a test
    // changes it.
    EXPECT_EQ(rig.host.node_record[0], testing::ReadFileBytes(expected)[128]) << c.data_path;
    CloseHostFiles(rig.host);
  }
}

TEST(OpenHostFilesTest, MissingOrUnopenableFilesAreASilentFalseWithEverythingClosed) {
  struct Case {
    const char* name;
    bool write_config;
    int node_records;
    FileOperation fault;
    const char* fault_suffix;
  };
  const Case cases[] = {
      {"NoConfig", false, 2, FileOperation::kOpen, "NONE"},
      {"NoNodes", true, -1, FileOperation::kOpen, "NONE"},
      {"ConfigCannotBeOpened", true, 2, FileOperation::kOpen, "CONFIG.SL2"},
      {"NodesCannotBeOpened", true, 2, FileOperation::kOpen, "NODES.SL2"},
  };
  for (const Case& c : cases) {
    ConfigRig rig;
    rig.fixture.node_records = c.node_records;
    if (c.write_config) rig.Write();
    // Both places NODES.SL2 is looked for refuse.
    rig.tp.files.Fail(c.fault, c.fault_suffix, {5, 5});
    const int descriptors = testing::OpenDescriptors();
    EXPECT_FALSE(OpenHostFiles(rig.host)) << c.name;
    EXPECT_FALSE(rig.AnyOpen()) << c.name;
    EXPECT_EQ(testing::OpenDescriptors(), descriptors) << c.name;
    EXPECT_EQ(rig.Row(1), "") << c.name;
  }
}

TEST(OpenHostFilesTest, FailedConfigReadIsARuntimeFault) {
  // Code 5 is one that ReadAt waits on and tries again. Only one failure is queued, so a retry
  // would succeed here; the expected fault shows that the configuration read gives up at once.
  for (const int code : {30, 5}) {
    ConfigRig rig;
    rig.Write();
    rig.tp.files.Fail(FileOperation::kRead, "CONFIG.SL2", {code});
    try {
      OpenHostFiles(rig.host);
      ADD_FAILURE() << "no fault";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, code);
      EXPECT_EQ(fault.file, rig.ConfigPath());
    }
    // The shutdown closes what was opened.
    CloseHostFiles(rig.host);
    EXPECT_FALSE(rig.AnyOpen());
  }
}

TEST(SaveHostConfigTest, FailuresAreRuntimeFaults) {
  struct Case {
    FileOperation operation;
    int code;
  };
  for (const Case c : {Case{FileOperation::kWrite, 29}, Case{FileOperation::kSeek, 6},
                       Case{FileOperation::kWrite, 5}}) {
    ConfigRig rig;
    rig.Write();
    const std::vector<uint8_t> original = testing::ReadFileBytes(rig.ConfigPath());
    ASSERT_TRUE(OpenHostFiles(rig.host));
    // Only bytes that differ from the file are written, so without a changed value the save would
    // have nothing to write and the queued fault would not be met.
    SetSessionMinutesLeft(rig.host.config,
                          static_cast<int16_t>(SessionMinutesLeft(rig.host.config) - 7));
    rig.tp.files.Fail(c.operation, "CONFIG.SL2", {c.code});
    try {
      SaveHostConfig(rig.host);
      ADD_FAILURE() << "no fault";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.code);
      EXPECT_EQ(fault.file, rig.ConfigPath());
    }
    EXPECT_EQ(testing::ReadFileBytes(rig.ConfigPath()), original);
  }
  // Saving with no open file is a fault as well, not a silent no-op.
  ConfigRig rig;  // never opened
  EXPECT_THROW(SaveHostConfig(rig.host), RuntimeFault);
}

TEST(CloseHostFilesTest, RepeatedCloseIsHarmlessAndQuiet) {
  ConfigRig rig;
  rig.Write();
  const int descriptors = testing::OpenDescriptors();
  CloseHostFiles(rig.host);  // nothing open yet
  ASSERT_TRUE(OpenHostFiles(rig.host));
  // One descriptor for each of the two files, both held until CloseHostFiles.
  EXPECT_EQ(testing::OpenDescriptors(), descriptors + 2);
  CloseHostFiles(rig.host);
  CloseHostFiles(rig.host);
  EXPECT_FALSE(rig.AnyOpen());
  EXPECT_EQ(testing::OpenDescriptors(), descriptors);
  EXPECT_EQ(rig.Row(1), "");
}

// Running the start-up step on an open host closes its files and clears ConfigDir too, so the
// directory must be set again before the next open.
TEST(StartHostConfigTest, ClearsTheImageTheDirectoryAndTheOpenFiles) {
  ConfigRig rig;
  rig.Write();
  ASSERT_TRUE(OpenHostFiles(rig.host));
  StartHostConfig(rig.host);
  EXPECT_FALSE(rig.AnyOpen());
  EXPECT_TRUE(rig.host.ConfigDir.empty());
  EXPECT_TRUE(std::all_of(rig.host.config.image.begin(), rig.host.config.image.end(),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tolvar
