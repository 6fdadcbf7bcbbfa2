/*
 * Runs the door in a temporary directory against scripted keys and injected file failures, and
 * checks what the sysop is told when it ends. The parameterized cases each arrange one ending and
 * compare the exit code, the line handed to tell_sysop and the line in the bank's log against one
 * expected cause. Separate tests cover the endings that stay unreported and a log that cannot be
 * written. The last two call EndingCause and FormatEndingLogLine directly, without a door.
 */
#include "shell/ending_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "shell/startup.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::FileExists;
using testing::FileOperation;
using testing::HostFixture;
using testing::ReadFileBytes;

// A whole run of the door as main() wires it, with the sysop's lines kept.
class EndingReportTest : public ::testing::Test {
 protected:
  // The bank's files go to the temporary directory and the host's to "bbs/" below it, so a path in
  // a cause shows which side failed. Several cases cut the last four characters, "bbs/", to get
  // back to the bank's directory; renaming the subdirectory means changing them too.
  EndingReportTest() {
    bbs_ = dir_.path() + "bbs/";
    ::mkdir(bbs_.c_str(), 0755);
    door_.bank.directory = dir_.path();
    // The default is a good directory with its separator; cases about the argument replace it
    // before the run.
    door_.arguments = {bbs_};
    // The line comes as a view, so emplace_back makes a string of it that can be read after the
    // run.
    door_.tell_sysop = [this](std::string_view line) { told_.emplace_back(line); };
  }

  // The bank's log, "" when there is none.
  std::string Log() const {
    if (!FileExists(dir_.File("TOLVAR.LOG"))) return "";
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("TOLVAR.LOG"));
    return std::string(bytes.begin(), bytes.end());
  }

  // The order of these members matters, because they are initialized as declared: bbs_ is made
  // from dir_, platform_ from the parts of tp_, and door_ from platform_.
  testing::TempDir dir_;
  std::string bbs_;
  testing::TestPlatform tp_;
  Platform platform_{tp_.screen, tp_.keys, tp_.files, tp_.machine, tp_.signals};
  Door door_{platform_};
  std::vector<std::string> told_;
};

// One way for the door to end. The expected cause is a function, not a string, because the
// temporary path it quotes is not known until the fixture has been built.
struct EndingCase {
  const char* name;
  // Prepares the files and the door (keys, argument); `bbs` ends in "/".
  std::function<void(EndingReportTest&, testing::TestPlatform&, Door&, const std::string& bbs)>
      arrange;
  // Expected three times over: as RunProgram's result, in the sysop's line and in the log.
  int exit_code;
  std::function<std::string(const std::string& bbs)> cause;
};

// Every case gets a fixture of its own, so an injected failure or a typed key cannot leak into the
// next one.
class EndingCauseTest : public EndingReportTest,
                        public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingCauseTest, OneLineInTheLogAndToTheSysop) {
  const EndingCase& c = GetParam();
  c.arrange(*this, tp_, door_, bbs_);
  // The report must be out by the time RunProgram returns; the test itself never calls
  // ReportEnding.
  EXPECT_EQ(RunProgram(door_), c.exit_code) << tp_.Dump();

  const std::string cause = c.cause(bbs_);
  // Fatal on a mismatch, because the next line reads told_[0].
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "tolvar: " + cause + " (exit code " + std::to_string(c.exit_code) + ")");
  const std::string log = Log();
  // One newline in the whole log also means that no deposit or warning was logged beside the
  // ending, so a case has to end before anything else is written there.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The search starts after the stamp, node and caller, which differ between runs and cases. The
  // closing quote and newline pin the end of the cause. Causes with a quote or backslash would be
  // escaped in the log and could not be compared this way.
  EXPECT_NE(
      log.find(" event=ending exit=" + std::to_string(c.exit_code) + " cause=\"" + cause + "\"\n"),
      std::string::npos)
      << log;
  // Nothing of it reaches the caller's screen.
  EXPECT_EQ(tp_.Dump().find("tolvar: "), std::string::npos) << tp_.Dump();
}

