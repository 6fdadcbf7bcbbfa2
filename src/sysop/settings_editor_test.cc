#include "sysop/settings_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/termination.h"
#include "testing/sysop_world.h"

namespace tolvar {
namespace {

constexpr uint8_t kRight = 77;

// TOLVACON.FIG as its 17 bytes, written here at their offsets independently
// of the bank's own encoder.
std::vector<uint8_t> SettingsBytes(uint16_t max_time, uint16_t max_out, uint16_t max_total,
                                   const std::array<uint8_t, kColourSlotCount>& colours) {
  std::vector<uint8_t> bytes(kBankSettingsSize);
  const uint16_t limits[3] = {max_time, max_out, max_total};
  for (size_t i = 0; i < 3; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(limits[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(limits[i] >> 8);
  }
  for (size_t k = 0; k < colours.size(); ++k) bytes[6 + k] = colours[k];
  return bytes;
}

class SettingsEditorTest : public testing::SysopScreenTest {
 protected:
  SettingsEditorTest() {
    original_file = SettingsBytes(120, 60, 240, testing::kRoleColours);
    testing::WriteFileBytes(bank.SettingsFilePath(), original_file);
  }
  std::vector<uint8_t> SettingsFile() const {
    return testing::ReadFileBytes(bank.SettingsFilePath());
  }

  std::vector<uint8_t> original_file;
};

TEST_F(SettingsEditorTest, ScreenLayoutAndColours) {
  keys().Type("e\r");
  EditSettings(console, host, bank);
  EXPECT_EQ(keys().remaining(), 0u);

  EXPECT_EQ(Row(1), " Vesperhold Configuration:");
  EXPECT_EQ(tp.Foreground(1, 2), Colour(HeadingColour));
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "   MaxTime: 120");
  EXPECT_EQ(Row(4), "    MaxOut: 60");
  EXPECT_EQ(Row(5), "  MaxTotal: 240");
  struct ValueColour {
    int row;
    ColourSlot slot;
  };
  // MaxTotal alone is drawn in AlternateColour.
  for (const ValueColour v : {ValueColour{3, SpecialMessages}, ValueColour{4, SpecialMessages},
                              ValueColour{5, AlternateColour}}) {
    SCOPED_TRACE(v.row);
    EXPECT_EQ(tp.Foreground(v.row, 4), Colour(NormalText));
    EXPECT_EQ(tp.Foreground(v.row, 13), Colour(v.slot));
  }
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "Command: Exit");
  EXPECT_EQ(tp.Foreground(7, 1), Colour(NormalText));
  EXPECT_EQ(tp.Foreground(7, 10), Colour(PromptColour));
  EXPECT_EQ(Row(8), "Exit without saving");
  EXPECT_EQ(SettingsFile(), original_file);
}

// Each limit is edited in its own row's field (1 to 1440, Esc 0) and saved.
TEST_F(SettingsEditorTest, LimitEditsAreSavedOnYes) {
  struct Case {
    std::string keys;
    uint16_t max_time, max_out, max_total;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"m\r1440\r", 1440, 60, 240, false},
      {"m\r0\r\r", 120, 60, 240, true},       // 0 refused, then the old value kept
      {"o\r1441\r45\r", 120, 45, 240, true},  // too large, then 45
      {"t\r\x1b", 120, 60, 0, false},         // Esc stores 0
      {"t\r1\ro\r2\rm\r3\r", 3, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    testing::WriteFileBytes(bank.SettingsFilePath(), original_file);
    bank.settings.MaxTime = 120;
    bank.settings.MaxOut = 60;
    bank.settings.MaxTotal = 240;
    testing::ScreenSession session;
    session.tp.keys.Type(c.keys).Type("s\r").Type("y");
    EditSettings(session.console, session.host, bank);
    EXPECT_EQ(session.tp.keys.remaining(), 0u);

    EXPECT_EQ(bank.settings.MaxTime, c.max_time);
    EXPECT_EQ(bank.settings.MaxOut, c.max_out);
    EXPECT_EQ(bank.settings.MaxTotal, c.max_total);
    EXPECT_EQ(SettingsFile(),
              SettingsBytes(c.max_time, c.max_out, c.max_total, testing::kRoleColours));
    EXPECT_EQ(session.tp.machine.total_delay_ms() > 0, c.refused);
    // The question stands where the bar left the cursor, over its description.
    EXPECT_EQ(session.tp.Row(8), "Save these settings? Yes");
    EXPECT_EQ(session.tp.Foreground(8, 1), Colour(PromptColour));
  }
}

// Save answered No, and Exit, leave the live settings and the file as they
// were, whatever was changed before.
TEST_F(SettingsEditorTest, SaveNoAndExitDropChanges) {
  for (const std::string leave : {"s\rn", "s\r\x1b\r", "e\r"}) {
    SCOPED_TRACE(leave);
    testing::ScreenSession session;
    // MaxOut to 45, then slot 1 (NormalText) to Blue in the colour setup.
    session.tp.keys.Type("o\r45\r").Type("c\r1\r").Extended(kRight).Enter().Type("0\r").Type(leave);
    EditSettings(session.console, session.host, bank);
    EXPECT_EQ(session.tp.keys.remaining(), 0u);

    EXPECT_EQ(bank.settings.MaxOut, 60);
    EXPECT_EQ(bank.settings.Colours, testing::kRoleColours);
    EXPECT_EQ(SettingsFile(), original_file);
  }
}

// After an edit the screen is drawn again with the new value and MaxTime
// highlighted; after the colour setup it is still in the live colours.
TEST_F(SettingsEditorTest, RedrawsWithWorkingValuesInLiveColours) {
  // Slot 6 (HeadingColour) to Green, slot 8 (SpecialMessages) to Blue.
  keys().Type("o\r45\r").Type("c\r6\r").Extended(kRight).Extended(kRight).Enter();
  keys().Type("8\r").Extended(kRight).Enter().Type("0\r");
  keys().HangUpWhenExhausted();
  EXPECT_THROW(EditSettings(console, host, bank), CallerHangUp);

  EXPECT_EQ(Row(4), "    MaxOut: 45");
  EXPECT_EQ(tp.Foreground(1, 2), Colour(HeadingColour));
  EXPECT_EQ(tp.Foreground(4, 13), Colour(SpecialMessages));
  EXPECT_EQ(Row(7), "Command:  MaxTime  MaxOut  MaxTotal  Colors  Save  Exit");
  EXPECT_EQ(tp.Background(7, 10), Colour(InverseBackground));
  EXPECT_EQ(tp.Background(7, 18), Colour(InverseBackground));
  EXPECT_EQ(tp.Background(7, 19), 0);
  EXPECT_EQ(Row(8), "Edit maximum storable time");
  EXPECT_EQ(bank.settings.Colours, testing::kRoleColours);
  EXPECT_EQ(bank.settings.MaxOut, 60);
}

TEST_F(SettingsEditorTest, SavedColoursBecomeLive) {
  keys().Type("c\r6\r").Extended(kRight).Extended(kRight).Enter().Type("0\r").Type("s\ry");
  EditSettings(console, host, bank);
  EXPECT_EQ(keys().remaining(), 0u);

  std::array<uint8_t, kColourSlotCount> expected = testing::kRoleColours;
  expected[HeadingColour - 1] = 2;
  EXPECT_EQ(bank.settings.Colours, expected);
  EXPECT_EQ(SettingsFile(), SettingsBytes(120, 60, 240, expected));
}

TEST_F(SettingsEditorTest, FailedSaveIsRuntimeFault) {
  tp.files.Fail(testing::FileOperation::kWrite, ".new", {kDosWriteFault});
  keys().Type("m\r99\r").Type("s\ry");
  try {
    EditSettings(console, host, bank);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, kDosWriteFault);
    EXPECT_EQ(fault.file, bank.SettingsFilePath());
  }
  // The live settings were replaced before the file was written.
  EXPECT_EQ(bank.settings.MaxTime, 99);
}

}  // namespace
}  // namespace tolvar
