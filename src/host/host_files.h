// The names of the host's files, as the host's own programs write them, for
// the code that opens them and the reports that name them.
#pragma once

namespace tolvar {

inline constexpr const char* kHostConfigFileName = "CONFIG.SL2";  // in the configuration dir
inline constexpr const char* kNodeFileName = "NODES.SL2";         // in DataPath, else there
inline constexpr const char* kUserFileName = "USER.SL2";          // in DataPath

}  // namespace tolvar
