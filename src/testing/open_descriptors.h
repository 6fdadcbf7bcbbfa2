// How many file descriptors this process holds open, so that a test can show
// that a run of the door leaves no file open behind it.
#pragma once

namespace tolvar::testing {

int OpenDescriptors();

}  // namespace tolvar::testing
