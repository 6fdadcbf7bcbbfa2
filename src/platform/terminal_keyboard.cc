#include "platform/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/signal_waits.h"

namespace tolvar {

namespace {

KeyRead Byte(uint8_t byte) { return KeyRead{KeyEvent::kByte, byte}; }

// Scan codes for "ESC [ n ~".
std::optional<uint8_t> TildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return scan::kHome;
    case 2: return scan::kInsert;
    case 3: return scan::kDelete;
    case 4:
    case 8: return scan::kEnd;
    case 5: return scan::kPageUp;
    case 6: return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<uint8_t>(scan::kF1 + number - 11);  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<uint8_t>(scan::kF1 + 5 + number - 17);  // F6-F10
    default: return std::nullopt;
  }
}

// Scan codes for a final letter shared by "ESC [" and "ESC O".
std::optional<uint8_t> LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    default: return std::nullopt;
  }
}

constexpr uint8_t kShiftTabScan = 15;  // what the PC gives for Shift-Tab
constexpr uint8_t kCtrlAtScan = 3;     // what the PC gives for Ctrl-@ (NUL)

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, SignalFlags& signals, TerminalEncoding encoding)
    : fd_(fd), signals_(signals), encoding_(encoding), raw_mode_(fd) {}

bool TerminalKeyboard::raw_mode() const { return raw_mode_.active(); }

void TerminalKeyboard::RestoreMode() { raw_mode_.Restore(); }

KeyRead TerminalKeyboard::HangUp() {
  hung_up_ = true;
  signals_.hang_up_requested = 1;
  return KeyRead{KeyEvent::kHangUp, 0};
}

KeyRead TerminalKeyboard::Extended(uint8_t scan_code) {
  pending_.push_back(scan_code);
  return Byte(0);
}

KeyRead TerminalKeyboard::ReadByte() { return Read(std::nullopt); }

KeyRead TerminalKeyboard::ReadByteWithin(std::chrono::milliseconds quiet) { return Read(quiet); }

