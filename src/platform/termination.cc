#include "platform/termination.h"

namespace tolvar {

// The causes the old runtime printed with its fault numbers; anything it did
// not name is reported as a plain I/O error.
std::string RuntimeFaultCause(int number) {
  switch (number) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 6: return "invalid file handle";
    case 33: return "lock violation";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    case kHeapOverflow: return "heap overflow";
    default: return "I/O error";
  }
}

}  // namespace tolvar
