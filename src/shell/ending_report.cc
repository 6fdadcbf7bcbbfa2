#include "shell/ending_report.h"

#include <cstdio>
#include <exception>

#include "bank/bank_log.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/dos_error.h"
#include "platform/termination.h"

namespace tolvar {

EndingSetting GatherEndingSetting(Door& door) {
  EndingSetting setting;
  if (!door.arguments.empty()) setting.argument = door.arguments[0];
  setting.working_directory = door.working_directory;
  setting.config_dir = door.host.ConfigDir;  // with its separator since the load
  setting.data_path = DataPath(door.host.config);
  setting.config_version = ConfigVersion(door.host.config);
  setting.option_error = door.option_error;
  if (door.console.idle.reached) setting.idle_limit_reached = door.console.idle.seconds;
  // Only what the cause may name is looked at: an ending that had nothing to
  // do with the host's directory must not touch it.
  FileSystem& files = door.platform.files;
  FoundFile found;
  const Ending& ending = door.ending;
  if (ending.kind == EndingKind::kSilentEnd) {
    std::string bare = setting.config_dir;
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
    setting.config_dir_is_file = !bare.empty() && files.FindFirst(bare, 0, &found).ok();
    setting.config_dir_is_directory =
        !bare.empty() && files.FindFirst(bare, kAttrDirectory, &found).ok();
  }
  if (ending.kind == EndingKind::kStop &&
      ending.exit_code == static_cast<int>(ExitCode::kWrongConfiguration) &&
      files
          .FindFirst(setting.config_dir + kHostConfigFileName, kAttrReadOnly | kAttrArchive, &found)
          .ok()) {
    setting.config_size = found.size;
  }
  return setting;
}

void ReportEnding(Door& door) {
  try {
    const std::string cause = EndingCause(door.ending, GatherEndingSetting(door));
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
        FormatEndingLogLine(date, time, node, caller, door.ending.exit_code, cause));
    if (door.tell_sysop) {
      door.tell_sysop("tolvar: " + cause + " (exit code " + std::to_string(door.ending.exit_code) +
                      ")");
    }
  } catch (const std::exception&) {
    // No memory for the line: the ending stands without it.
  }
}

}  // namespace tolvar
