// The readers of the five files on arbitrary contents: the first byte picks
// the file (and for CONFIG.SL2 and USER.SL2 whether the input replaces the
// file or is laid over a sound one, so that the size and version checks do
// not stop every input), the rest is its contents. The other files are sound.
// Then a whole call runs with the sysop on line, through the statistics, the
// account list and a deposit, and hangs up.
//
// What must hold: nothing crashes or trips a sanitizer; the run ends in one of
// the door's defined ways with every file closed; a run that does not end
// with exit code 0 says so on the screen and leaves the host's files as they
// were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank.h"
#include "fuzz/fuzz_support.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/host_fixture.h"
#include "testing/open_descriptors.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar::fuzz {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

enum class Target : uint8_t {
  kConfig,
  kConfigOver,
  kNodes,
  kUser,
  kUserOver,
  kAccounts,
  kSettings,
  kCount
};

// Statistics (and a key), the sysop menu's account list (and keys through its
// pages), back, a deposit of 10 (and a key); then the keys run out.
constexpr std::string_view kKeys = "t\r s\rv\r    q\rd\r10\r ";

bool Reported(const std::string& screen, int code) {
  return screen.find("ERROR [") != std::string::npos ||
         screen.find("Runtime error " + std::to_string(code)) != std::string::npos;
}

}  // namespace
}  // namespace tolvar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvar;
  using namespace tolvar::fuzz;
  if (size == 0 || size > 16384) return 0;
  const auto target = static_cast<Target>(data[0] % static_cast<uint8_t>(Target::kCount));
  const std::vector<uint8_t> contents(data + 1, data + size);

  ResetScratchDir();
  const std::string work = ScratchDir();
  const std::string bbs = work + "bbs/";
  testing::HostFixture host = testing::DemoBbs(2);  // the sysop on line
  host.node_count = 2;                              // the header lock is taken
  host.timing_method = 3;                           // and retried without pauses
  host.Write(bbs);

  auto replace = [&](const std::string& path) { WriteFileBytes(path, contents); };
  auto overlay = [&](const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::copy_n(contents.begin(), std::min(contents.size(), bytes.size()), bytes.begin());
    WriteFileBytes(path, bytes);
  };
  switch (target) {
    case Target::kConfig: replace(bbs + "CONFIG.SL2"); break;
    case Target::kConfigOver: overlay(bbs + "CONFIG.SL2"); break;
    case Target::kNodes: replace(bbs + "NODES.SL2"); break;
    case Target::kUser: replace(bbs + "USER.SL2"); break;
    case Target::kUserOver: overlay(bbs + "USER.SL2"); break;
    case Target::kAccounts: replace(work + kAccountFileName); break;
    case Target::kSettings: replace(work + kSettingsFileName); break;
    case Target::kCount: break;
  }
  const std::vector<uint8_t> config = ReadFileBytes(bbs + "CONFIG.SL2");
  const std::vector<uint8_t> users = ReadFileBytes(bbs + "USER.SL2");

  const int descriptors = testing::OpenDescriptors();
  int code = 0;
  std::string screen;
  {
    testing::TestPlatform tp;
    tp.keys.Type(kKeys);
    tp.keys.HangUpWhenExhausted();
    Door door(tp.platform);
    door.bank.directory = work;
    door.arguments = {bbs};
    code = RunProgram(door);
    screen = tp.Dump();
  }
  TOLVAR_FUZZ_CHECK(testing::OpenDescriptors() == descriptors, "every file closed");
  TOLVAR_FUZZ_CHECK(screen.find(" Credits ") != std::string::npos, "the closing box drawn");
  TOLVAR_FUZZ_CHECK(code >= 0 && code <= 255, "an exit code a process can have");
  if (code != 0) {
    TOLVAR_FUZZ_CHECK(Reported(screen, code), "a failed run says why");
    TOLVAR_FUZZ_CHECK(ReadFileBytes(bbs + "CONFIG.SL2") == config,
                      "a failed run leaves CONFIG.SL2");
    TOLVAR_FUZZ_CHECK(ReadFileBytes(bbs + "USER.SL2") == users, "a failed run leaves USER.SL2");
  }
  return 0;
}
