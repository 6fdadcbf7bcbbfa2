// The host's user file USER.SL2: the caller's record, read at the start and
// written back on Quit.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "platform/shutdown_chain.h"

namespace tolvar {

namespace user_record_offsets {
inline constexpr size_t kUserName = 17;  // counted string
inline constexpr size_t kAccessLevel = 206;
inline constexpr size_t kTimeLeftToday = 218;
inline constexpr size_t kStartupMarker = 199;  // 24 in a cleared record
}  // namespace user_record_offsets

std::string UserName(const HostUserRecord& record);
uint16_t AccessLevel(const HostUserRecord& record);
int16_t TimeLeftToday(const HostUserRecord& record);
void SetTimeLeftToday(HostUserRecord& record, int16_t minutes);

// Start-up step: record cleared (byte 199 = 24), file closed, shutdown step installed.
void StartUserFile(Host& host, ShutdownChain& chain);

// False when USER.SL2 could not be opened, with the open's result in `*why`.
bool OpenUserFile(Host& host, FileResult* why = nullptr);
void ReadUserRecord(Host& host, HostUserRecord& record, int32_t n);
void WriteUserRecord(Host& host, const HostUserRecord& record, int32_t n);
// What was written is on the disk; a failure is the WRITE report and the stop
// with exit code 2, like a write that failed.
void SyncUserFile(Host& host);
// Makes record n's cached pages ready for a write that must be quick (File::Touch).
void TouchUserRecord(Host& host, int32_t n);
void CloseUserFile(Host& host);

}  // namespace tolvar
