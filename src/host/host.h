// All state of the host BBS interface for one run, owned by this subsystem:
// the shared-file layer, the host configuration and node file, the user file
// and the resident driver flag. Built once in main() (or a test) and passed by
// reference to the operations of the Parts in this folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/waits.h"
#include "platform/counted_string.h"
#include "platform/dos_services.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace tolvar {

// A platform file object as the shared-file layer sees it: the open file and
// the name it was opened by (the full path, as reports show it).
struct ByteFile {
  std::unique_ptr<File> file;
  std::string name;
  bool is_open() const { return file != nullptr; }
};

inline constexpr size_t kSharedHeaderSize = 12;

// A record file that begins with the 12-byte shared header.
struct SharedFile {
  ByteFile file;
  bool IsOpen = false;
  int16_t LockDepth = 0;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  std::array<uint8_t, kSharedHeaderSize> Header{};
};

inline constexpr size_t kHostConfigSize = 6858;
inline constexpr size_t kNodeRecordSize = 128;

// CONFIG.SL2 as one byte image; fields are read and written at their offsets
// (host_config.h), every other byte is carried as read.
struct HostConfig {
  std::array<uint8_t, kHostConfigSize> image{};
};

inline constexpr size_t kHostUserRecordMinimum = 256;

// The caller's USER.SL2 record. At least 256 bytes; a file whose RecordSize
// is larger gets a buffer of that size, so every byte is written back as read.
struct HostUserRecord {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kHostUserRecordMinimum, 0);
};

struct Host {
  explicit Host(Platform& p) : platform(p) {}

  Platform& platform;

  // Waits and yielding.
  Multitasker multitasker;

  // Shared-file access.
  tolvar::DosVersion DosVersion;
  bool MultinodeMode = false;

  // Host configuration and node file.
  // The argument cut to 60 characters, with room for the separator that
  // NormaliseDir may append.
  std::string ConfigDir;
  HostConfig config;
  // The image as CONFIG.SL2 holds it: what was read, then what was written.
  HostConfig config_on_disk;
  ByteFile config_file;
  ByteFile node_file;
  bool config_open = false;
  bool nodes_open = false;
  std::array<uint8_t, kNodeRecordSize> node_record{};

  // Host user file.
  SharedFile user_file;
  HostUserRecord user_record;
  // The caller's record as USER.SL2 holds it (what was read, then what was
  // written) and its number; no number before it was read, or once a failed
  // put-back left the file's copy unknown.
  HostUserRecord user_record_on_disk;
  std::optional<int32_t> user_record_on_disk_number;

  // Resident host driver.
  bool DriverPresent = false;
};

}  // namespace tolvar