void WriteDemo(const std::string& bbs) { testing::DemoBbs().Write(bbs); }

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits. A case gives its name, its preparation, the exit code and the cause, in that order.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingCauseTest,
    ::testing::Values(
        EndingCase{"MistypedDirectory",
                   [](auto&, auto&, Door& door, const std::string& bbs) {
                     WriteDemo(bbs);
                     door.arguments = {bbs + "typo"};
                   },
                   0,
                   [](const std::string& bbs) {
                     // The argument had no separator, but the cause shows "typo/": the door adds
                     // one before it looks for the directory.
                     return "no directory " + bbs + "typo/ (No such file or directory)";
                   }},
        EndingCase{"DirectoryWithoutConfig", [](auto&, auto&, Door&, const std::string&) {}, 0,
                   [](const std::string& bbs) {
                     // Nothing was arranged, yet the constructor made the directory, so the cause
                     // is the missing file and not a missing directory.
                     return "no CONFIG.SL2 in " + bbs + " (No such file or directory)";
                   }},
        EndingCase{"ConfigFileGivenAsTheDirectory",
                   [](auto&, auto&, Door& door, const std::string& bbs) {
                     WriteDemo(bbs);
                     // The door takes this as a directory and looks for CONFIG.SL2 beneath it. The
                     // bare name is then found to be a file, which decides the wording.
                     door.arguments = {bbs + "CONFIG.SL2"};
                   },
                   0,
                   [](const std::string& bbs) {
                     return bbs + "CONFIG.SL2 is a file, not the directory that holds CONFIG.SL2";
                   }},
        EndingCase{"ConfigThatCannotBeOpened",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     // The file exists and only its opening fails, so ConfigCause takes its
                     // "cannot open" branch. The injected failure brings no system text, and the
                     // reason falls back to the words for the DOS code.
                     tp.files.Fail(FileOperation::kOpen, "CONFIG.SL2", {kDosAccessDenied});
                   },
                   0,
                   [](const std::string& bbs) {
                     return "cannot open " + bbs + "CONFIG.SL2 (access denied)";
                   }},
        EndingCase{"NoNodeFile",
                   [](auto&, auto&, Door&, const std::string& bbs) {
                     HostFixture fixture = testing::DemoBbs();
                     // Leaves NODES.SL2 out. DataPath and the config directory are the same here,
                     // so the cause names one place and has no "nor in".
                     fixture.node_records = -1;
                     fixture.Write(bbs);
                   },
                   0,
                   [](const std::string& bbs) {
                     return "no NODES.SL2 in " + bbs + " (No such file or directory)";
                   }},
        EndingCase{"NoUserFile",
                   [](auto&, auto&, Door&, const std::string& bbs) {
                     HostFixture fixture = testing::DemoBbs();
                     // Everything else is in place, so the run gets as far as USER.SL2, and the
                     // cause points to DataPath as the setting to look at.
                     fixture.write_user_file = false;
                     fixture.Write(bbs);
                   },
                   0,
                   [](const std::string& bbs) {
                     return "no USER.SL2 in " + bbs +
                            " (DataPath of CONFIG.SL2) (No such file or directory)";
                   }},
        EndingCase{"ArgumentCutTo60",
                   [](auto&, auto&, Door& door, const std::string& bbs) {
                     WriteDemo(bbs);
                     // Sixty more characters make the argument too long whatever the temporary
                     // path is. With a path of 20 characters, the first 60 hold that path and 40
                     // of the x's.
                     door.arguments = {bbs + std::string(60, 'x')};
                   },
                   0,
                   [](const std::string& bbs) {
                     const std::string given = bbs + std::string(60, 'x');
                     const std::string cut = given.substr(0, 60);
                     // The note quotes the argument both cut and as given, while the cause after
                     // it names the cut directory, the one the door really looked for.
                     return "argument cut to 60 characters: " + cut + " (given: " + given +
                            "); no directory " + cut + "/ (No such file or directory)";
                   }},
        EndingCase{
            "NoArgument",
            [](auto&, auto&, Door& door, const std::string&) { door.arguments.clear(); }, 100,
            [](const std::string&) {
              return std::string(
                  "no argument: the directory of CONFIG.SL2 must be passed on the command line");
            }},
        EndingCase{"ConfigOfTheWrongSize",
                   [](auto&, auto&, Door&, const std::string& bbs) {
                     HostFixture fixture = testing::DemoBbs();
                     // Too short to be a configuration, so the size is told and the version is not
                     // mentioned.
                     fixture.config_size = 100;
                     fixture.Write(bbs);
                   },
                   1,
                   [](const std::string& bbs) {
                     return bbs +
                            "CONFIG.SL2 is 100 bytes, not 6858 (run the host's CONFIG program)";
                   }},
        EndingCase{"ConfigOfAnOldVersion",
                   [](auto&, auto&, Door&, const std::string& bbs) {
                     HostFixture fixture = testing::DemoBbs();
                     // One below the minimum of 200, in a file of the right size, so VersionCause
                     // passes its size test and reaches the version.
                     fixture.config_version = 199;
                     fixture.Write(bbs);
                   },
                   1,
                   [](const std::string& bbs) {
                     return bbs +
                            "CONFIG.SL2 has version 199, below 200 (run the host's CONFIG program)";
                   }},
        EndingCase{"UserRecordWriteFails",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     tp.files.Fail(FileOperation::kWrite, "USER.SL2", {kDosDiskFull});
                     // Chooses the deposit and enters 10 minutes; the deposit has to write the
                     // user record, and that write meets the failure set above.
                     tp.keys.Type("D\r10\r");
                   },
                   2,
                   [](const std::string& bbs) {
                     // The first half is the line the caller saw, with its error number, and the
                     // second is the failed call with its reason in words.
                     return "shared host-file access failed: WRITE Error 39 on file " + bbs +
                            "USER.SL2; last failure: write of " + bbs + "USER.SL2 (disk full)";
                   }},
        // The fresh temp file a save removes first is not there: that is no
        // failure and never the cause.
        EndingCase{"UserRecordWriteCutShort",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     // Here the write comes up short instead of returning an error code. It must
                     // still stop the run with exit 2 and be named as the last failure.
                     tp.files.ShortTransfer(FileOperation::kWrite, "USER.SL2", {0});
                     tp.keys.Type("D\r10\r");
                   },
                   2,
                   [](const std::string& bbs) {
                     return "shared host-file access failed: WRITE Error 101 on file " + bbs +
                            "USER.SL2; last failure: write of " + bbs +
                            "USER.SL2 (disk write error)";
                   }},
        // NODES.SL2 is looked for in DataPath, then beside CONFIG.SL2: what
        // stands in the first place is why, not the missing second copy.
        EndingCase{"NodeFileAPipeInDataPath",
                   [](auto&, auto&, Door&, const std::string& bbs) {
                     ::mkdir((bbs + "data").c_str(), 0755);
                     HostFixture fixture = testing::DemoBbs();
                     fixture.data_path = bbs + "data/";
                     // No ordinary NODES.SL2 is written, so the name in data/ is free for the pipe
                     // made after the fixture.
                     fixture.node_records = -1;
                     fixture.Write(bbs);
                     ::mkfifo((bbs + "data/NODES.SL2").c_str(), 0644);
                   },
                   0,
                   [](const std::string& bbs) {
                     // A pipe is not a missing file, so SilentEndCause passes over its "no
                     // NODES.SL2" sentence and names the call that failed.
                     return "cannot open " + bbs + "data/NODES.SL2 (a named pipe)";
                   }},
        // A settings save that cannot make its fresh file names that file.
        EndingCase{"FreshSettingsFileCannotBeMade",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     // Fails the fresh file and not TOLVACON.FIG itself, so the fault's file and
                     // the failed call's file differ and the cause must name both.
                     tp.files.Fail(FileOperation::kCreate, "TOLVACON.FIG.1.new",
                                   {kDosAccessDenied});
                   },
                   5,
                   [](const std::string& bbs) {
                     // Drops "bbs/", four characters, which leaves the bank's directory with its
                     // slash.
                     const std::string dir = bbs.substr(0, bbs.size() - 4);
                     return "runtime error 5: file access denied (" + dir +
                            "TOLVACON.FIG, on create of " + dir + "TOLVACON.FIG.1.new)";
                   }},
        EndingCase{"CtrlBreak",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     tp.keys.Break();
                   },
                   255,
                   [](const std::string&) {
                     return std::string("Ctrl-Break (SIGINT) at the local console");
                   }},
        EndingCase{"FaultOnTheAccountFile",
                   [](auto&, testing::TestPlatform& tp, Door&, const std::string& bbs) {
                     WriteDemo(bbs);
                     // The failed call is on the very file the fault names, so the cause ends in
                     // "on create" without repeating the path.
                     tp.files.Fail(FileOperation::kCreate, "TOLVAR.DAT", {kDosAccessDenied});
                   },
                   5,
                   [](const std::string& bbs) {
                     const std::string dir =
                         bbs.substr(0, bbs.size() - 4);  // the working directory
                     return "runtime error 5: file access denied (" + dir +
                            "TOLVAR.DAT, on create)";
                   }}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// Both endings run on one fixture and one door, quit first. told_ is not cleared in between, so a
