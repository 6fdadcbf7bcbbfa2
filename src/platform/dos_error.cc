/*
 * Maps each DOS or runtime-style error code to fixed English words through one switch;
 * FileResult::Reason falls back on them when the system gave no text of its own.
 */
#include "platform/dos_error.h"

namespace tolvar {

// The views point at string literals, so they stay valid for the whole run and the caller has
// nothing to free.
std::string_view DosErrorText(int code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosInvalidFunction: return "invalid function";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid handle";
    case kDosNotEnoughMemory: return "not enough memory";
    case kDosNotSameDevice: return "not same device";
    case kDosWriteProtected: return "write protected";
    case kDosDriveNotReady: return "drive not ready";
    case kDosSeekError: return "seek error";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosGeneralFailure: return "general failure";
    case kDosLockViolation: return "lock violation";
    case kDosSharingBufferExceeded: return "sharing buffer exceeded";
    case kDosDiskFull: return "disk full";
    case kDosUnexpectedNetworkError: return "unexpected network error";
    case kDosNetworkNameDeleted: return "network name deleted";
    case kDosFileExists: return "file exists";
    case kDosInvalidParameter: return "invalid parameter";
    case kDosInterrupted: return "interrupted";
    case kDiskReadError: return "disk read error";
    case kDiskWriteError: return "disk write error";
    case kFileNotOpen: return "file not open";
    // Codes without a case land here, such as kRegionWaitUnsupported (-1), so a report has words
    // for whatever number it is given.
    default: return "unknown error";
  }
}

}  // namespace tolvar
