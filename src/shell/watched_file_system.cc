/*
 * Wraps a file system and the files it opens, passing calls through and recording failures on the
 * way back. Opening or creating a file hands the caller a WatchedFile around the real one, which
 * reports to the WatchedFileSystem that made it. Both funnel their result codes through Note,
 * which keeps one shared record, last_failure_, and returns the code unchanged, so callers see the
 * same results as without the wrapper.
 */
#include "shell/watched_file_system.h"

#include "platform/dos_error.h"

namespace tolvar {
namespace {

class WatchedFile : public File {
 public:
  WatchedFile(std::unique_ptr<File> inner, std::string path, WatchedFileSystem& owner)
      : inner_(std::move(inner)), path_(std::move(path)), owner_(owner) {}

  int Seek(int64_t position) override { return owner_.Note("seek", path_, inner_->Seek(position)); }
  int Read(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return owner_.Note("read", path_, inner_->Read(buffer, count, transferred));
  }
  int Write(const uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return owner_.Note("write", path_, inner_->Write(buffer, count, transferred));
  }
  // Noted as "read", the same word as Read, so the record does not tell a positioned read from a
  // sequential one.
  int ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return owner_.Note("read", path_, inner_->ReadAt(position, buffer, count, transferred));
  }
  int WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
              uint32_t* transferred) override {
    return owner_.Note("write", path_, inner_->WriteAt(position, buffer, count, transferred));
  }
  // Has no result code, so there is nothing to note.
  void Touch(int64_t position, uint32_t count) override { inner_->Touch(position, count); }
  int Size(int64_t* size) override { return owner_.Note("size", path_, inner_->Size(size)); }
  // A lock another node holds (33) is waited out by the callers; only what
  // is left when they give up matters, and that is noted like any failure.
  int LockRegion(int64_t offset, int64_t length) override {
    return owner_.Note("lock", path_, inner_->LockRegion(offset, length));
  }
  int UnlockRegion(int64_t offset, int64_t length) override {
    return owner_.Note("unlock", path_, inner_->UnlockRegion(offset, length));
  }
  // Passed on, or the door would wait for another node's lock by the clock
  // instead of being handed it the moment it is let go.
  int WaitForRegion(int64_t offset, int64_t length, std::chrono::nanoseconds longest,
                    const SignalFlags& signals) override {
    return owner_.Note("lock", path_, inner_->WaitForRegion(offset, length, longest, signals));
  }
  int Sync() override { return owner_.Note("sync", path_, inner_->Sync()); }
  int Close() override { return owner_.Note("close", path_, inner_->Close()); }
  int Handle() const override { return inner_->Handle(); }

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
  // A reference, not ownership: the WatchedFileSystem must outlive every file it hands out, since
  // even Close goes through Note.
  WatchedFileSystem& owner_;
};

}  // namespace

// The inner call runs while the arguments are evaluated, so LastErrorText is asked for straight
// after the failure, before another call can change it. Success does not clear the record: a lock
// refused with 33 and then granted still leaves the 33 here until another failure replaces it.
int WatchedFileSystem::Note(std::string_view operation, const std::string& path, int code) {
  if (code != kDosOk)
    last_failure_ = FileFailure{std::string(operation), path, code, inner_.LastErrorText()};
  return code;
}

int WatchedFileSystem::OpenExisting(const std::string& path, std::unique_ptr<File>* file) {
  std::unique_ptr<File> opened;
  const int code = Note("open", path, inner_.OpenExisting(path, &opened));
  // Wrapped only when the inner call delivered a file; otherwise the caller's pointer keeps what
  // it held.
  if (opened) *file = std::make_unique<WatchedFile>(std::move(opened), path, *this);
  return code;
}

int WatchedFileSystem::Create(const std::string& path, CreateMode mode,
                              std::unique_ptr<File>* file) {
  std::unique_ptr<File> made;
  const int code = Note("create", path, inner_.Create(path, mode, &made));
  if (made) *file = std::make_unique<WatchedFile>(std::move(made), path, *this);
  return code;
}

int WatchedFileSystem::FindFirst(const std::string& path, uint8_t attribute_mask,
                                 FoundFile* found) {
  return Note("find", path, inner_.FindFirst(path, attribute_mask, found));
}

int WatchedFileSystem::Rename(const std::string& from, const std::string& to) {
  // Only one path fits the record, and it is the new name, not the old.
  return Note("rename", to, inner_.Rename(from, to));
}

int WatchedFileSystem::RenameIfAbsent(const std::string& from, const std::string& to) {
  return Note("rename", to, inner_.RenameIfAbsent(from, to));
}

int WatchedFileSystem::Remove(const std::string& path) {
  return Note("remove", path, inner_.Remove(path));
}

int WatchedFileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  // Bypasses Note, so a failed append still returns its code but leaves an earlier failure in
  // place.
  return inner_.AppendToFile(path, bytes);
}

std::string WatchedFileSystem::ResolveLinks(const std::string& path) {
  return inner_.ResolveLinks(path);
}

}  // namespace tolvar
