/*
 * Keeps a failure's code and words in one shared, unchanging state, and a plain success as a null
 * pointer that the accessors turn into kDosOk and empty strings.
 */
#include "platform/file_result.h"

#include <ostream>

#include "platform/dos_error.h"

namespace tolvar {

FileResult::FileResult(int code, std::string_view operation, std::string_view path,
                       std::string_view text) {
  // A kDosOk with a text still gets a state, because ShortTransfer reads that text from a transfer
  // that succeeded.
  if (code == kDosOk && text.empty()) return;
  state_ = std::make_shared<const State>(
      State{code, std::string(operation), std::string(path), std::string(text)});
}

int FileResult::code() const { return state_ ? state_->code : kDosOk; }

const std::string& FileResult::operation() const {
  // The accessor returns a reference, so the empty answer needs storage that outlives the call.
  static const std::string kNone;
  return state_ ? state_->operation : kNone;
}

const std::string& FileResult::path() const {
  static const std::string kNone;
  return state_ ? state_->path : kNone;
}

const std::string& FileResult::text() const {
  static const std::string kNone;
  return state_ ? state_->text : kNone;
}

std::string FileResult::Reason() const {
  if (!state_) return std::string(DosErrorText(kDosOk));
  return state_->text.empty() ? std::string(DosErrorText(state_->code)) : state_->text;
}

std::string FileResult::ToString() const {
  // A nonzero code implies a state, so state_ can be dereferenced below.
  if (ok()) return "ok";
  return state_->operation + " of " + state_->path + " (" + Reason() + ")";
}

std::ostream& operator<<(std::ostream& out, const FileResult& result) {
  return out << result.code() << " [" << result.ToString() << "]";
}

}  // namespace tolvar
