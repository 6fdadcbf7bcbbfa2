#include "host/host_config.h"

#include <algorithm>

#include "host/shared_file.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

namespace off = host_config_offsets;

constexpr uint8_t kConfigSearchAttributes = kAttrReadOnly | kAttrArchive;

std::span<const uint8_t> Bytes(const HostConfig& config) { return config.image; }

// The whole image at offset 0; a short transfer is the runtime's disk read
// or write error.
FileResult ReadImage(ByteFile& file, HostConfig& config) {
  return ReadExactlyAt(*file.file, 0, config.image.data(), kHostConfigSize);
}

// The fault for a failed call on CONFIG.SL2.
RuntimeFault ConfigFault(const Host& host, const FileResult& result) {
  return RuntimeFault{result.code(), host.config_file.name, result};
}

FileResult OpenByteFile(Host& host, const std::string& path, ByteFile& file) {
  std::unique_ptr<File> opened;
  FileResult result = host.platform.files.OpenExisting(path, &opened);
  if (!result.ok()) return result;
  file.file = std::move(opened);
  file.name = path;
  return result;
}

bool Missing(const FileResult& result) {
  return result == kDosFileNotFound || result == kDosPathNotFound;
}

void CloseByteFile(ByteFile& file) {
  if (file.file) file.file->Close();  // errors are of no use on the way out
  file.file.reset();
}

FileResult LoadConfig(Host& host) {
  NormaliseDir(host.ConfigDir);
  const std::string path = host.ConfigDir + kHostConfigFileName;
  FoundFile found;
  FileResult result = host.platform.files.FindFirst(path, kConfigSearchAttributes, &found);
  if (!result.ok()) return result;
  if (found.size != static_cast<int64_t>(kHostConfigSize)) VersionMismatch(host);
  result = OpenByteFile(host, path, host.config_file);
  if (!result.ok()) return result;
  host.config_open = true;

  host.config.image.fill(0);
  result = ReadImage(host.config_file, host.config);
  if (!result.ok()) throw ConfigFault(host, result);
  host.config_on_disk = host.config;
  host.MultinodeMode = NodeCount(host.config) > 1;
  host.multitasker.WaitMethod = TimingMethod(host.config);
  if (ConfigVersion(host.config) < kMinimumConfigVersion) VersionMismatch(host);
  return result;
}

// Opens NODES.SL2, adds the missing records up to NodeCount as zeros and reads
// this node's record. It is looked for in DataPath, then in the configuration
// directory; when neither opens, the first place's failure is the one told
// unless nothing was there (a pipe in DataPath is why, not the missing copy
// in the second place).
FileResult PrepareNodeFile(Host& host) {
  FileResult result = OpenByteFile(host, DataPath(host.config) + kNodeFileName, host.node_file);
  if (!result.ok()) {
    FileResult second = OpenByteFile(host, host.ConfigDir + kNodeFileName, host.node_file);
    if (!second.ok()) return Missing(result) ? second : result;
    result = second;
  }
  host.nodes_open = true;

  const int64_t count = FileSizeOrFault(host.node_file) / static_cast<int64_t>(kNodeRecordSize);
  const int16_t node_count = NodeCount(host.config);
  if (count <= node_count) {
    const std::array<uint8_t, kNodeRecordSize> zeros{};
    // Starting at the first incomplete record: the whole records there were
    // when the size was taken are never touched, a torn last record is made
    // whole. (A record another program appends between the size and these
    // writes is not protected: the host's own programs take no lock on this
    // file that the door could wait for.)
    for (int64_t i = count; i <= node_count; ++i) {
      WriteAt(host, host.node_file, zeros.data(), static_cast<int32_t>(i * kNodeRecordSize),
              kNodeRecordSize);
    }
  }
  // NodeNumber is 16-bit, so its position fits 32 bits; a negative one is
  // refused by ReadAt like any position before the start.
  const int32_t position =
      static_cast<int32_t>(NodeNumber(host.config)) * static_cast<int32_t>(kNodeRecordSize);
  ReadAt(host, host.node_file, host.node_record.data(), position, kNodeRecordSize);
  return result;
}

}  // namespace

int16_t NodeNumber(const HostConfig& config) { return DecodeI16(Bytes(config), off::kNodeNumber); }
int16_t NodeCount(const HostConfig& config) { return DecodeI16(Bytes(config), off::kNodeCount); }
int16_t ConfigVersion(const HostConfig& config) {
  return DecodeI16(Bytes(config), off::kConfigVersion);
}

