/*
 * Exercises the temporary directory's lifetime and the byte-file helpers on the real file system.
 * The first test lets two directories go out of scope and looks for what is left, and the others
 * work inside one that is still alive.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tolvar::testing {
namespace {

TEST(TempDirTest, FreshDirectoriesAreRemovedWithEverythingInThem) {
  std::string kept_path;
  {
    TempDir first;
    TempDir second;
    // Copied, because the path is needed after first has been destroyed.
    kept_path = first.path();
    ASSERT_FALSE(kept_path.empty());
    EXPECT_EQ(kept_path.back(), '/');
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::is_directory(kept_path));
    EXPECT_TRUE(std::filesystem::is_empty(kept_path));

    std::filesystem::create_directories(first.File("data/sub"));
    WriteFileBytes(first.File("data/sub/USER.SL2"), {0, 1, 2});
    // A read-only directory must not stop the clean-up.
    ASSERT_EQ(::chmod(first.File("data").c_str(), 0500), 0);
  }
  EXPECT_FALSE(FileExists(kept_path));
}

TEST(TempDirTest, FileHelpersRoundTripBytes) {
  TempDir dir;
  const std::string path = dir.File("bytes");
  EXPECT_FALSE(FileExists(path));
  std::vector<uint8_t> bytes;
  bytes.reserve(256);
  // Every byte value once, so newline translation or a sign error would show.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  WriteFileBytes(path, bytes);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadFileBytes(path), bytes);
  WriteFileBytes(path, {42});  // rewrites, never appends
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{42}));
  WriteFileBytes(path, {});
  EXPECT_TRUE(ReadFileBytes(path).empty());
}

TEST(TempDirTest, ReadingAMissingFileFailsTheTest) {
  TempDir dir;
  // Starts non-empty, so the final check proves that the failed read really returned an empty
  // vector.
  std::vector<uint8_t> bytes{1};
  EXPECT_NONFATAL_FAILURE(bytes = ReadFileBytes(dir.File("absent")), "cannot read");
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace tolvar::testing
