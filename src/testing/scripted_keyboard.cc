/*
 * Plays a queue of scripted entries back as keyboard reads. The builder methods append at the back
 * and return the keyboard so that calls chain, while both kinds of read go through Play, which
 * takes from the front. Play first uses up the pauses there, then hands out one entry or deals
 * with an empty queue.
 */
#include "testing/scripted_keyboard.h"

#include <gtest/gtest.h>

#include <new>

namespace tolvar::testing {

KeyRead ScriptedKeyboard::ReadByte() { return Play(std::nullopt); }

KeyRead ScriptedKeyboard::ReadByteWithin(std::chrono::milliseconds quiet) { return Play(quiet); }

KeyRead ScriptedKeyboard::Play(std::optional<std::chrono::milliseconds> quiet) {
  // Counted before any return or throw, so idle and failed reads count too.
  ++reads_;
  // Summed over pauses in a row: with a limit of 1000 ms, two pauses of 600 ms end in kIdle, the
  // second giving 400 and keeping 200.
  std::chrono::milliseconds waited{0};
  while (!script_.empty() && script_.front().kind == Entry::Kind::kPause) {
    Entry& pause = script_.front();
    if (quiet && waited + pause.pause >= *quiet) {
      // The deadline comes first (a key at the very moment of it is late).
      const std::chrono::milliseconds used = *quiet - waited;
      now_ += used;
      pause.pause -= used;
      if (pause.pause.count() == 0) script_.pop_front();
      return KeyRead{KeyEvent::kIdle, 0};
    }
    waited += pause.pause;
    now_ += pause.pause;
    script_.pop_front();
  }
  if (script_.empty()) {
    if (hang_up_when_exhausted_) return KeyRead{KeyEvent::kHangUp, 0};
    // Failing here, rather than blocking or inventing a key, is what keeps a
    // screen test that expects more input than it scripted from hanging.
    ADD_FAILURE() << "key script ran out (read " << reads_ << ")";
    throw KeyScriptExhausted{};
  }
  const Entry next = script_.front();
  // Removed before the throw below, so an out-of-memory entry strikes one read only.
  script_.pop_front();
  if (next.kind == Entry::Kind::kOutOfMemory) throw std::bad_alloc();
  return next.read;
}

ScriptedKeyboard& ScriptedKeyboard::Type(std::string_view keys) {
  for (char c : keys)
    script_.push_back({.read = KeyRead{KeyEvent::kByte, static_cast<uint8_t>(c)}});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Extended(uint8_t scan_code) {
  script_.push_back({.read = KeyRead{KeyEvent::kByte, 0}});
  script_.push_back({.read = KeyRead{KeyEvent::kByte, scan_code}});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Pause(std::chrono::milliseconds duration) {
  // A zero or negative pause adds no entry, so the clock never runs backwards.
  if (duration.count() > 0)
    script_.push_back({.kind = Entry::Kind::kPause, .read = {}, .pause = duration});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::HangUp() {
  script_.push_back({.read = KeyRead{KeyEvent::kHangUp, 0}});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::RunOutOfMemory() {
  script_.push_back({.kind = Entry::Kind::kOutOfMemory, .read = {}, .pause = {}});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Break() {
  script_.push_back({.read = KeyRead{KeyEvent::kBreak, 0}});
  return *this;
}

}  // namespace tolvar::testing
