/*
 * Checks the warning about unread arguments in two ways: as bare text from a table of argument
 * lists, and in whole runs of the door against a demo host in a temporary directory. The run
 * fixture passes one argument too many and queues the key that quits, so a test only sets
 * tell_sysop, or leaves it unset, before calling RunProgram. The outcome is then read from the
 * callback, the log and the screen.
 */
#include "shell/extra_arguments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/startup.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;

struct WarningCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string warning;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class ExtraArgumentsWarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ExtraArgumentsWarningTest, NamesWhatWasIgnored) {
  EXPECT_EQ(ExtraArgumentsWarning(GetParam().arguments), GetParam().warning);
}

// The lambda makes each case's name part of the test's name, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ExtraArgumentsWarningTest,
    ::testing::Values(WarningCase{"None", {}, ""},
                      WarningCase{"OnlyTheDirectory", {"/bbs/cfg"}, ""},
                      WarningCase{"OneMore",
                                  {"/bbs/cfg", "7"},
                                  "ignored the argument after the directory of CONFIG.SL2: 7"},
                      WarningCase{
                          "TwoMore",
                          {"/bbs/cfg", "7", "DOOR.SYS"},
                          "ignored 2 arguments after the directory of CONFIG.SL2: 7 DOOR.SYS"}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// A whole run with an argument too many: the session is the one the first
// argument alone gives, and the sysop hears of the rest.
class ExtraArgumentsRunTest : public ::testing::Test {
 protected:
  ExtraArgumentsRunTest() {
    const std::string bbs = dir_.path() + "bbs/";
    ::mkdir(bbs.c_str(), 0755);
    testing::DemoBbs().Write(bbs);
    // The log lands in the bank's directory, one level above the host's files.
    door_.bank.directory = dir_.path();
    // A control byte reaches the log escaped, like any text the door did not write.
    door_.arguments = {bbs, "7\x01"};
    // Queued before the run, since nobody types during it.
    tp_.keys.Type("Q\r");
  }

  std::string Log() const {
    // A missing log reads as empty, so the test's own expectation on the text fails.
    if (!FileExists(dir_.File("TOLVAR.LOG"))) return "";
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("TOLVAR.LOG"));
    return std::string(bytes.begin(), bytes.end());
  }

  testing::TempDir dir_;
  testing::TestPlatform tp_;
  // Built on tp_.platform, so tp_ has to be declared first.
  Door door_{tp_.platform};
};

TEST_F(ExtraArgumentsRunTest, WarnsTheSysopAndOtherwiseRunsAsWithOneArgument) {
  std::vector<std::string> told;
  door_.tell_sysop = [&told](std::string_view line) { told.emplace_back(line); };
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  EXPECT_TRUE(door_.caller_prepared) << "the session did not start";
  // The sysop's line carries the raw byte 1, while the log holds it as four visible characters.
  EXPECT_EQ(told, std::vector<std::string>{
                      "tolvar: warning: ignored the argument after the directory of CONFIG.SL2: "
                      "7\x01"});
  const std::string log = Log();
  // A single line break shows that the run logged nothing besides the warning.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(" node=0 caller=\"\" event=warning message=\"ignored the argument after the "
                     "directory of CONFIG.SL2: 7\\x01\"\n"),
            std::string::npos)
      << log;
}

TEST_F(ExtraArgumentsRunTest, OnTheCallersLineTheWarningIsInTheLogAlone) {
  // No tell_sysop: standard error is the caller's line.
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  EXPECT_NE(Log().find(" event=warning message=\"ignored the argument"), std::string::npos)
      << Log();
  EXPECT_EQ(tp_.Dump().find("ignored"), std::string::npos) << "on the caller's screen";
}

}  // namespace
}  // namespace tolvar
