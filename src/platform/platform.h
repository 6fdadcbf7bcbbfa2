// Everything the program asks of the machine, built once in main() (or in a
// test) and passed down by reference. No part of the program reaches the
// operating system any other way.
#pragma once

#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace tolvar {

struct Platform {
  Screen& screen;
  Keyboard& keyboard;
  FileSystem& files;
  Machine& machine;
  SignalFlags& signals;
};

}  // namespace tolvar
