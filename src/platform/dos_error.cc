#include "platform/dos_error.h"

namespace tolvar {

std::string_view DosErrorText(int code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosInvalidFunction: return "invalid function";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid handle";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosLockViolation: return "lock violation";
    case kDosSharingBufferExceeded: return "sharing buffer exceeded";
    case kDosDiskFull: return "disk full";
    case kDiskReadError: return "disk read error";
    case kDiskWriteError: return "disk write error";
    case kFileNotOpen: return "file not open";
    default: return "unknown error";
  }
}

}  // namespace tolvar
