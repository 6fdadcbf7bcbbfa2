// DOS error codes: the one currency of every file and machine call in the
// program. The POSIX side maps errno onto these, so that the layers above keep
// the rules they were written with (retry on 5 and 33, report 100, ...).
#pragma once

#include <string_view>

namespace tolvar {

inline constexpr int kDosOk = 0;
inline constexpr int kDosInvalidFunction = 1;  // also "sharing not loaded" for locks
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosNotEnoughMemory = 8;
// A rename or link from one file system (a mount) to another.
inline constexpr int kDosNotSameDevice = 17;
inline constexpr int kDosWriteProtected = 19;  // a read-only file system
inline constexpr int kDosDriveNotReady = 21;   // the device behind the file is gone
inline constexpr int kDosSeekError = 25;
inline constexpr int kDosWriteFault = 29;
inline constexpr int kDosReadFault = 30;
inline constexpr int kDosGeneralFailure = 31;  // any failure without a code of its own
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosSharingBufferExceeded = 36;
inline constexpr int kDosDiskFull = 39;
inline constexpr int kDosUnexpectedNetworkError = 59;
inline constexpr int kDosNetworkNameDeleted = 64;  // a network file that vanished under its handle
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosInvalidParameter = 87;
// A call cut short by a hang-up or Ctrl-Break that could not unwind it any
// more (the hang-up's own write-back): the call failed, nothing was retried.
inline constexpr int kDosInterrupted = 95;
// Runtime-style codes used for transfers that moved fewer bytes than asked.
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kFileNotOpen = 103;

// A short English description of a code, for fault reports ("file not found").
std::string_view DosErrorText(int code);

}  // namespace tolvar
