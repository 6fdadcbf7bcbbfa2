// Bases for file systems that change a few calls of another and pass the rest
// on: fault injection, counting, a stale view of a file. A decorator
// overrides only what it changes, so that a call added to File or FileSystem
// reaches the real one through every decorator instead of being dropped (a
// lock wait that fell back to the clock in every test, say).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace tolvar {

class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  FileResult Seek(int64_t position) override { return inner_->Seek(position); }
  FileResult Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return inner_->Read(buffer, count, transferred);
  }
  FileResult Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return inner_->Write(buffer, count, transferred);
  }
  FileResult ReadAt(int64_t position, uint8_t* buffer, uint32_t count,
                    uint32_t* transferred) override {
    return inner_->ReadAt(position, buffer, count, transferred);
  }
  FileResult WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                     uint32_t* transferred) override {
    return inner_->WriteAt(position, buffer, count, transferred);
  }
  void Touch(int64_t position, uint32_t count) override { inner_->Touch(position, count); }
  FileResult Size(int64_t* size) override { return inner_->Size(size); }
  FileResult LockRegion(int64_t offset, int64_t length) override {
    return inner_->LockRegion(offset, length);
  }
  FileResult UnlockRegion(int64_t offset, int64_t length) override {
    return inner_->UnlockRegion(offset, length);
  }
  FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                           const SignalFlags& signals) override {
    return inner_->WaitForRegion(offset, length, longest, signals);
  }
  FileResult Sync() override { return inner_->Sync(); }
  FileResult Close() override { return inner_->Close(); }
  int Handle() const override { return inner_->Handle(); }
  const std::string& Path() const override { return inner_->Path(); }

 protected:
  File& inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

// Files it opens are passed through Wrap, which a decorator of files
// overrides; by default they are handed out as the inner file system made them.
class ForwardingFileSystem : public FileSystem {
 public:
  // (A decorator of another decorator passes it as FileSystem&: the copy
  // constructor, deleted, would otherwise be the better match.)
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
  ForwardingFileSystem(const ForwardingFileSystem&) = delete;
  ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

  FileResult OpenExisting(const std::string& path, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> opened;
    FileResult result = inner_.OpenExisting(path, &opened);
    if (opened) *file = Wrap(std::move(opened));
    return result;
  }
  FileResult Create(const std::string& path, CreateMode mode,
                    std::unique_ptr<File>* file) override {
    std::unique_ptr<File> made;
    FileResult result = inner_.Create(path, mode, &made);
    if (made) *file = Wrap(std::move(made));
    return result;
  }
  FileResult FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) override {
    return inner_.FindFirst(path, attribute_mask, found);
  }
  FileResult Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  FileResult RenameIfAbsent(const std::string& from, const std::string& to) override {
    return inner_.RenameIfAbsent(from, to);
  }
  FileResult Remove(const std::string& path) override { return inner_.Remove(path); }
  FileResult AppendToFile(const std::string& path, std::string_view bytes) override {
    return inner_.AppendToFile(path, bytes);
  }
  std::string ResolveLinks(const std::string& path) override { return inner_.ResolveLinks(path); }

 protected:
  virtual std::unique_ptr<File> Wrap(std::unique_ptr<File> file) { return file; }
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace tolvar
