/*
 * Creates a uniquely named directory, deletes it on destruction, and reads and writes whole files
 * as raw bytes. A directory that cannot be made throws, while clean-up errors are dropped. The
 * file helpers record a test failure and carry on, so a caller may get an empty vector back.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvar::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // The fallback also covers an empty TMPDIR, so back() below always has a character to look at.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "tolvar-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    // Nothing a test does afterwards would mean anything without its directory.
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  // mkdtemp has put the real name into pattern. The slash comes only now because the template had
  // to end in the X's.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have left read-only files or directories behind; make them
  // writable first so the removal does not stop half way.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory gets its owner bits before increment() tries to descend into it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  ignored.clear();
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << " (use FileExists for a file that may be absent)";
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also sees a write that fails only then.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// True for directories too; a failing stat of any kind counts as absent.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace tolvar::testing
