#include "testing/open_descriptors.h"

#include <dirent.h>

namespace tolvar::testing {

int OpenDescriptors() {
  // The directory's own descriptor is counted too, the same on every call.
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

}  // namespace tolvar::testing
