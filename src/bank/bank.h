// The time bank's state for one run: the settings, the caller's account and
// its record number, the main menu and the sysop flag. Owned by this subsystem,
// passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/menu_table.h"
#include "platform/counted_string.h"

namespace tolvar {

inline constexpr size_t kAccountRecordSize = 52;

struct AccountRecord {
  CountedString<25> Name;
  uint16_t Balance = 0;
  int32_t Transactions = 0;
  int32_t TimeIn = 0;
  int32_t TimeOut = 0;
  std::array<uint8_t, 12> Reserved{};
};

inline constexpr int kColourSlotCount = 11;

// Slot numbers 1..11 of BankSettings::Colours.
enum ColourSlot : int {
  NormalText = 1,
  InverseText = 2,
  InverseBackground = 3,
  CommandColour = 4,
  SubboardHighlight = 5,
  HeadingColour = 6,
  InputChat = 7,
  SpecialMessages = 8,
  ErrorMessages = 9,
  AlternateColour = 10,
  PromptColour = 11,
};

inline constexpr size_t kBankSettingsSize = 17;

struct BankSettings {
  uint16_t MaxTime = 0;   // the largest balance an account may hold
  uint16_t MaxOut = 0;    // the most minutes one withdrawal may take out
  uint16_t MaxTotal = 0;  // the most time left today a withdrawal may leave
  std::array<uint8_t, kColourSlotCount> Colours{};  // slot 1 at [0]

  uint8_t Colour(ColourSlot slot) const { return Colours[slot - 1]; }
};

// File names, in the door's working directory.
inline constexpr const char* kAccountFileName = "TOLVAR.DAT";
inline constexpr const char* kSettingsFileName = "TOLVACON.FIG";
inline constexpr const char* kLogFileName = "TOLVAR.LOG";

struct Bank {
  // Where TOLVAR.DAT and TOLVACON.FIG live: "" for the current directory
  // (production), a temporary directory in tests; ends in "/" when not empty.
  std::string directory;

  BankSettings settings;
  bool settings_loaded = false;  // false until LoadSettings ran (all colours 0)
  AccountRecord account;         // the caller's, authoritative during the call
  int32_t AccountIndex = 0;      // its record number (from 0) in TOLVAR.DAT
  MenuTable MainMenu;
  bool IsSysop = false;

  // Where the sysop is told of a log line that could not be written (nothing
  // when standard error is the caller's line), and whether this call has
  // told it already: once per call is enough to send the sysop looking. (A
  // note of what was said, not bank state: the log's writers take the bank
  // as it is.)
  std::function<void(std::string_view)> tell_sysop;
  mutable bool log_failure_told = false;

  std::string AccountFilePath() const { return directory + kAccountFileName; }
  std::string SettingsFilePath() const { return directory + kSettingsFileName; }
  std::string LogFilePath() const { return directory + kLogFileName; }
};

}  // namespace tolvar