KeyRead TerminalKeyboard::Read(std::optional<std::chrono::milliseconds> quiet) {
  const Clock::time_point start = Clock::now();
  if (!pending_.empty()) {
    const uint8_t byte = pending_.front();
    pending_.pop_front();
    return Byte(byte);
  }
  for (;;) {
    if (after_cr_) {
      // The rest of a CR LF / CR NUL line end comes with the CR: in the same
      // read, a moment later over a network, or it has been waiting while the
      // door was busy elsewhere. So it belongs to the CR when it is here
      // already or arrives within the escape-sequence wait from now (this
      // read starts after the CR was read); one typed later is a key.
      uint8_t next;
      switch (NextRaw(kEscapeSequenceTimeoutMs, next)) {
        case Raw::kHangUp: return KeyRead{KeyEvent::kHangUp, 0};
        case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
        case Raw::kTimeout: break;
        case Raw::kByte:
          if (next != '\n' && next != 0) input_.push_front(next);
          break;
      }
      after_cr_ = false;
    }
    // Only this wait, for the first byte of a key, is the caller's to end:
    // once a byte is here the rest of its key comes on the decoder's own
    // short waits. The quiet time counts from the later of this read's start
    // and the last byte received, so a sequence swallowed whole restarts it.
    int timeout_ms = -1;
    Clock::time_point deadline{};
    if (quiet) {
      deadline = std::max(start, last_input_) + *quiet;
      // Rounded up: waking a moment early would only mean a second wait.
      timeout_ms = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    uint8_t byte;
    switch (NextRaw(timeout_ms, byte)) {
      case Raw::kHangUp: return KeyRead{KeyEvent::kHangUp, 0};
      case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
      case Raw::kTimeout:
        // Only a limited wait times out; a wake before its deadline waits on.
        if (Clock::now() >= deadline) return KeyRead{KeyEvent::kIdle, 0};
        continue;
      case Raw::kByte: break;
    }
    switch (byte) {
      case '\r': after_cr_ = true; return Byte(13);
      case '\n': return Byte(13);
      case 127: return Byte(8);
      case 0:
        // A bare 0 would make the reader take the next key as a scan code;
        // the PC delivered Ctrl-@ as an extended key, and so do we.
        return Extended(kCtrlAtScan);
      case 27:
        if (std::optional<KeyRead> key = DecodeEscape()) return *key;
        continue;  // a sequence that means nothing here was swallowed
      default:
        if (byte >= 0x80 && encoding_ == TerminalEncoding::kUtf8) {
          if (std::optional<KeyRead> key = DecodeUtf8(byte)) return *key;
          continue;  // no CP437 letter, or not UTF-8 at all: dropped whole
        }
        return Byte(byte);
    }
  }
}

std::optional<KeyRead> TerminalKeyboard::DecodeEscape() {
  uint8_t next;
  switch (NextRaw(kEscapeSequenceTimeoutMs, next)) {
    // Input that ends after an Esc still delivers the Esc; the end is seen
    // on the next read.
    case Raw::kTimeout:
    case Raw::kHangUp: return Byte(27);
    case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
    case Raw::kByte: break;
  }
  if (next == '[') return DecodeCsi();
  if (next == 'O') return DecodeSs3();
  // Esc followed by anything else (another Esc included) is the Esc key; the
  // byte after it is read as a key of its own.
  input_.push_front(next);
  return Byte(27);
}

std::optional<KeyRead> TerminalKeyboard::DecodeCsi() {
  std::string parameters;
  bool private_or_intermediate = false;
  for (size_t length = 0;; ++length) {
    uint8_t byte;
    switch (NextRaw(kEscapeSequenceTimeoutMs, byte)) {
      case Raw::kTimeout:
      case Raw::kHangUp:
        if (length == 0) {  // Esc, then "[" typed on its own
          input_.push_front('[');
          return Byte(27);
        }
        return std::nullopt;  // the rest never came: drop the fragment
      case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
      case Raw::kByte: break;
    }
    if (length == 0 && byte == '[') {
      // The Linux console's F1-F5: ESC [ [ A to E.
      uint8_t letter;
      if (NextRaw(kEscapeSequenceTimeoutMs, letter) != Raw::kByte) return std::nullopt;
      if (letter >= 'A' && letter <= 'E')
        return Extended(static_cast<uint8_t>(scan::kF1 + letter - 'A'));
      input_.push_front(letter);  // not one of them: a key of its own
      return std::nullopt;
    }
    if (byte >= 0x30 && byte <= 0x3F) {                  // parameter bytes
      if (byte >= 0x3C) private_or_intermediate = true;  // < = > ? markers
      if (parameters.size() < 32) parameters += static_cast<char>(byte);
      continue;
    }
    if (byte >= 0x20 && byte <= 0x2F) {  // intermediate bytes
      private_or_intermediate = true;
      continue;
    }
    if (byte < 0x40 || byte > 0x7E) {
      // Not a sequence after all: drop what came so far and read this byte
      // as a key of its own.
      input_.push_front(byte);
      return std::nullopt;
    }
    // A final byte. Replies, mouse reports and the like are swallowed whole.
    if (private_or_intermediate) return std::nullopt;
    // Modifiers ("1;5" of Ctrl-Up, ";2" of Shift-PgUp) are ignored: the key
    // is taken as the plain key.
    int first = 0;
    for (char c : parameters) {
      if (c == ';') break;
      if (c < '0' || c > '9') return std::nullopt;
      first = first * 10 + (c - '0');
      if (first > 1000) return std::nullopt;
    }
    std::optional<uint8_t> scan_code;
    switch (byte) {
      case '~': scan_code = TildeKey(first); break;
      case 'K': scan_code = scan::kEnd; break;  // ANSI-BBS terminals
      case 'V': scan_code = scan::kPageUp; break;
      case 'U': scan_code = scan::kPageDown; break;
      case '@': scan_code = scan::kInsert; break;
      case 'Z': scan_code = kShiftTabScan; break;
      default: scan_code = LetterKey(byte); break;
    }
    if (scan_code) return Extended(*scan_code);
    return std::nullopt;
  }
}

std::optional<KeyRead> TerminalKeyboard::DecodeSs3() {
  uint8_t byte;
  switch (NextRaw(kEscapeSequenceTimeoutMs, byte)) {
    case Raw::kTimeout:  // Esc, then "O" typed on its own
    case Raw::kHangUp: input_.push_front('O'); return Byte(27);
    case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
    case Raw::kByte: break;
  }
  // Modifier parameters before the final byte (Shift-F1 as "ESC O 2 P" on
  // some terminals, "ESC O 1;2 Q" on others) are read and ignored, as in a
  // CSI sequence, so that none of them leaks out as a key.
  for (int length = 0; byte >= 0x30 && byte <= 0x3F; ++length) {
    if (length == 32) return std::nullopt;  // no real key is this long
    switch (NextRaw(kEscapeSequenceTimeoutMs, byte)) {
      case Raw::kTimeout:
      case Raw::kHangUp: return std::nullopt;  // the rest never came
      case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
      case Raw::kByte: break;
    }
  }
  if (byte >= 'P' && byte <= 'S') return Extended(static_cast<uint8_t>(scan::kF1 + byte - 'P'));
  if (std::optional<uint8_t> scan_code = LetterKey(byte)) return Extended(*scan_code);
  if (byte < 0x20 || byte == 0x7F) {
    input_.push_front(byte);  // a control byte is a key of its own
  }
  return std::nullopt;  // keypad keys in application mode and the like
}

std::optional<KeyRead> TerminalKeyboard::DecodeUtf8(uint8_t lead) {
  // The lead byte tells the length and the smallest code point that needs it
  // (anything below is an overlong form, which is never a character).
  int continuations;
  char32_t code_point;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;  // a stray continuation byte, or C0, C1, F5-FF
  }
  for (int i = 0; i < continuations; ++i) {
    uint8_t byte;
    switch (NextRaw(kEscapeSequenceTimeoutMs, byte)) {
      case Raw::kTimeout:
      case Raw::kHangUp: return std::nullopt;  // the rest never came: drop the fragment
      case Raw::kBreak: return KeyRead{KeyEvent::kBreak, 0};
      case Raw::kByte: break;
    }
    if ((byte & 0xC0) != 0x80) {
      // Broken off: the fragment is dropped and this byte (a key, an Esc, the
      // lead of the next character) is read on its own.
      input_.push_front(byte);
      return std::nullopt;
    }
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;  // overlong, beyond Unicode or a surrogate half
  }
  // Only the glyphs of the bytes 128-255 are taken back. The bytes below 32
  // and 127 are control keys to the door (Ctrl-A, Backspace, Tab, Enter,
  // Esc, Del) even though the screen draws them as the smiley, the bullet,
  // the house and so on: a caller who types or pastes such a glyph means a
  // character, not a key press, and a name field has no use for one. So they
  // are dropped like any other character code page 437 lacks.
  const std::optional<uint8_t> cp437 = Cp437FromCodePoint(code_point);
  if (!cp437 || *cp437 < 0x80) return std::nullopt;
  return Byte(*cp437);
}

