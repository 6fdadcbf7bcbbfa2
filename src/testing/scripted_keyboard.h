// A Keyboard that plays a script of key bytes. When the script runs out the
// test fails at once (the read throws KeyScriptExhausted, which unwinds the
// code under test) unless the test asked for a hang-up at that point.
// Pauses in the script are the caller's idleness on a clock of the script's
// own: nothing but the pauses moves it, and only a read with a quiet limit
// (ReadByteWithin) can run out of time in one.
#pragma once

#include <chrono>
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
  // A pause at the head of the script that lasts `quiet` or longer ends the
  // read with kIdle after `quiet` (what is left of the pause stays at the
  // head); a shorter one passes and the entry after it is read.
  KeyRead ReadByteWithin(std::chrono::milliseconds quiet) override;

  // Ordinary keys, one byte each ("45\r" types 4, 5, Enter).
  ScriptedKeyboard& Type(std::string_view keys);
  // An extended key: 0 then the scan code.
  ScriptedKeyboard& Extended(uint8_t scan_code);
  ScriptedKeyboard& Enter() { return Type("\r"); }
  ScriptedKeyboard& Esc() { return Type("\x1b"); }
  // The caller sends nothing for `duration` after the keys queued so far.
  ScriptedKeyboard& Pause(std::chrono::milliseconds duration);
  // The caller hangs up after the keys queued so far.
  ScriptedKeyboard& HangUp();
  // Ctrl-Break after the keys queued so far.
  ScriptedKeyboard& Break();
  // After the keys queued so far the read throws std::bad_alloc, as an
  // allocation failing anywhere in the program would.
  ScriptedKeyboard& RunOutOfMemory();
  // When the script ends, report a hang-up instead of failing the test.
  void HangUpWhenExhausted() { hang_up_when_exhausted_ = true; }

  // Entries (keys, events, pauses) not played yet.
  size_t remaining() const { return script_.size(); }
  int reads() const { return reads_; }
  // The script's clock: the pauses played so far.
  std::chrono::milliseconds now() const { return now_; }

 private:
  struct Entry {
    enum class Kind { kRead, kPause, kOutOfMemory };
    Kind kind = Kind::kRead;
    KeyRead read;
    std::chrono::milliseconds pause{0};
  };
  KeyRead Play(std::optional<std::chrono::milliseconds> quiet);

  std::deque<Entry> script_;
  bool hang_up_when_exhausted_ = false;
  int reads_ = 0;
  std::chrono::milliseconds now_{0};
};

}  // namespace tolvar::testing
