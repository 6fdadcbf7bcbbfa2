// A terminal of 80x25 for tests, fed the bytes the program sends its caller
// (the renderer's paints, the terminal's whole sessions) and failing on
// anything it does not understand, so that what the caller's terminal would
// show can be compared with what the program meant.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/terminal_encoding.h"

namespace tolvar::testing {

// Decodes one UTF-8 sequence at `text[at]`; -1 when it is not valid.
inline long DecodeUtf8(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra;
  long code_point;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    code_point = lead & 0x0F;
  } else {
    return -1;
  }
  if (at + extra >= text.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  at += extra + 1;
  return code_point;
}

// A terminal of 80x25 that understands exactly the sequences AnsiTerminal is
// meant to send, and fails on anything else. It is strict where real terminals
// differ: after column 80 its cursor is unknown (printing, CR, LF or a relative
// move then fails), an LF away from column 1 fails (a tty may or may not add a
// CR). As a CP437 (ANSI-BBS) terminal it knows only 30-37 with bold for the
// bright colours, a reset leaves light grey on black and bold or blink can be
// switched off by nothing else (SGR 22, 25 and 90-97 fail). As a UTF-8
// (modern) terminal it takes the bright colours only as 90-97 and fails on
// bold (1 and 22: many such terminals no longer draw bold as bright), knows
// 25, and after a reset the colours are unknown until set again.
//
// Terminals also differ in what writing the bottom right corner does: one that
// wraps at once scrolls the screen there, one with a pending wrap does not.
// `wraps_at_once` picks which kind this one is.
//
// It starts as a terminal just opened (blank, light grey on black, the cursor
// home), or, with kHostScreen, as whatever the host left: every cell a '?',
// the cursor and the colours unknown, so that a painter must clear or paint
// what it means to show and set its colours before it draws. A clear or an
// erase with the colours unknown fails as a glyph would.
class AnsiReplay {
 public:
  enum class Start { kBlank, kHostScreen };

  explicit AnsiReplay(TerminalEncoding encoding, bool wraps_at_once = false,
                      Start start = Start::kBlank)
      : encoding_(encoding), wraps_at_once_(wraps_at_once) {
    for (int c = 0; c < 256; ++c) {
      const std::string glyph(Cp437ToUtf8(static_cast<uint8_t>(c)));
      size_t at = 0;
      const long code_point = DecodeUtf8(glyph, at);
      // 0 and the blank share U+0020; keep the blank.
      if (!from_unicode_.count(code_point) || c == ' ') from_unicode_[code_point] = c;
    }
    for (auto& row : cells_) row.fill(Cell{' ', 0x07});
    if (start == Start::kHostScreen) {
      for (auto& row : cells_) row.fill(Cell{'?', 0x00});
      row_ = column_ = 0;
      foreground_ = background_ = -1;
    }
  }

  // Feeds bytes; returns "" or a description of the first thing not understood.
  std::string Feed(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const unsigned char byte = static_cast<unsigned char>(bytes[at]);
      std::string error;
      if (byte == 0x1B) {
        error = Escape(bytes, at);
      } else if (byte == '\r') {
        if (row_ == 0) error = "CR with an unknown cursor";
        column_ = 1;
        ++at;
      } else if (byte == '\n') {
        if (row_ == 0 || column_ != 1) error = "LF away from column 1";
        if (row_ == 25) {
          ScrollUp();
        } else {
          ++row_;
        }
        ++at;
      } else if (byte < 0x20 || byte == 0x7F) {
        error = "control byte " + std::to_string(byte);
      } else if (encoding_ == TerminalEncoding::kCp437) {
        error = Print(byte);
        ++at;
      } else {
        const long code_point = DecodeUtf8(bytes, at);
        if (code_point < 0) return "bad UTF-8 at " + std::to_string(at);
        if (code_point >= 0x80 && code_point <= 0x9F) return "C1 control";
        const auto found = from_unicode_.find(code_point);
        if (found == from_unicode_.end())
          return "glyph not in CP437: " + std::to_string(code_point);
        error = Print(static_cast<uint8_t>(found->second));
      }
      if (!error.empty()) return error + " (byte " + std::to_string(at) + ")";
    }
    return "";
  }

  const Cell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  int sgr_count() const { return sgr_count_; }
  int move_count() const { return move_count_; }
  // Glyphs written to row 25, column 80, where terminals differ.
  int corner_writes() const { return corner_writes_; }

  // Whether the cells and the cursor are those of `frame`, each cell as its
  // glyph looks (0 is a blank in UTF-8; CP437's control codes show their
  // stand-in); a blank shows no foreground, so blanks compare by background
  // and blink only.
  ::testing::AssertionResult Shows(const Frame& frame, int cursor_row, int cursor_column) const;

 private:
  // The new row takes the current background, as on ANSI-BBS terminals.
  void ScrollUp() {
    for (int r = 0; r < 24; ++r) cells_[r] = cells_[r + 1];
    cells_[24].fill(Cell{' ', Attribute()});
  }

