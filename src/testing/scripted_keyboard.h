// A Keyboard that plays a script of key bytes. When the script runs out the
// test fails at once (the read throws KeyScriptExhausted, which unwinds the
// code under test) unless the test asked for a hang-up at that point.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace tolvar::testing {

struct KeyScriptExhausted {};

class ScriptedKeyboard : public Keyboard {
 public:
  KeyRead ReadByte() override;

  // Ordinary keys, one byte each ("45\r" types 4, 5, Enter).
  ScriptedKeyboard& Type(std::string_view keys);
  // An extended key: 0 then the scan code.
  ScriptedKeyboard& Extended(uint8_t scan_code);
  ScriptedKeyboard& Enter() { return Type("\r"); }
  ScriptedKeyboard& Esc() { return Type("\x1b"); }
  // The caller hangs up after the keys queued so far.
  ScriptedKeyboard& HangUp();
  // Ctrl-Break after the keys queued so far.
  ScriptedKeyboard& Break();
  // After the keys queued so far the read throws std::bad_alloc, as an
  // allocation failing anywhere in the program would.
  ScriptedKeyboard& RunOutOfMemory();
  // When the script ends, report a hang-up instead of failing the test.
  void HangUpWhenExhausted() { hang_up_when_exhausted_ = true; }

  size_t remaining() const { return script_.size(); }
  int reads() const { return reads_; }

 private:
  std::deque<std::optional<KeyRead>> script_;  // empty: out of memory
  bool hang_up_when_exhausted_ = false;
  int reads_ = 0;
};

}  // namespace tolvar::testing