// line from either run would show.
TEST_F(EndingReportTest, QuitAndHangUpAreNotReported) {
  for (const char* ending : {"quit", "hang-up"}) {
    testing::DemoBbs().Write(bbs_);
    if (std::string(ending) == "quit") {
      tp_.keys.Type("Q\r");
    } else {
      tp_.keys.HangUp();
    }
    EXPECT_EQ(RunProgram(door_), 0) << ending;
    EXPECT_TRUE(told_.empty()) << ending << ": " << (told_.empty() ? "" : told_[0]);
    // Rules out the ending's line alone; the log need not be empty otherwise.
    EXPECT_EQ(Log().find("event=ending"), std::string::npos) << ending << ": " << Log();
  }
}

// A log nobody can write (here a pipe nobody reads, which used to hold the
// deposit in the open until a signal came) loses its lines, the deposits
// stand, and the sysop hears of it once in the call, not once a line.
TEST_F(EndingReportTest, ALostLogLineIsToldOnceAndTheDepositsStand) {
  testing::DemoBbs().Write(bbs_);
  const std::string log = dir_.File("TOLVAR.LOG");
  // The pipe must stand before the run, so that the door's first append already meets it. Log() is
  // of no use in this test, as an ordinary open for reading would wait for a writer.
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  constexpr size_t kTimeLeftAt = 12 + testing::fixture_offsets::kTimeLeftToday;
  // Read before the run, because the expected value is relative to whatever the demo user starts
  // with.
  const int16_t before = testing::Get16(ReadFileBytes(bbs_ + "USER.SL2"), kTimeLeftAt);
  tp_.keys.Type("D\r10\r D\r5\r Q\r");  // each deposit ends at a pause
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  // Both deposits count against the user's time: 10 and 5 minutes make 15, although neither could
  // be logged.
  EXPECT_EQ(testing::Get16(ReadFileBytes(bbs_ + "USER.SL2"), kTimeLeftAt), before - 15);
  // Comparing the whole vector proves two things: the second lost line added no message, and the
  // normal quit added no ending line.
  EXPECT_EQ(told_, std::vector<std::string>{"tolvar: a line of the bank's log was lost: cannot "
                                            "append of " +
                                            log + " (a named pipe)"});
}

