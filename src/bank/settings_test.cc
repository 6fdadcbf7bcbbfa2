#include "bank/settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "host/host_config.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/child_process.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::FileExists;
using testing::FileOperation;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WaitForChild;
using testing::WriteFileBytes;

constexpr uint8_t kHostColours[11] = {7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 13};

void SetHostColours(Host& host) {
  for (size_t i = 0; i < std::size(kHostColours); ++i) {
    host.config.image[testing::fixture_offsets::kColourScheme + i] = kHostColours[i];
  }
}

// Files whose names begin with the settings file's: the file itself and
// anything written on the way to replacing it.
int SettingsFilesIn(const std::string& directory) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(kSettingsFileName)) ++count;
  }
  return count;
}

TEST(SettingsRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
  BankSettings settings;
  settings.MaxTime = 0x0102;
  settings.MaxOut = 0xFFFE;
  settings.MaxTotal = 0x8000;
  for (int k = 0; k < 11; ++k) settings.Colours[k] = static_cast<uint8_t>(0x40 + k);
  uint8_t bytes[kBankSettingsSize];
  EncodeSettings(settings, bytes);
  const std::vector<uint8_t> expected = {0x02, 0x01, 0xFE, 0xFF, 0x00, 0x80, 0x40, 0x41, 0x42,
                                         0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kBankSettingsSize), expected);
  BankSettings decoded;
  DecodeSettings(bytes, decoded);
  EXPECT_EQ(decoded.MaxTime, settings.MaxTime);
  EXPECT_EQ(decoded.MaxOut, settings.MaxOut);
  EXPECT_EQ(decoded.MaxTotal, settings.MaxTotal);
  EXPECT_EQ(decoded.Colours, settings.Colours);
  EXPECT_EQ(decoded.Colour(NormalText), 0x40);
  EXPECT_EQ(decoded.Colour(PromptColour), 0x4A);
}

TEST(LoadSettingsTest, CreatesTheFileWithTheDefaultLimitsAndTheHostsColours) {
  BankWorld w;
  SetHostColours(w.host);
  LoadSettings(w.host, w.bank);
  const std::vector<uint8_t> expected = {120, 0,  60, 0,  120, 0,  7, 15, 1,
                                         14,  11, 14, 10, 11,  12, 9, 13};
  EXPECT_EQ(ReadFileBytes(w.SettingsPath()), expected);
  EXPECT_EQ(w.bank.settings.MaxTime, 120);
  EXPECT_EQ(w.bank.settings.MaxOut, 60);
  EXPECT_EQ(w.bank.settings.MaxTotal, 120);
  EXPECT_EQ(w.bank.settings.Colour(HeadingColour), 14);
  EXPECT_EQ(w.bank.settings.Colour(ErrorMessages), 12);
  EXPECT_TRUE(w.bank.settings_loaded);
}

