// What the harnesses share: the check that stops the fuzzer on a broken
// invariant, and a scratch directory reused for every input.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace tolvar::fuzz {

// A broken invariant is a finding like a crash: say which one, then trap so
// that libFuzzer keeps the input that led there.
#define TOLVAR_FUZZ_CHECK(condition, what)                                                     \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "invariant broken: %s (%s) at %s:%d\n", what, #condition, __FILE__, \
                   __LINE__);                                                                  \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (0)

// One directory for the whole fuzzing run, emptied before each input, under
// TMPDIR like the tests' own.
inline const std::string& ScratchDir() {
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