// The words come from the ending and the setting alone, with no door run:
// the failed call's own path, operation and reason, relative paths taken
// from the working directory.
TEST(EndingCauseWordsTest, NameTheFailedCallFromTheEndingAlone) {
  // The working directory has no slash at its end, so the expected paths also show that one is put
  // in between.
  EndingSetting setting;
  setting.working_directory = "/srv/door";
  setting.config_dir = "/srv/bbs/";
  // The fault names one file and the failed call another, both relative, and the result carries a
  // system text, so each optional part of the sentence appears.
  const Ending fault{
      EndingKind::kFault, 5,
      FileResult(kDosAccessDenied, "create", "TOLVACON.FIG.1.new", "Permission denied"),
      "TOLVACON.FIG", ""};
  EXPECT_EQ(EndingCause(fault, setting),
            "runtime error 5: file access denied (/srv/door/TOLVACON.FIG, on create of "
            "/srv/door/TOLVACON.FIG.1.new: Permission denied)");
  // An absolute path is left alone. The system's text "File too large" is shown in place of the
  // words for the DOS code.
  const Ending stop{EndingKind::kStop, 2,
                    FileResult(kDiskWriteError, "write", "/srv/bbs/USER.SL2", "File too large"), "",
                    "WRITE Error 101 on file /srv/bbs/USER.SL2"};
  EXPECT_EQ(EndingCause(stop, setting),
            "shared host-file access failed: WRITE Error 101 on file /srv/bbs/USER.SL2; last "
            "failure: write of /srv/bbs/USER.SL2 (File too large)");
  // The hang-up carries a failure on purpose: with no idle limit reached the answer is still
  // empty, whatever call failed before.
  EXPECT_EQ(EndingCause(Ending{EndingKind::kHangUp, 0, fault.failed, "", ""}, setting), "");
}

// Calls the formatter directly with a quote, backslashes and control bytes. A quote becomes \x22
// and a backslash \x5C, so the quotes around a field remain the only bare ones in the line.
TEST(EndingLogLineTest, QuotesEscapesAndStaysOneAtomicAppend) {
  const DosDate date{2026, 12, 22};
  const DosTime time{11, 40, 5, 0};
  EXPECT_EQ(
      FormatEndingLogLine(date, time, 3, "ANN \"A\"", 2, "READ Error 5 on file C:\\BBS\\USER.SL2"),
      "2026-12-22T11:40:05 node=3 caller=\"ANN \\x22A\\x22\" event=ending exit=2 "
      "cause=\"READ Error 5 on file C:\\x5CBBS\\x5CUSER.SL2\"\n");

  // A cause of control bytes, longer than any line may be: cut with "...",
  // never in the middle of an escape, and the line ends as a line.
  const std::string line =
      FormatEndingLogLine(date, time, 1, std::string(40, '\x01'), 0, std::string(600, '\n'));
  // Escaped, the 600 newlines alone would take 2400 characters, at four for each, so the cause has
  // to be cut for the line to stay below the limit.
  EXPECT_LT(line.size(), kAtomicAppendLimit);
  // A whole \x0A before the dots shows that the cut fell between escapes, and that room was kept
  // for the dots, the closing quote and the newline.
  EXPECT_TRUE(line.ends_with("\\x0A...\"\n")) << line;
  // None of the 600 newlines got through unescaped; the one counted ends the line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

}  // namespace
}  // namespace tolvar
