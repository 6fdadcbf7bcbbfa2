// Test support for the console kit: a ScreenSink that keeps what the terminal
// would receive, in order, as short readable entries, and a console whose
// screen reports to it. Runs of characters written one after the other on a
// row in one attribute are merged into one entry, so that a test can state
// the order of the drawing steps without listing every cell.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

// "fg/bg" of an attribute, with a "*" for blink.
inline std::string Colours(uint8_t attribute) {
  std::string text =
      std::to_string(attribute & 0x0F) + "/" + std::to_string((attribute >> 4) & 0x07);
  if (attribute & 0x80) text += "*";
  return text;
}

class ScreenLog : public ScreenSink {
 public:
  // Entries:  "row,column 'text' fg/bg"  characters written
  //           "eol row,column fg/bg"     clear to end of line
  //           "flush row,column"          flush with the cursor there
  //           "cls fg/bg", "scroll fg/bg"
  //           "overlay row 'text' fg/bg bell"  a row shown over the model
  void PutCells(int row, int column, std::span<const Cell> cells) override {
    for (const Cell cell : cells) PutCell(row, column++, cell);
  }
  // One character, merged into the entry before it where it continues it.
  void PutCell(int row, int column, Cell cell) {
    if (!entries.empty() && row == run_row_ && column == run_next_column_ &&
        cell.attribute == run_attribute_) {
      std::string& last = entries.back();
      last.insert(last.rfind('\''), 1, static_cast<char>(cell.character));
      ++run_next_column_;
      return;
    }
    entries.push_back(std::to_string(row) + "," + std::to_string(column) + " '" +
                      std::string(1, static_cast<char>(cell.character)) + "' " +
                      Colours(cell.attribute));
    run_row_ = row;
    run_next_column_ = column + 1;
    run_attribute_ = cell.attribute;
  }
  void ClearScreen(uint8_t attribute) override { Add("cls " + Colours(attribute)); }
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override {
    Add("eol " + std::to_string(row) + "," + std::to_string(column) + " " + Colours(attribute));
  }
  void ScrollUp(uint8_t attribute) override { Add("scroll " + Colours(attribute)); }
  void Flush(int row, int column) override {
    Add("flush " + std::to_string(row) + "," + std::to_string(column));
  }
  // "overlay row 'text' fg/bg [bell]": the text without trailing blanks, the
  // colours of its first cell.
  void PresentOverlay(const Frame& /*frame*/, int row, const FrameRow& cells, bool bell,
                      int /*cursor_row*/, int /*cursor_column*/) override {
    std::string text;
    for (const Cell& cell : cells) text += static_cast<char>(cell.character);
    text.erase(text.find_last_not_of(' ') + 1);
    Add("overlay " + std::to_string(row) + " '" + text + "' " + Colours(cells[0].attribute) +
        (bell ? " bell" : ""));
  }

  // The drawing cut at every flush: frame 0 is what was drawn before the
  // first key was read, frame k what key k drew, the last frame what came
  // after the last read. Every key read flushes first, so with scripted keys
  // the frames line up with the keys.
  std::vector<std::vector<std::string>> Frames() const {
    std::vector<std::vector<std::string>> frames(1);
    for (const std::string& entry : entries) {
      if (entry.rfind("flush", 0) == 0) {
        frames.emplace_back();
      } else {
        frames.back().push_back(entry);
      }
    }
    return frames;
  }

  std::vector<std::string> entries;

 private:
  void Add(std::string entry) {
    entries.push_back(std::move(entry));
    run_row_ = 0;
  }
  int run_row_ = 0;
  int run_next_column_ = 0;
  uint8_t run_attribute_ = 0;
};

// A TestPlatform whose screen is replaced by one that reports to a ScreenLog.
struct LoggedConsole {
  TestPlatform test;
  ScreenLog log;
  Screen screen{&log};
  Platform platform{screen, test.keys, test.files, test.machine, test.signals};
  Console console{platform};

  ScriptedKeyboard& keys() { return test.keys; }
};

}  // namespace tolvar::testing
