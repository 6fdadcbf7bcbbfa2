// CONFIG.SL2 (the state of the current call, as one 6858-byte image) and the
// node file NODES.SL2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tolvar {

// Field offsets in CONFIG.SL2.
namespace host_config_offsets {
inline constexpr size_t kNodeNumber = 57;
inline constexpr size_t kNodeCount = 59;
inline constexpr size_t kConfigVersion = 61;
inline constexpr size_t kDataPath = 155;  // length byte, characters from 156
inline constexpr size_t kCallerRecordNumber = 616;
inline constexpr size_t kSessionMinutesLeft = 695;
inline constexpr size_t kTimingMethod = 816;
inline constexpr size_t kColourScheme = 2147;  // slot k at 2146 + k
}  // namespace host_config_offsets

inline constexpr int16_t kMinimumConfigVersion = 200;

int16_t NodeNumber(const HostConfig& config);
int16_t NodeCount(const HostConfig& config);
int16_t ConfigVersion(const HostConfig& config);
std::string DataPath(const HostConfig& config);
int32_t CallerRecordNumber(const HostConfig& config);
int16_t SessionMinutesLeft(const HostConfig& config);
void SetSessionMinutesLeft(HostConfig& config, int16_t minutes);
uint8_t TimingMethod(const HostConfig& config);
uint8_t ColourScheme(const HostConfig& config, int slot);  // slot 1..11

// Start-up step: both files closed, ConfigDir empty, the image all zero.
void StartHostConfig(Host& host);

// Appends "/" unless the text is empty or ends in ":", "\" or "/".
void NormaliseDir(std::string& dir);

// ConfigDir from the first argument, cut to 60 characters.
inline constexpr size_t kConfigDirCapacity = 60;
void SetConfigDir(Host& host, std::string_view argument);

// Finds, checks and loads CONFIG.SL2, then opens and extends NODES.SL2 and
// reads this node's record. False when a file is missing (everything closed).
bool OpenHostFiles(Host& host, FileResult* why = nullptr);
// The image to CONFIG.SL2: the bytes that differ from the file's, all or
// nothing (a failed write is put back); failure is a fault.
void SaveHostConfig(Host& host);
void SyncHostConfig(Host& host);  // what was written is on the disk; failure is a fault
// Makes the image's cached pages ready for a write that must be quick (File::Touch).
void TouchHostConfig(Host& host);
void CloseHostFiles(Host& host);  // safe to call again and again
[[noreturn]] void VersionMismatch(Host& host);

}  // namespace tolvar
