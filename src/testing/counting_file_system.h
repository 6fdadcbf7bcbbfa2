// The real file system, counting the lock attempts and the lock waits of the
// files it opens, for tests of waits that must really happen in the kernel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/forwarding_file_system.h"
#include "platform/posix_file_system.h"

namespace tolvar::testing {

class CountingFileSystem : public PosixFileSystem {
 public:
  FileResult OpenExisting(const std::string& path, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> real;
    FileResult result = PosixFileSystem::OpenExisting(path, &real);
    if (real) *file = std::make_unique<Counted>(*this, std::move(real));
    return result;
  }
  int attempts = 0;
  int waits = 0;

 private:
  class Counted : public ForwardingFile {
   public:
    Counted(CountingFileSystem& owner, std::unique_ptr<File> real)
        : ForwardingFile(std::move(real)), owner_(owner) {}
    FileResult LockRegion(int64_t offset, int64_t length) override {
      ++owner_.attempts;
      return inner().LockRegion(offset, length);
    }
    FileResult WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                             const SignalFlags& signals) override {
      ++owner_.waits;
      return inner().WaitForRegion(offset, length, longest, signals);
    }

   private:
    CountingFileSystem& owner_;
  };
};

}  // namespace tolvar::testing
