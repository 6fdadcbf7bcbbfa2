// The real file system, counting the lock attempts and the lock waits of the
// files it opens, for tests of waits that must really happen in the kernel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/posix_file_system.h"

namespace tolvar::testing {

// OpenExisting hands out the opened file inside a wrapper that forwards every call to the real
// one, so locks and waits still reach the kernel. LockRegion and WaitForRegion also add to the two
// counters, which sit in the file system and therefore total over all the files it has wrapped.
// Each wrapper keeps a reference to that file system, so the file system must outlive the files it
// opened.
class CountingFileSystem : public PosixFileSystem {
 public:
  int OpenExisting(const std::string& path, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> real;
    const int code = PosixFileSystem::OpenExisting(path, &real);
    // Wraps only after a successful open; on an error code the caller's pointer stays as it was.
    if (code == 0) *file = std::make_unique<Counted>(*this, std::move(real));
    return code;
  }
  int attempts = 0;
  int waits = 0;

 private:
  class Counted : public File {
   public:
    Counted(CountingFileSystem& owner, std::unique_ptr<File> real)
        : owner_(owner), real_(std::move(real)) {}
    int Seek(int64_t position) override { return real_->Seek(position); }
    int Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
      return real_->Read(buffer, count, transferred);
    }
    int Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
      return real_->Write(buffer, count, transferred);
    }
    int Size(int64_t* size) override { return real_->Size(size); }
    int LockRegion(int64_t offset, int64_t length) override {
      // Counted before the call, so a refused lock is an attempt too.
      ++owner_.attempts;
      return real_->LockRegion(offset, length);
    }
    int UnlockRegion(int64_t offset, int64_t length) override {
      return real_->UnlockRegion(offset, length);
    }
    int WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                      const SignalFlags& signals) override {
      // Counted on entry, so a wait that ends without the region being free still counts.
      ++owner_.waits;
      return real_->WaitForRegion(offset, length, longest, signals);
    }
    int Sync() override { return real_->Sync(); }
    int Close() override { return real_->Close(); }
    int Handle() const override { return real_->Handle(); }

   private:
    CountingFileSystem& owner_;
    std::unique_ptr<File> real_;
  };
};

}  // namespace tolvar::testing
