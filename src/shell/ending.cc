/*
 * Puts the end of a run into plain words for the sysop, from an Ending and an EndingSetting alone,
 * without touching files or the door. EndingCause picks a helper by the kind of ending, and the
 * helper builds its sentence from the failed call's operation, path and reason. An empty result
 * means there is nothing to tell, and ReportEnding then writes no line. The directory flags and
 * the size of CONFIG.SL2 must be gathered beforehand, since the choice of wording rests on them.
 */
#include "shell/ending.h"

#include "host/host.h"
#include "host/host_config.h"
#include "platform/dos_error.h"

namespace tolvar {
namespace {

// Both not-found codes lead to a "no FILE in" sentence; a file that is there but refused must not,
// so other failures get the "cannot" wording.
bool Missing(const FileResult& failure) {
  return failure == kDosFileNotFound || failure == kDosPathNotFound;
}

// Paths as the sysop can find them: a relative one is taken from the
// directory the door ran in.
std::string FullPath(const EndingSetting& setting, const std::string& path) {
  // Nothing is prefixed to an empty path, so it does not turn into the working directory.
  // "TOLVACON.FIG" run in "/srv/door" becomes "/srv/door/TOLVACON.FIG".
  if (path.empty() || path.front() == '/' || setting.working_directory.empty()) return path;
  std::string full = setting.working_directory;
  if (full.back() != '/') full += '/';
  return full + path;
}

// Cuts after the last slash, backslash or colon, so DOS and Unix paths both work. The result
// points into the caller's string and must not outlive it.
std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Stops at one character, so the root "/" stays as it is.
std::string WithoutSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// CONFIG.SL2 was not found or not opened: a mistyped directory, a file in
// the place of the directory (CONFIG.SL2's own path, say), or the file
// itself missing or closed to the door.
std::string ConfigCause(const EndingSetting& setting, const FileResult& failure) {
  const std::string shown = FullPath(setting, setting.config_dir);
  // A failed open speaks for itself, so the directory flags are not consulted.
  if (failure.operation() == "open") {
    return "cannot open " + FullPath(setting, failure.path()) + " (" + failure.Reason() + ")";
  }
  if (setting.config_dir_is_file) {
    return FullPath(setting, WithoutSeparator(setting.config_dir)) +
           " is a file, not the directory that holds " + kHostConfigFileName;
  }
  // Comes after the file test, so that a file's name is not told as a missing directory.
  if (!setting.config_dir_is_directory) {
    return "no directory " + shown + " (" + failure.Reason() + ")";
  }
  return std::string("no ") + kHostConfigFileName + " in " + shown + " (" + failure.Reason() + ")";
}

// The host's files could not all be opened: RunBank ended at once, with the
// open that failed.
std::string SilentEndCause(const Ending& ending, const EndingSetting& setting) {
  const FileResult& failure = ending.failed;
  // No failed call was recorded, so there is no path or reason to quote.
  if (failure.ok()) {
    return "the host's files in " + FullPath(setting, setting.config_dir) + " could not be opened";
  }
  const std::string_view name = FileNameOf(failure.path());
  const std::string text = " (" + failure.Reason() + ")";
  if (name == kHostConfigFileName) return ConfigCause(setting, failure);
  // The second place is named only when it differs from the first, which avoids "in X nor in X".
  if (name == kNodeFileName && Missing(failure)) {
    const std::string data = FullPath(setting, setting.data_path);
    const std::string config = FullPath(setting, setting.config_dir);
    return std::string("no ") + kNodeFileName + " in " + data +
           (data == config ? "" : " nor in " + config) + text;
  }
  if (name == kUserFileName && Missing(failure)) {
    return std::string("no ") + kUserFileName + " in " + FullPath(setting, setting.data_path) +
           " (DataPath of CONFIG.SL2)" + text;
  }
  // Also takes a node or user file that exists but would not open, as in "cannot open
  // /srv/bbs/data/NODES.SL2 (a named pipe)".
  return "cannot " + failure.operation() + " " + FullPath(setting, failure.path()) + text;
}

std::string VersionCause(const EndingSetting& setting) {
  const std::string path = FullPath(setting, setting.config_dir + kHostConfigFileName);
  // A wrong size is told before the version; -1 means the file was not found, and the version
  // sentence is used.
  if (setting.config_size >= 0 && setting.config_size != static_cast<int64_t>(kHostConfigSize)) {
    return path + " is " + std::to_string(setting.config_size) + " bytes, not " +
           std::to_string(kHostConfigSize) + " (run the host's CONFIG program)";
  }
  return path + " has version " + std::to_string(setting.config_version) + ", below " +
         std::to_string(kMinimumConfigVersion) + " (run the host's CONFIG program)";
}

std::string SharingCause(const Ending& ending, const EndingSetting& setting) {
  std::string cause = "shared host-file access failed";
  // The screen's line is quoted as it stood; the failure after it gets its path completed.
  if (!ending.stop_line.empty()) cause += ": " + ending.stop_line;
  const FileResult& failure = ending.failed;
  if (!failure.ok()) {
    cause += "; last failure: " + failure.operation() + " of " + FullPath(setting, failure.path()) +
             " (" + failure.Reason() + ")";
  }
  return cause;
}

// "(TOLVAR.DAT, on create: Permission denied)"; the failed call's own file
// when it was another (the fresh file a settings save makes).
std::string FaultCause(const Ending& ending, const EndingSetting& setting) {
  if (ending.exit_code == kHeapOverflow) return "out of memory (runtime error 203)";
  std::string cause = "runtime error " + std::to_string(ending.exit_code) + ": " +
                      RuntimeFaultCause(ending.exit_code);
  if (!ending.fault_file.empty()) {
    const FileResult& failure = ending.failed;
    cause += " (" + FullPath(setting, ending.fault_file);
    if (!failure.ok()) {
      cause += ", on " + failure.operation();
      // The raw paths are compared, before either is completed, so both must be spelled alike for
      // "of" to be left out.
      if (failure.path() != ending.fault_file) cause += " of " + FullPath(setting, failure.path());
      if (!failure.text().empty()) cause += ": " + failure.text();
    }
    cause += ")";
  }
  return cause;
}

std::string StopCause(const Ending& ending, const EndingSetting& setting) {
  // The cast may yield a value with no case; such a code, like kOk, ends at the general sentence
  // below.
  switch (static_cast<ExitCode>(ending.exit_code)) {
    case ExitCode::kNoArgument:
      return "no argument: the directory of CONFIG.SL2 must be passed on the command line";
    case ExitCode::kWrongConfiguration: return VersionCause(setting);
    case ExitCode::kSharedFileFailure: return SharingCause(ending, setting);
    case ExitCode::kCtrlBreak: return "Ctrl-Break (SIGINT) at the local console";
    case ExitCode::kOk: break;
  }
  return "stopped with exit code " + std::to_string(ending.exit_code);
}

std::string CutArgumentNote(const EndingSetting& setting) {
  // An argument of exactly the capacity was not cut. The note ends in "; " so that the cause can
  // follow it.
  if (setting.argument.size() <= kConfigDirCapacity) return "";
  return "argument cut to " + std::to_string(kConfigDirCapacity) +
         " characters: " + setting.argument.substr(0, kConfigDirCapacity) +
         " (given: " + setting.argument + "); ";
}

}  // namespace

std::string EndingCause(const Ending& ending, const EndingSetting& setting) {
  std::string cause;
  switch (ending.kind) {
    case EndingKind::kQuit: return "";
    case EndingKind::kHangUp:
      // Unlike a hang-up the sysop asked for this ending, so it is told.
      if (setting.idle_limit_reached == 0) return "";
      return "no key from the caller for " + std::to_string(setting.idle_limit_reached) +
             " seconds";
    case EndingKind::kSilentEnd: cause = SilentEndCause(ending, setting); break;
    case EndingKind::kStop:
      // The option's own text stands alone, without the exit code's sentence or the note on a cut
      // argument.
      if (!setting.option_error.empty()) return setting.option_error;
      cause = StopCause(ending, setting);
      break;
    case EndingKind::kFault: cause = FaultCause(ending, setting); break;
  }
  // The note goes first because a cut argument can itself be why the directory was not found.
  return CutArgumentNote(setting) + cause;
}

}  // namespace tolvar