  uint8_t Attribute() const {
    return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (background_ << 4) | (bright_ ? 8 : 0) |
                                foreground_);
  }

  std::string Print(uint8_t character) {
    if (row_ == 0) return "glyph with an unknown cursor";
    if (foreground_ < 0 || background_ < 0) return "glyph with unknown colours";
    if (row_ == 25 && column_ == 80) ++corner_writes_;
    cells_[row_ - 1][column_ - 1] = Cell{character, Attribute()};
    if (++column_ > 80) {
      if (row_ == 25 && wraps_at_once_) ScrollUp();
      row_ = column_ = 0;
    }
    return "";
  }

  std::string Escape(const std::string& bytes, size_t& at) {
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') return "ESC not followed by [";
    size_t end = at + 2;
    std::vector<int> params;
    std::string digits;
    bool any = false;
    while (end < bytes.size() &&
           (isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
      if (bytes[end] == ';') {
        params.push_back(digits.empty() ? -1 : std::stoi(digits));
        digits.clear();
      } else {
        digits += bytes[end];
      }
      any = true;
      ++end;
    }
    if (any) params.push_back(digits.empty() ? -1 : std::stoi(digits));
    if (end >= bytes.size()) return "unfinished sequence";
    const char final = bytes[end];
    at = end + 1;
    for (int p : params) {
      if (p < 0) return "empty parameter";
    }
    switch (final) {
      case 'H':
        ++move_count_;
        if (params.size() > 2) return "H with 3 parameters";
        row_ = params.size() > 0 ? params[0] : 1;
        column_ = params.size() > 1 ? params[1] : 1;
        if (row_ < 1 || row_ > 25 || column_ < 1 || column_ > 80) return "H off the screen";
        return "";
      case 'C':
      case 'D': {
        ++move_count_;
        if (row_ == 0) return "relative move with an unknown cursor";
        if (params.size() > 1) return "C/D with 2 parameters";
        const int count = params.empty() ? 1 : params[0];
        if (count < 1) return "zero move";
        column_ += final == 'C' ? count : -count;
        if (column_ < 1 || column_ > 80) return "relative move off the row";
        return "";
      }
      case 'A':
      case 'B': {
        ++move_count_;
        if (row_ == 0) return "relative move with an unknown cursor";
        if (params.size() > 1) return "A/B with 2 parameters";
        const int count = params.empty() ? 1 : params[0];
        if (count < 1) return "zero move";
        row_ += final == 'B' ? count : -count;
        // Terminals stop at the edge instead of scrolling; a painter that
        // counts on that is wrong.
        if (row_ < 1 || row_ > 25) return "relative move off the screen";
        return "";
      }
      case 'J':
        if (params != std::vector<int>{2}) return "J other than 2J";
        if (foreground_ < 0 || background_ < 0) return "clear with unknown colours";
        for (auto& row : cells_) row.fill(Cell{' ', Attribute()});
        return "";
      case 'K':
        if (!params.empty()) return "K with parameters";
        if (row_ == 0) return "K with an unknown cursor";
        if (foreground_ < 0 || background_ < 0) return "K with unknown colours";
        for (int c = column_; c <= 80; ++c) cells_[row_ - 1][c - 1] = Cell{' ', Attribute()};
        return "";
      case 'm':
        ++sgr_count_;
        if (params.empty()) return "bare m";
        for (int p : params) {
          const bool bbs = encoding_ == TerminalEncoding::kCp437;
          if (p == 0) {
            bright_ = blink_ = false;
            foreground_ = bbs ? 7 : -1;
            background_ = bbs ? 0 : -1;
          } else if (p == 1 && bbs) {
            bright_ = true;  // bold is the bright half of the colours
          } else if (p == 5) {
            blink_ = true;
          } else if (p == 25 && !bbs) {
            blink_ = false;
          } else if (p >= 30 && p <= 37) {
            foreground_ = kPcFromAnsi[p - 30];
            if (!bbs) bright_ = false;
          } else if (p >= 90 && p <= 97 && !bbs) {
            foreground_ = kPcFromAnsi[p - 90];
            bright_ = true;
          } else if (p >= 40 && p <= 47) {
            background_ = kPcFromAnsi[p - 40];
          } else {
            return "SGR " + std::to_string(p);
          }
        }
        return "";
      default: return std::string("final byte ") + final;
    }
  }

  static constexpr int kPcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  TerminalEncoding encoding_;
  bool wraps_at_once_;
  std::map<long, int> from_unicode_;
  std::array<std::array<Cell, 80>, 25> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  bool bright_ = false;  // bold on a CP437 terminal, 90-97 on a UTF-8 one
  bool blink_ = false;
  int sgr_count_ = 0;
  int move_count_ = 0;
  int corner_writes_ = 0;
};

inline ::testing::AssertionResult AnsiReplay::Shows(const Frame& frame, int cursor_row,
                                                    int cursor_column) const {
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      Cell want = frame[r][c];
      const Cell have = cells_[r][c];
      if (encoding_ == TerminalEncoding::kUtf8 && want.character == 0) want.character = ' ';
      if (encoding_ == TerminalEncoding::kCp437 &&
          (want.character < 0x20 || want.character == 0x7F)) {
        want.character = kCp437ControlStandIn;
      }
      const bool blank = want.character == ' ' && have.character == ' ';
      if (blank ? (want.attribute & 0xF0) != (have.attribute & 0xF0) : !(want == have)) {
        return ::testing::AssertionFailure()
               << "cell " << r + 1 << "," << c + 1 << ": wanted " << int(want.character) << "/"
               << int(want.attribute) << ", shows " << int(have.character) << "/"
               << int(have.attribute);
      }
    }
  }
  if (row_ != cursor_row || column_ != cursor_column) {
    return ::testing::AssertionFailure() << "cursor " << row_ << "," << column_;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tolvar::testing
