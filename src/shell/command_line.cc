/*
 * Answers what can be settled about the command line before the door itself runs: whether a path
 * names a directory, which version this is, and whether the sole argument asks for help or the
 * version. InformationRequest ties these together, using the directory test to let a real
 * directory win over an option of the same name. Nothing here prints or exits; text is returned to
 * the caller, and an empty optional means that no information was asked for.
 */
#include "shell/command_line.h"

#include "platform/dos_error.h"

#ifndef TOLVAR_VERSION
#error "the build defines TOLVAR_VERSION from the project's version"
#endif

namespace tolvar {
namespace {

// Takes two lookups to tell the cases apart. A regular file is found by the first, so the answer
// is no at once; a directory is missed by the first and found by the second; a missing path is
// missed by both. What lands in `found` is not used.
bool IsDirectory(FileSystem& files, const std::string& path) {
  FoundFile found;
  // Regular files are always found; only a directory needs kAttrDirectory.
  return files.FindFirst(path, 0, &found) != kDosOk &&
         files.FindFirst(path, kAttrDirectory, &found) == kDosOk;
}

}  // namespace

// Gives other files the same test that InformationRequest applies, so the two cannot come to
// differ on what counts as a directory.
bool NamesDirectory(FileSystem& files, const std::string& path) { return IsDirectory(files, path); }

// There is no fallback value: a build that does not define the macro stops at the #error above.
std::string DoorVersion() { return TOLVAR_VERSION; }

// The figures in this text are typed by hand, so a change elsewhere must be repeated here. For
// instance, "within a minute" for --check-shared matches the default partner_wait of 60000 ms, and
// its exit codes 0, 3 and 1 match the kCheckShared constants.
std::string UsageText() {
  return R"(Usage: tolvar CONFIG-DIR
       tolvar --idle-limit=SECONDS CONFIG-DIR
       tolvar -h | --help | -V | --version
       tolvar --audit [OLDER-LOG...] [--since=YYYY-MM-DD] [--quiet]
       tolvar --bulletin FILE | --bulletin-ascii FILE
       tolvar --check-shared DIR

Tolvar is a time-bank door: the BBS starts it while a caller is on line, with
standard input and output carrying the caller.

CONFIG-DIR   the directory that holds the host's CONFIG.SL2 (only its first
             60 characters are used). USER.SL2 is in CONFIG.SL2's DataPath,
             NODES.SL2 there or in CONFIG-DIR. Arguments after it are
             ignored, with a warning on standard error and in the log.
--idle-limit=SECONDS
             off unless given: a caller who sends no key for SECONDS
             (10 to 7200) is warned with a bell on row 25 at the last
             minute (or half way), then let go as on a hang-up, with the
             call time written back and a line in TOLVAR.LOG.
Working directory
             holds the bank's files: TOLVAR.DAT (accounts), TOLVACON.FIG
             (limits and colours), both created on first use, and TOLVAR.LOG,
             the log of transactions and of every ending other than Quit
             and a hang-up.

--check-shared DIR
             tests whether nodes on several machines may share DIR: start it
             on two machines within a minute of each other (exit 0 when all
             the door needs holds, 3 alone, 1 when something fails).

Exit codes:
  0    Quit or a hang-up; also when CONFIG.SL2, NODES.SL2 or USER.SL2
       cannot be found or opened (the log says which)
  1    CONFIG.SL2 of the wrong size or version
  2    shared host-file access failed
  100  no argument, or a bad --idle-limit (the log says what was wrong)
  255  Ctrl-Break (SIGINT)
  other  a run-time fault on a file: the DOS error number (203 out of memory)

Sysop's commands, run in the bank's working directory (they read the bank's
files and write only a bulletin; nothing goes to TOLVAR.LOG):
  --audit      checks TOLVAR.DAT and follows every balance through TOLVAR.LOG
               and the rotated OLDER-LOGs (TOLVAR.LOG.1, TOLVAR.LOG.2.gz, ...,
               any order), then reports; --since limits the report's tables
               to that date on, --quiet prints the findings alone.
               Exit 0 no finding, 1 findings, 2 a file that cannot be read.
  --bulletin FILE, --bulletin-ascii FILE
               writes the usage statistics as an 80x24 ANSI-BBS (CP437) or
               plain ASCII screen for the BBS to show as a bulletin.

Character set: under a UTF-8 locale the screen is sent as UTF-8; otherwise
(LC_ALL=C, or no locale set) as raw code page 437, for hosts that translate
CP437 themselves and for CP437 terminals.

See tolvar(1).
)";
}

std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments,
                                              FileSystem& files) {
  // An option counts only when it stands alone: "--help" followed by anything else is not an
  // information request.
  if (arguments.size() != 1) return std::nullopt;
  const std::string& argument = arguments[0];
  const bool version = argument == "--version" || argument == "-V";
  if (!version && argument != "--help" && argument != "-h") return std::nullopt;
  // Asked last, so the file system is consulted only for the four option words. With a directory
  // called "-V" in reach, "tolvar -V" is left to be taken as a CONFIG-DIR.
  if (IsDirectory(files, argument)) return std::nullopt;
  // Adds its own newline, which UsageText already has at its end.
  if (version) return "tolvar " + DoorVersion() + "\n";
  return UsageText();
}

}  // namespace tolvar
