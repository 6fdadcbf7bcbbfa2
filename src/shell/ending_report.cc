#include "shell/ending_report.h"

#include <cstdio>
#include <exception>

#include "bank/bank_log.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/dos_error.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

bool Missing(const FileResult& failure) {
  return failure == kDosFileNotFound || failure == kDosPathNotFound;
}

// Paths as the sysop can find them: a relative one is taken from the
// directory the door ran in.
std::string FullPath(const Door& door, const std::string& path) {
  if (path.empty() || path.front() == '/' || door.working_directory.empty()) return path;
  std::string full = door.working_directory;
  if (full.back() != '/') full += '/';
  return full + path;
}

std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string WithoutSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// CONFIG.SL2 was not found or not opened: a mistyped directory, a file in
// the place of the directory (CONFIG.SL2's own path, say), or the file
// itself missing or closed to the door.
std::string ConfigCause(Door& door, const FileResult& failure) {
  FileSystem& files = door.platform.files;
  const std::string dir = door.host.ConfigDir;  // with its separator since the load
  const std::string shown = FullPath(door, dir);
  if (failure.operation() == "open") {
    return "cannot open " + FullPath(door, failure.path()) + " (" + failure.Reason() + ")";
  }
  FoundFile found;
  const std::string bare = WithoutSeparator(dir);
  if (files.FindFirst(bare, 0, &found).ok()) {
    return FullPath(door, bare) + " is a file, not the directory that holds " + kHostConfigFileName;
  }
  if (!files.FindFirst(bare, kAttrDirectory, &found).ok()) {
    return "no directory " + shown + " (" + failure.Reason() + ")";
  }
  return std::string("no ") + kHostConfigFileName + " in " + shown + " (" + failure.Reason() + ")";
}

// The host's files could not all be opened: RunBank ended at once, with the
// open that failed.
std::string SilentEndCause(Door& door) {
  const FileResult& failure = door.failed;
  if (failure.ok()) {
    return "the host's files in " + FullPath(door, door.host.ConfigDir) + " could not be opened";
  }
  const std::string_view name = FileNameOf(failure.path());
  const std::string text = " (" + failure.Reason() + ")";
  const bool missing = Missing(failure);
  if (name == kHostConfigFileName) return ConfigCause(door, failure);
  if (name == kNodeFileName && missing) {
    const std::string data = FullPath(door, DataPath(door.host.config));
    const std::string config = FullPath(door, door.host.ConfigDir);
    return std::string("no ") + kNodeFileName + " in " + data +
           (data == config ? "" : " nor in " + config) + text;
  }
  if (name == kUserFileName && missing) {
    return std::string("no ") + kUserFileName + " in " +
           FullPath(door, DataPath(door.host.config)) + " (DataPath of CONFIG.SL2)" + text;
  }
  return "cannot " + failure.operation() + " " + FullPath(door, failure.path()) + text;
}

std::string VersionCause(Door& door) {
  const std::string path = door.host.ConfigDir + kHostConfigFileName;
  FoundFile found;
  if (door.platform.files.FindFirst(path, kAttrReadOnly | kAttrArchive, &found).ok() &&
      found.size != static_cast<int64_t>(kHostConfigSize)) {
    return FullPath(door, path) + " is " + std::to_string(found.size) + " bytes, not " +
           std::to_string(kHostConfigSize) + " (run the host's CONFIG program)";
  }
  return FullPath(door, path) + " has version " + std::to_string(ConfigVersion(door.host.config)) +
         ", below " + std::to_string(kMinimumConfigVersion) + " (run the host's CONFIG program)";
}

std::string SharingCause(Door& door) {
  std::string cause = "shared host-file access failed";
  if (!door.stop_line.empty()) cause += ": " + door.stop_line;
  const FileResult& failure = door.failed;
  if (!failure.ok()) {
    cause += "; last failure: " + failure.operation() + " of " + FullPath(door, failure.path()) +
             " (" + failure.Reason() + ")";
  }
  return cause;
}

// "(TOLVAR.DAT, on create: Permission denied)"; the failed call's own file
// when it was another (the fresh file a settings save makes).
std::string FaultCause(Door& door) {
  if (door.exit_code == kHeapOverflow) return "out of memory (runtime error 203)";
  std::string cause =
      "runtime error " + std::to_string(door.exit_code) + ": " + RuntimeFaultCause(door.exit_code);
  if (!door.fault_file.empty()) {
    const FileResult& failure = door.failed;
    cause += " (" + FullPath(door, door.fault_file);
    if (!failure.ok()) {
      cause += ", on " + failure.operation();
      if (failure.path() != door.fault_file) cause += " of " + FullPath(door, failure.path());
      if (!failure.text().empty()) cause += ": " + failure.text();
    }
    cause += ")";
  }
  return cause;
}

std::string CutArgumentNote(const Door& door) {
  if (door.arguments.empty() || door.arguments[0].size() <= kConfigDirCapacity) return "";
  return "argument cut to " + std::to_string(kConfigDirCapacity) +
         " characters: " + door.arguments[0].substr(0, kConfigDirCapacity) +
         " (given: " + door.arguments[0] + "); ";
}

}  // namespace

std::string EndingCause(Door& door) {
  std::string cause;
  if (door.fault) {
    cause = FaultCause(door);
  } else if (door.exit_code == 0) {
    if (door.hung_up || door.caller_prepared) return "";
    cause = SilentEndCause(door);
  } else if (door.exit_code == 100) {
    cause = "no argument: the directory of CONFIG.SL2 must be passed on the command line";
  } else if (door.exit_code == 1) {
    cause = VersionCause(door);
  } else if (door.exit_code == 2) {
    cause = SharingCause(door);
  } else if (door.exit_code == 255) {
    cause = "Ctrl-Break (SIGINT) at the local console";
  } else {
    cause = "stopped with exit code " + std::to_string(door.exit_code);
  }
  return CutArgumentNote(door) + cause;
}

std::string FormatEndingLogLine(const DosDate& date, const DosTime& time, int node,
                                std::string_view caller, int exit_code, std::string_view cause) {
  std::string line = LogLineStart(date, time, node, caller);
  line += " event=ending exit=" + std::to_string(exit_code);
  line += " cause=";
  // The whole line, its line end included, is one atomic append.
  AppendQuotedText(line, cause, kAtomicAppendLimit - 1 - line.size());
  line += '\n';
  return line;
}

void ReportEnding(Door& door) {
  try {
    const std::string cause = EndingCause(door);
    if (cause.empty()) return;
    DosDate date;
    DosTime time;
    ReadLogStamp(door.platform.machine, date, time);
    // The image is all zeros until CONFIG.SL2 was read: node 0.
    const int node = NodeNumber(door.host.config);
    const std::string caller =
        door.caller_prepared ? UserName(door.host.user_record) : std::string();
    // Nothing to do about a log that cannot be written.
    door.platform.files.AppendToFile(
        door.bank.LogFilePath(),
        FormatEndingLogLine(date, time, node, caller, door.exit_code, cause));
    if (door.tell_sysop)
      door.tell_sysop("tolvar: " + cause + " (exit code " + std::to_string(door.exit_code) + ")");
  } catch (const std::exception&) {
    // No memory for the line: the ending stands without it.
  }
}

}  // namespace tolvar
