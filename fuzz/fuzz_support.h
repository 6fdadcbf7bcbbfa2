// What the harnesses share: the check that stops the fuzzer on a broken
// invariant, and a scratch directory reused for every input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace tolvar::fuzz {

// A broken invariant is a finding like a crash: say which one, then trap so
// that libFuzzer keeps the input that led there.
#define TOLVAR_FUZZ_CHECK(condition, what)                                                 \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "invariant broken: %s (%s) at %s:%d\n", what, #condition,       \
                   __FILE__, __LINE__);                                                    \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (0)

// One directory for the whole fuzzing run, emptied before each input. It
// goes on tmpfs when there is one: every transaction syncs three files, and
// on a disk those syncs, not the door, would set the pace.
inline const std::string& ScratchDir() {
  static const bool on_tmpfs = [] {
    struct stat shm {};
    if (std::getenv("TMPDIR") != nullptr || ::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) ||
        ::access("/dev/shm", W_OK) != 0) {
      return false;
    }
    return ::setenv("TMPDIR", "/dev/shm", 0) == 0;
  }();
  (void)on_tmpfs;
  static const testing::TempDir dir;  // removed at exit, also after -max_total_time
  return dir.path();
}

// Empties the scratch directory and makes "<scratch>/bbs/" for the host's files.
inline void ResetScratchDir() {
  const std::string& dir = ScratchDir();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::filesystem::remove_all(entry.path());
  }
  std::filesystem::create_directory(dir + "bbs");
}

}  // namespace tolvar::fuzz
