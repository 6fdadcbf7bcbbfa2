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

// The one place a failure becomes words: the system's own when it gave any,
// else the words of its DOS error code.
std::string ErrorText(const FileFailure& failure) {
  return failure.text.empty() ? std::string(DosErrorText(failure.code)) : failure.text;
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
std::string ConfigCause(Door& door, const FileFailure& failure) {
  FileSystem& files = door.platform.files;
  const std::string dir = door.host.ConfigDir;  // with its separator since the load
  const std::string shown = FullPath(door, dir);
  if (failure.operation == "open") {
    return "cannot open " + FullPath(door, failure.path) + " (" + ErrorText(failure) + ")";
  }
  FoundFile found;
  const std::string bare = WithoutSeparator(dir);
  if (files.FindFirst(bare, 0, &found) == kDosOk) {
    return FullPath(door, bare) + " is a file, not the directory that holds CONFIG.SL2";
  }
  if (files.FindFirst(bare, kAttrDirectory, &found) != kDosOk) {
    return "no directory " + shown + " (" + ErrorText(failure) + ")";
  }
  return "no CONFIG.SL2 in " + shown + " (" + ErrorText(failure) + ")";
}

// The host's files could not all be opened: RunBank ended at once.
std::string SilentEndCause(Door& door) {
  if (door.watched_files == nullptr || !door.watched_files->last_failure()) {
    return "the host's files in " + FullPath(door, door.host.ConfigDir) + " could not be opened";
  }
  const FileFailure failure = *door.watched_files->last_failure();
  const std::string_view name = FileNameOf(failure.path);
  const std::string text = " (" + ErrorText(failure) + ")";
  if (name == "CONFIG.SL2") return ConfigCause(door, failure);
  if (name == "NODES.SL2") {
    const std::string data = FullPath(door, DataPath(door.host.config));
    const std::string config = FullPath(door, door.host.ConfigDir);
    return "no NODES.SL2 in " + data + (data == config ? "" : " nor in " + config) + text;
  }
  if (name == "USER.SL2" &&
      (failure.code == kDosFileNotFound || failure.code == kDosPathNotFound)) {
    return "no USER.SL2 in " + FullPath(door, DataPath(door.host.config)) +
           " (DataPath of CONFIG.SL2)" + text;
  }
  return "cannot " + failure.operation + " " + FullPath(door, failure.path) + text;
}

std::string VersionCause(Door& door) {
  const std::string path = door.host.ConfigDir + "CONFIG.SL2";
  FoundFile found;
  if (door.platform.files.FindFirst(path, kAttrReadOnly | kAttrArchive, &found) == kDosOk &&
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
  if (door.watched_files != nullptr && door.watched_files->last_failure()) {
    const FileFailure& failure = *door.watched_files->last_failure();
    cause += "; last failure: " + failure.operation + " of " + FullPath(door, failure.path) + " (" +
             ErrorText(failure) + ")";
  }
  return cause;
}

std::string FaultCause(Door& door) {
  if (door.exit_code == kHeapOverflow) return "out of memory (runtime error 203)";
  std::string cause =
      "runtime error " + std::to_string(door.exit_code) + ": " + RuntimeFaultCause(door.exit_code);
  if (!door.fault_file.empty()) {
    cause += " (" + FullPath(door, door.fault_file);
    if (door.watched_files != nullptr && door.watched_files->last_failure() &&
        door.watched_files->last_failure()->path == door.fault_file) {
      cause += ", on " + door.watched_files->last_failure()->operation;
    }
    if (!door.fault_detail.empty()) cause += ": " + door.fault_detail;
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
  } else if (door.exit_code == 0 && door.console.idle.reached) {
    // Unlike a hang-up the sysop asked for this ending, so it is told.
    return "no key from the caller for " + std::to_string(door.console.idle.seconds) + " seconds";
  } else if (door.exit_code == 0) {
    if (door.hung_up || door.caller_prepared) return "";
    cause = SilentEndCause(door);
  } else if (door.exit_code == 100 && !door.option_error.empty()) {
    return door.option_error;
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