TerminalKeyboard::Raw TerminalKeyboard::NextRaw(int timeout_ms, uint8_t& byte) {
  // The caller gone or a break asked for outranks keys typed ahead.
  if (signals_.break_requested) return Raw::kBreak;
  if (signals_.hang_up_requested) return Raw::kHangUp;
  if (!input_.empty()) {
    byte = input_.front();
    input_.pop_front();
    return Raw::kByte;
  }
  if (hung_up_) return Raw::kHangUp;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    timespec wait{};
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      const long long nanoseconds = left.count() > 0 ? left.count() : 0;
      wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    pollfd watch{fd_, POLLIN, 0};
    const int ready = PollUnlessSignalled(&watch, 1, timeout_ms >= 0 ? &wait : nullptr, signals_);
    const int poll_error = errno;
    if (ready == kSignalFlagged) return signals_.break_requested ? Raw::kBreak : Raw::kHangUp;
    if (ready < 0) {
      if (poll_error == EINTR) continue;  // the next wait looks at the flags
      HangUp();
      return Raw::kHangUp;
    }
    if (ready == 0) return Raw::kTimeout;

    uint8_t chunk[256];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      last_input_ = Clock::now();
      input_.insert(input_.end(), chunk, chunk + n);
      byte = input_.front();
      input_.pop_front();
      return Raw::kByte;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    HangUp();  // end of input or a read error: the caller is gone
    return Raw::kHangUp;
  }
}

}  // namespace tolvar
