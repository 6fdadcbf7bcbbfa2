// A whole platform for one test: the real Screen (no terminal), a scripted
// keyboard, real files through the fault-injecting file system, a fake machine
// and signal flags. Every test builds its own.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "testing/fake_machine.h"
#include "testing/faulty_file_system.h"
#include "testing/scripted_keyboard.h"

namespace tolvar::testing {

struct TestPlatform {
  Screen screen;
  ScriptedKeyboard keys;
  FaultyFileSystem files;
  FakeMachine machine;
  SignalFlags signals;
  Platform platform{screen, keys, files, machine, signals};

  // Row text without trailing blanks.
  std::string Row(int row) const;
  // Foreground 0-15 and background 0-7 of a cell.
  int Foreground(int row, int column) const { return screen.At(row, column).attribute & 0x0F; }
  int Background(int row, int column) const {
    return (screen.At(row, column).attribute >> 4) & 0x07;
  }
  bool Blinking(int row, int column) const {
    return (screen.At(row, column).attribute & 0x80) != 0;
  }
  // The whole screen as 25 lines of text without trailing blanks, for failure messages.
  std::string Dump() const;
};

}  // namespace tolvar::testing
