// The two arguments that ask about the door instead of starting a session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tolvar {

// The version CMake's project() gives the build.
std::string DoorVersion();

// What `tolvar --help` prints: the argument, the working directory, the
// files, the exit codes and the character set.
std::string UsageText();

// The text to print when the arguments are exactly "--help" or "--version"
// (or their short forms "-h" and "-V") and no directory of that name exists (a host directory so
// named still starts a session); nullopt otherwise.
std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments,
                                              FileSystem& files);

// True when `path` names a directory: an argument that could be a sysop's
// command is then the host directory it names, and a session starts.
bool NamesDirectory(FileSystem& files, const std::string& path);

}  // namespace tolvar