std::string DataPath(const HostConfig& config) {
  const size_t length = config.image[off::kDataPath];
  const auto first = config.image.begin() + off::kDataPath + 1;
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

int32_t CallerRecordNumber(const HostConfig& config) {
  return DecodeI32(Bytes(config), off::kCallerRecordNumber);
}

int16_t SessionMinutesLeft(const HostConfig& config) {
  return DecodeI16(Bytes(config), off::kSessionMinutesLeft);
}

void SetSessionMinutesLeft(HostConfig& config, int16_t minutes) {
  EncodeI16(config.image, off::kSessionMinutesLeft, minutes);
}

uint8_t TimingMethod(const HostConfig& config) { return config.image[off::kTimingMethod]; }

uint8_t ColourScheme(const HostConfig& config, int slot) {
  if (slot < 1 || slot > 11) return 0;
  return config.image[off::kColourScheme - 1 + static_cast<size_t>(slot)];
}

void StartHostConfig(Host& host) {
  CloseByteFile(host.config_file);
  CloseByteFile(host.node_file);
  host.config_open = false;
  host.nodes_open = false;
  host.ConfigDir.clear();
  host.config.image.fill(0);
  host.config_on_disk.image.fill(0);
  host.node_record.fill(0);
}

void NormaliseDir(std::string& dir) {
  if (dir.empty()) return;
  const char last = dir.back();
  // "C:" names a drive's current directory and must stay as it is; both
  // separators count, so a path written the DOS way is not given a second one.
  if (last == ':' || last == '\\' || last == '/') return;
  dir += '/';
}

void SetConfigDir(Host& host, std::string_view argument) {
  host.ConfigDir = std::string(argument.substr(0, kConfigDirCapacity));
}

bool OpenHostFiles(Host& host, FileResult* why) {
  FileResult result = LoadConfig(host);
  if (result.ok()) result = PrepareNodeFile(host);
  if (result.ok()) return true;
  CloseHostFiles(host);
  if (why != nullptr) *why = std::move(result);
  return false;
}

// Only the bytes that differ from the file's are written: the door changes
// nothing but the call's minutes, two bytes within one disk block, and a
// write of the whole image that stops part way (a full disk meeting a hole in
// the file, a file size limit) would leave the first blocks new and the rest
// old, the changed minutes on the disk while the fault ends the call. A write
// of the two bytes happens whole or not at all; should it still come back
// short, the old bytes are put back before the fault is raised, so the file
// holds the image as it was or the new one, never a mix. The image on the
// disk is the one this run read and wrote: the host does not change the file
// while its door runs.
void SaveHostConfig(Host& host) {
  if (!host.config_open || !host.config_file.is_open()) {
    throw RuntimeFault{kFileNotOpen, host.config_file.name,
                       FileResult(kFileNotOpen, "write", host.config_file.name)};
  }
  const auto& now = host.config.image;
  const auto& before = host.config_on_disk.image;
  const auto [offset, end] = DifferingBytes(now, before);
  if (offset == end) return;  // the file holds every byte already
  const auto count = static_cast<uint32_t>(end - offset);
  File& file = *host.config_file.file;
  const FileResult written =
      WriteExactlyAt(file, static_cast<int64_t>(offset), now.data() + offset, count);
  if (!written.ok()) {
    const RuntimeFault fault = ConfigFault(host, written);
    // Best effort: whatever part did reach the file gets its old bytes.
    if (!WriteExactlyAt(file, static_cast<int64_t>(offset), before.data() + offset, count).ok()) {
      // Then nobody knows what those bytes hold now: each is marked with a
      // value that is neither the old nor the new, so that any later save
      // writes it, whichever of the two it saves.
      for (size_t i = offset; i < offset + count; ++i) {
        uint8_t unknown = 0;
        while (unknown == now[i] || unknown == before[i]) ++unknown;
        host.config_on_disk.image[i] = unknown;
      }
    }
    throw fault;
  }
  std::copy(now.begin() + static_cast<std::ptrdiff_t>(offset),
            now.begin() + static_cast<std::ptrdiff_t>(end),
            host.config_on_disk.image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void SyncHostConfig(Host& host) {
  if (!host.config_open || !host.config_file.is_open()) {
    throw RuntimeFault{kFileNotOpen, host.config_file.name,
                       FileResult(kFileNotOpen, "write", host.config_file.name)};
  }
  const FileResult synced = host.config_file.file->Sync();
  if (!synced.ok()) throw ConfigFault(host, synced);
}

// The block of the call's minutes is the only one a transaction writes.
void TouchHostConfig(Host& host) {
  if (host.config_open && host.config_file.is_open()) {
    host.config_file.file->Touch(off::kSessionMinutesLeft, 2);
  }
}

void CloseHostFiles(Host& host) {
  if (host.config_open) CloseByteFile(host.config_file);
  if (host.nodes_open) CloseByteFile(host.node_file);
  host.config_open = false;
  host.nodes_open = false;
}

void VersionMismatch(Host& host) {
  host.platform.screen.Write("Version mismatch -- Please run CONFIG program");
  host.platform.screen.WriteLine();
  CloseHostFiles(host);
  throw ProgramStop{ExitCode::kWrongConfiguration};
}

}  // namespace tolvar
