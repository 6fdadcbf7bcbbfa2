// Test support for whole runs of the door: a Door over a TestPlatform, with
// the host's files written by HostFixture into "<temp>/bbs/" and the bank's
// own files in the temporary directory itself, the door's working directory.
// Run() runs the program once and checks what every ending owes: no file left
// open, the shutdown chain run exactly once, the closing box drawn.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "platform/screen.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/host_fixture.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

class DoorTest : public ::testing::Test {
 protected:
  DoorTest() {
    bbs_ = dir_.path() + "bbs/";
    ::mkdir(bbs_.c_str(), 0755);
    // The bank's own files live in the door's working directory.
    door_.bank.directory = dir_.path();
    door_.arguments = {bbs_};
    door_.shutdown.Install([this] {
      ++chain_runs_;
      box_drawn_before_last_step_ = BoxTopRow() != 0;
    });
  }

  // Writes the host's files and keeps their bytes as they were before the run.
  void WriteHost(const HostFixture& fixture) {
    fixture.Write(bbs_);
    config_ = ReadFileBytes(bbs_ + "CONFIG.SL2");
    if (FileExists(bbs_ + "USER.SL2")) user_ = ReadFileBytes(bbs_ + "USER.SL2");
    if (FileExists(bbs_ + "NODES.SL2")) nodes_ = ReadFileBytes(bbs_ + "NODES.SL2");
  }

  int Run() {
    const int descriptors = OpenDescriptors();
    const int code = RunProgram(door_);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
    EXPECT_FALSE(door_.host.config_file.is_open());
    EXPECT_FALSE(door_.host.node_file.is_open());
    EXPECT_FALSE(door_.host.user_file.file.is_open());
    EXPECT_EQ(chain_runs_, 1);
    EXPECT_TRUE(box_drawn_before_last_step_) << tp_.Dump();
    return code;
  }

  // The row the closing box starts on, 0 when it is not on the screen.
  int BoxTopRow() const {
    const std::string rule = std::string(33, static_cast<char>(0xDC)) + " Credits ";
    for (int row = 1; row <= Screen::kRows; ++row) {
      if (tp_.screen.RowText(row).starts_with(rule)) return row;
    }
    return 0;
  }

  int RowContaining(const std::string& text) const {
    for (int row = 1; row <= Screen::kRows; ++row) {
      if (tp_.screen.RowText(row).find(text) != std::string::npos) return row;
    }
    return 0;
  }

  void ExpectHostFilesUntouched() {
    EXPECT_EQ(ReadFileBytes(bbs_ + "CONFIG.SL2"), config_);
    if (!user_.empty()) {
      EXPECT_EQ(ReadFileBytes(bbs_ + "USER.SL2"), user_);
    }
    if (!nodes_.empty()) {
      EXPECT_EQ(ReadFileBytes(bbs_ + "NODES.SL2"), nodes_);
    }
  }

  AccountRecord AccountOnFile(int index) {
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("TOLVAR.DAT"));
    AccountRecord record;
    const size_t start = static_cast<size_t>(index) * kAccountRecordSize;
    EXPECT_GE(bytes.size(), start + kAccountRecordSize);
    if (bytes.size() >= start + kAccountRecordSize) {
      DecodeAccount(std::span<const uint8_t>(bytes).subspan(start, kAccountRecordSize), record);
    }
    return record;
  }

  TempDir dir_;
  std::string bbs_;
  TestPlatform tp_;
  Door door_{tp_.platform};
  std::vector<uint8_t> config_, user_, nodes_;
  int chain_runs_ = 0;
  bool box_drawn_before_last_step_ = false;
};

}  // namespace tolvar::testing