TEST(LoadSettingsTest, ReadsOnlyTheFirst17BytesAndLeavesTheFileAlone) {
  struct {
    const char* label;
    std::vector<uint8_t> file;
    uint16_t max_time, max_out, max_total;
    uint8_t normal, prompt;
  } const cases[] = {
      {"exact",
       {0xFF, 0xFF, 5, 0, 0x2C, 0x01, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 200},
       65535,
       5,
       300,
       3,
       200},
      {"zeros", std::vector<uint8_t>(17, 0), 0, 0, 0, 0, 0},
      {"longer",
       {10, 0, 20, 0, 30, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 99, 99, 99},
       10,
       20,
       30,
       1,
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BankWorld w;
    SetHostColours(w.host);
    WriteFileBytes(w.SettingsPath(), c.file);
    LoadSettings(w.host, w.bank);
    EXPECT_EQ(w.bank.settings.MaxTime, c.max_time);
    EXPECT_EQ(w.bank.settings.MaxOut, c.max_out);
    EXPECT_EQ(w.bank.settings.MaxTotal, c.max_total);
    EXPECT_EQ(w.bank.settings.Colour(NormalText), c.normal);
    EXPECT_EQ(w.bank.settings.Colour(PromptColour), c.prompt);
    EXPECT_TRUE(w.bank.settings_loaded);
    EXPECT_EQ(ReadFileBytes(w.SettingsPath()), c.file);
  }
}

TEST(LoadSettingsTest, AFileAnotherNodePutInPlaceMeanwhileIsReadNotReplaced) {
  // The file is not there when this node looks (the open answers "not
  // found"), and is there by the time its defaults are ready: a sysop on
  // another node saved it. Those settings win.
  BankWorld w;
  SetHostColours(w.host);
  const std::vector<uint8_t> saved = {0xC8, 0, 0x1E, 0, 0xF0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  WriteFileBytes(w.SettingsPath(), saved);
  w.tp.files.Fail(FileOperation::kOpen, kSettingsFileName, {kDosFileNotFound});
  LoadSettings(w.host, w.bank);
  EXPECT_EQ(w.bank.settings.MaxTime, 200);
  EXPECT_EQ(w.bank.settings.MaxOut, 30);
  EXPECT_TRUE(w.bank.settings_loaded);
  EXPECT_EQ(ReadFileBytes(w.SettingsPath()), saved);
  EXPECT_EQ(SettingsFilesIn(w.bank.directory), 1) << "the unused defaults are gone";
}

TEST(LoadSettingsTest, FailuresAreFaultsAndNothingIsOverwritten) {
  const std::vector<uint8_t> short_file = {10, 0, 20, 0, 30};
  const std::vector<uint8_t> whole_file(17, 1);
  // A missing file is created under a name of its own first (".new") and
  // then put in place under the settings file's name.
  struct {
    const char* label;
    bool exists;
    std::vector<uint8_t> file;
    FileOperation operation;
    const char* path_suffix;
    int code;  // 0: no injected fault
    int expected;
  } const cases[] = {
      {"short file", true, short_file, FileOperation::kRead, kSettingsFileName, 0, 100},
      {"empty file", true, {}, FileOperation::kRead, kSettingsFileName, 0, 100},
      {"open denied", true, whole_file, FileOperation::kOpen, kSettingsFileName, 5, 5},
      {"read fails", true, whole_file, FileOperation::kRead, kSettingsFileName, 30, 30},
      {"close fails", true, whole_file, FileOperation::kClose, kSettingsFileName, 6, 6},
      {"create denied", false, {}, FileOperation::kCreate, ".new", 5, 5},
      {"write fails", false, {}, FileOperation::kWrite, ".new", 39, 39},
      {"sync fails", false, {}, FileOperation::kSync, ".new", 29, 29},
      {"close of the new file fails", false, {}, FileOperation::kClose, ".new", 29, 29},
      {"putting it in place fails", false, {}, FileOperation::kRename, kSettingsFileName, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BankWorld w;
    SetHostColours(w.host);
    if (c.exists) WriteFileBytes(w.SettingsPath(), c.file);
    if (c.code != 0) w.tp.files.Fail(c.operation, c.path_suffix, {c.code});
    try {
      LoadSettings(w.host, w.bank);
      ADD_FAILURE() << "no fault raised";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.expected);
      EXPECT_EQ(fault.file, w.SettingsPath());
    }
    EXPECT_FALSE(w.bank.settings_loaded);
    if (c.exists) {
      EXPECT_EQ(ReadFileBytes(w.SettingsPath()), c.file);
    }
    EXPECT_EQ(SettingsFilesIn(w.bank.directory), c.exists ? 1 : 0) << "nothing half-made is left";
  }
}

TEST(SaveSettingsTest, ReplacesTheFileWithOneRecordAndMakesItLive) {
  BankWorld w;
  WriteFileBytes(w.SettingsPath(), std::vector<uint8_t>(40, 0xEE));
  BankSettings edited;
  edited.MaxTime = 500;
  edited.MaxOut = 1;
  edited.MaxTotal = 65535;
  edited.Colours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  SaveSettings(w.host, w.bank, edited);
  const std::vector<uint8_t> expected = {0xF4, 0x01, 1, 0, 0xFF, 0xFF, 1,  2, 3,
                                         4,    5,    6, 7, 8,    9,    10, 11};
  EXPECT_EQ(ReadFileBytes(w.SettingsPath()), expected);
  EXPECT_EQ(w.bank.settings.MaxTime, 500);
  EXPECT_EQ(w.bank.settings.Colours, edited.Colours);
  const std::vector<std::string> log = testing::LogLines(w.bank);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(
      testing::LogLineTells(log[0],
                            "caller=\"\" event=settings-save account=\"\" amount=0 balance=0>0 "
                            "session=0>0 today=0>0 MaxTime=500 MaxOut=1 MaxTotal=65535"));

  // Saved and loaded again, the settings come back as they were.
  Bank next_call;
  next_call.directory = w.bank.directory;
  LoadSettings(w.host, next_call);
  EXPECT_EQ(next_call.settings.MaxTotal, 65535);
  EXPECT_EQ(next_call.settings.Colours, edited.Colours);
}

// Nodes in directories of their own that share one settings file through
// links: a save replaces the shared file itself, so the link stays and every
// node sees the new settings.
TEST(SaveSettingsTest, ASettingsFileThatIsALinkIsReplacedWhereItReallyIs) {
  BankWorld w;
  const std::string shared_dir = w.dir.path() + "shared/";
  std::filesystem::create_directories(shared_dir);
  WriteFileBytes(shared_dir + "TOLVACON.FIG", std::vector<uint8_t>(17, 0xEE));
  std::filesystem::create_symlink(shared_dir + "TOLVACON.FIG", w.SettingsPath());
  BankSettings edited;
  edited.MaxTime = 500;
  SaveSettings(w.host, w.bank, edited);
  EXPECT_TRUE(std::filesystem::is_symlink(w.SettingsPath()));
  const std::vector<uint8_t> saved = ReadFileBytes(shared_dir + "TOLVACON.FIG");
  ASSERT_EQ(saved.size(), 17u);
  EXPECT_EQ(DecodeU16(saved, 0), 500);
  EXPECT_EQ(SettingsFilesIn(shared_dir), 1) << "nothing left beside the shared file";
}

// Nodes about to share one settings file through links, before any of them
// has run: the first to start makes the file where its link points, so that
// the link starts working for every node, instead of failing every call.
TEST(LoadSettingsTest, ALinkToASharedFileNotMadeYetMakesTheFileWhereItPoints) {
  struct Case {
    const char* label;
    std::vector<std::string> chain;  // link texts: the settings link first, each to the next
  } cases[] = {
      {"absolute", {"@shared/TOLVACON.FIG"}},
      {"relative to the link", {"shared/TOLVACON.FIG"}},
      {"a link to a link", {"shared/hop", "TOLVACON.FIG"}},  // the second counts from shared/
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BankWorld w;
    SetHostColours(w.host);
    const std::string shared_dir = w.dir.path() + "shared/";
    std::filesystem::create_directories(shared_dir);
    auto text = [&](const std::string& t) { return t[0] == '@' ? w.dir.path() + t.substr(1) : t; };
    std::filesystem::create_symlink(text(c.chain[0]), w.SettingsPath());
    if (c.chain.size() > 1) std::filesystem::create_symlink(text(c.chain[1]), shared_dir + "hop");

    LoadSettings(w.host, w.bank);
    EXPECT_TRUE(std::filesystem::is_symlink(w.SettingsPath()));
    const std::vector<uint8_t> made = ReadFileBytes(shared_dir + "TOLVACON.FIG");
    ASSERT_EQ(made.size(), 17u);
    EXPECT_EQ(DecodeU16(made, 0), 120);
    EXPECT_EQ(made[6], kHostColours[0]);
    EXPECT_EQ(w.bank.settings.MaxOut, 60);
    EXPECT_EQ(SettingsFilesIn(shared_dir), 1) << "nothing left beside the shared file";
    EXPECT_EQ(SettingsFilesIn(w.dir.path()), 1) << "nothing beside the link";

    // The next call reads the shared file through the link.
    WriteFileBytes(shared_dir + "TOLVACON.FIG", std::vector<uint8_t>(17, 3));
    LoadSettings(w.host, w.bank);
    EXPECT_EQ(w.bank.settings.MaxTime, 0x0303);
  }
}

TEST(LoadSettingsTest, ALinkIntoAMissingDirectoryIsAPathFault) {
  BankWorld w;
  std::filesystem::create_symlink(w.dir.path() + "nowhere/TOLVACON.FIG", w.SettingsPath());
  try {
    LoadSettings(w.host, w.bank);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, kDosPathNotFound);
    EXPECT_EQ(fault.file, w.SettingsPath());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(w.SettingsPath()));
  EXPECT_EQ(SettingsFilesIn(w.dir.path()), 1);
}

// What a door killed in the middle of a save leaves: this node's fresh file.
std::string FreshFileOf(BankWorld& w, int node) {
  return w.SettingsPath() + "." + std::to_string(node) + ".new";
}

TEST(LoadSettingsTest, ASaveCutShortLeavesNoFileForGood) {
  BankWorld w;
  const int node = NodeNumber(w.host.config);
  const std::vector<uint8_t> settings(17, 9);
  WriteFileBytes(w.SettingsPath(), settings);
  WriteFileBytes(FreshFileOf(w, node), {1, 2, 3});
  WriteFileBytes(FreshFileOf(w, node + 1), {4, 5, 6});  // another node's: maybe saving right now
  LoadSettings(w.host, w.bank);
  EXPECT_FALSE(FileExists(FreshFileOf(w, node)));
  EXPECT_EQ(ReadFileBytes(FreshFileOf(w, node + 1)), (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(ReadFileBytes(w.SettingsPath()), settings);
  EXPECT_EQ(w.bank.settings.MaxTime, 0x0909);
}

// A fresh file that appeared after the call began, as a link to another file
// (left by hand, or by a save of an older door): the save makes its own file,
// never writes through the link, and the settings file stays a plain file.
TEST(SaveSettingsTest, AStaleFreshFileIsRemovedNotWrittenThrough) {
  BankWorld w;
  LoadSettings(w.host, w.bank);
  const std::string victim = w.dir.path() + "victim";
  const std::vector<uint8_t> victim_bytes = {7, 7, 7};
  WriteFileBytes(victim, victim_bytes);
  std::filesystem::create_symlink(victim, FreshFileOf(w, NodeNumber(w.host.config)));
  BankSettings edited;
  edited.MaxTime = 321;
  SaveSettings(w.host, w.bank, edited);
  EXPECT_EQ(ReadFileBytes(victim), victim_bytes);
  EXPECT_FALSE(std::filesystem::is_symlink(w.SettingsPath()));
  EXPECT_EQ(DecodeU16(ReadFileBytes(w.SettingsPath()), 0), 321);
  EXPECT_EQ(SettingsFilesIn(w.dir.path()), 1);
}

// A full disk (or any failure on the way) is a fault that loses nothing: the
// old file stays whole and no half-written file is left beside it.
struct SaveFault {
  const char* label;
  FileOperation operation;
  const char* path_suffix;
  int code;
};

class SaveSettingsFaultTest : public ::testing::TestWithParam<SaveFault> {};

TEST_P(SaveSettingsFaultTest, IsAFaultAndTheOldFileStaysWhole) {
  const SaveFault& fault = GetParam();
  BankWorld w;
  const std::vector<uint8_t> before = {0x78, 0,  0x3C, 0,  0x78, 0,  7, 15, 1,
                                       14,   11, 14,   10, 11,   12, 9, 14};
  WriteFileBytes(w.SettingsPath(), before);
  w.tp.files.Fail(fault.operation, fault.path_suffix, {fault.code});
  BankSettings edited;
  edited.MaxTime = 999;
  try {
    SaveSettings(w.host, w.bank, edited);
    FAIL() << "no fault raised";
  } catch (const RuntimeFault& raised) {
    EXPECT_EQ(raised.number, fault.code);
    EXPECT_EQ(raised.file, w.SettingsPath());
  }
  EXPECT_EQ(ReadFileBytes(w.SettingsPath()), before);
  EXPECT_EQ(SettingsFilesIn(w.bank.directory), 1) << "no half-written file is left beside it";
  EXPECT_TRUE(testing::LogLines(w.bank).empty()) << "a save that failed is not told";
  // The live settings were replaced before the file was written.
  EXPECT_EQ(w.bank.settings.MaxTime, 999);
}

const SaveFault kSaveFaults[] = {
    {"DiskFullOnWrite", FileOperation::kWrite, ".new", kDosDiskFull},
    {"CreateDenied", FileOperation::kCreate, ".new", kDosAccessDenied},
    {"SyncFails", FileOperation::kSync, ".new", kDosWriteFault},
    {"CloseFails", FileOperation::kClose, ".new", kDosWriteFault},
    {"ReplaceDenied", FileOperation::kRename, "TOLVACON.FIG", kDosAccessDenied},
};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const SaveFault& c, std::ostream* os) { *os << c.label; }
INSTANTIATE_TEST_SUITE_P(Faults, SaveSettingsFaultTest, ::testing::ValuesIn(kSaveFaults),
                         [](const auto& info) { return std::string(info.param.label); });

// One node in a forked child, over the parent's directory. No TempDir of its
// own: the child ends with _exit, which would leave it behind.
struct ChildNode {
  testing::TestPlatform tp;
  Host host{tp.platform};
  Bank bank;
};

// Nodes starting their first calls at the same moment, as real processes:
// each finds no settings file and creates one. None may find a file created
// but not yet written, which would be a read fault for that caller.
TEST(LoadSettingsProcessTest, NodesCreatingTheFileTogetherAllReadWholeSettings) {
  constexpr int kNodes = 8;
  for (int attempt = 0; attempt < 40; ++attempt) {
    TempDir dir;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int node = 1; node <= kNodes; ++node) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        int status = 0;
        try {
          ChildNode w;
          w.bank.directory = dir.path();
          EncodeI16(w.host.config.image, host_config_offsets::kNodeNumber,
                    static_cast<int16_t>(node));
          char go = 0;
          if (read(start[0], &go, 1) != 1) _exit(3);
          LoadSettings(w.host, w.bank);
          if (w.bank.settings.MaxTime != 120 || w.bank.settings.MaxOut != 60) status = 2;
        } catch (...) {
          status = 1;
        }
        _exit(status);
      }
      if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        break;
      }
      children.push_back(pid);
    }
    close(start[0]);
    const std::string go(kNodes, 'g');
    // Not an ASSERT: the write end must close whatever happens, or the
    // children never end.
    EXPECT_EQ(write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    close(start[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t pid : children) {
      const int status = WaitForChild(pid, deadline);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "attempt " << attempt << " status " << status;
    }
    EXPECT_EQ(ReadFileBytes(dir.path() + kSettingsFileName).size(), kBankSettingsSize);
    EXPECT_EQ(SettingsFilesIn(dir.path()), 1);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tolvar
