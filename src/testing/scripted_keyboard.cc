#include "testing/scripted_keyboard.h"

#include <gtest/gtest.h>

#include <new>

namespace tolvar::testing {

KeyRead ScriptedKeyboard::ReadByte() {
  ++reads_;
  if (script_.empty()) {
    if (hang_up_when_exhausted_) return KeyRead{KeyEvent::kHangUp, 0};
    // Failing here, rather than blocking or inventing a key, is what keeps a
    // screen test that expects more input than it scripted from hanging.
    ADD_FAILURE() << "key script ran out (read " << reads_ << ")";
    throw KeyScriptExhausted{};
  }
  const std::optional<KeyRead> next = script_.front();
  script_.pop_front();
  if (!next) throw std::bad_alloc();
  return *next;
}

ScriptedKeyboard& ScriptedKeyboard::Type(std::string_view keys) {
  for (char c : keys) script_.push_back(KeyRead{KeyEvent::kByte, static_cast<uint8_t>(c)});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Extended(uint8_t scan_code) {
  script_.push_back(KeyRead{KeyEvent::kByte, 0});
  script_.push_back(KeyRead{KeyEvent::kByte, scan_code});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::HangUp() {
  script_.push_back(KeyRead{KeyEvent::kHangUp, 0});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::RunOutOfMemory() {
  script_.push_back(std::nullopt);
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Break() {
  script_.push_back(KeyRead{KeyEvent::kBreak, 0});
  return *this;
}

}  // namespace tolvar::testing
