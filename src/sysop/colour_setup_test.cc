#include "sysop/colour_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/termination.h"
#include "testing/sysop_world.h"

namespace tolvar {
namespace {

constexpr uint8_t kRight = 77;
constexpr uint8_t kLeft = 75;

using Colours = std::array<uint8_t, kColourSlotCount>;

class ColourSetupTest : public testing::SysopScreenTest {};

TEST_F(ColourSetupTest, ListsEverySlotWithItsColourName) {
  // 16 has an empty entry of the name table; 200 lies beyond the table.
  Colours colours = {0, 15, 1, 4, 8, 14, 10, 12, 13, 16, 200};
  keys().Enter();
  ColourSetup(console, bank, colours);
  EXPECT_EQ(keys().remaining(), 0u);

  EXPECT_EQ(Row(1), std::string(9, ' ') + std::string(60, '\xDC'));
  EXPECT_EQ(Row(2), std::string(25, ' ') + "-=- Tolvar Color Setup -=-");
  EXPECT_EQ(tp.Foreground(1, 10), Colour(AlternateColour));
  EXPECT_EQ(tp.Foreground(2, 26), Colour(InverseText));
  EXPECT_EQ(tp.Background(2, 10), Colour(InverseBackground));
  EXPECT_EQ(Row(4), "");

  const std::vector<std::string> lines = {
      " 1. Normal Text Color ............ Black",
      " 2. Inverse Text Color ........... White",
      " 3. Inverse Background Color ..... Blue",
      " 4. Command Color ................ Red",
      " 5. Subboard Highlight Color ..... Dk Gray",
      " 6. Heading Color ................ Yellow",
      " 7. Input/Chat Mode Color ........ Lt Green",
      " 8. Special Messages Color ....... Lt Red",
      " 9. Error Messages Color ......... Lt Magenta",
      "10. Alternate Color ..............",
      "11. Prompt Color .................",
  };
  for (int k = 1; k <= kColourSlotCount; ++k) {
    SCOPED_TRACE(k);
    const int row = k + 4;
    EXPECT_EQ(Row(row), lines[k - 1]);
    EXPECT_EQ(tp.Foreground(row, 1), 5);
    EXPECT_EQ(tp.Foreground(row, 5), 3);
    EXPECT_EQ(tp.Background(row, 5), 0);
    if (k <= 9) {
      EXPECT_EQ(tp.Foreground(row, 36), 15);
    }
  }
  EXPECT_EQ(Row(16), "");
  // The question's field finished with the 0 right-aligned in its two columns.
  EXPECT_EQ(Row(17), "Change Which Color [0 Exits]:  0");
  EXPECT_EQ(tp.Foreground(17, 1), 3);
  EXPECT_EQ(tp.Foreground(17, 32), 14);
}

// 0 (or Esc) leaves; 12 to 16 only redraw; above 16 the field refuses.
TEST_F(ColourSetupTest, AnswersThatChangeNothing) {
  struct Case {
    std::string keys;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"\r", false}, {"\x1b", false}, {"12\r0\r", false}, {"16\r\r", false}, {"17\r\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    testing::ScreenSession session;
    Colours colours = testing::kRoleColours;
    session.tp.keys.Type(c.keys);
    ColourSetup(session.console, bank, colours);
    EXPECT_EQ(session.tp.keys.remaining(), 0u);
    EXPECT_EQ(colours, testing::kRoleColours);
    EXPECT_EQ(session.tp.machine.total_delay_ms() > 0, c.refused);
  }
}

// The option bar opens on Black whatever the slot holds; the colour picked is
// stored as its palette number and the redrawn list names it.
TEST_F(ColourSetupTest, PickingAColourSetsTheSlot) {
  struct Case {
    int slot;
    int rights;  // Right presses from Black
    int lefts;
    uint8_t stored;
    std::string name;
  };
  const std::vector<Case> cases = {
      {4, 4, 0, 4, "Red"},      {6, 0, 0, 0, "Black"},   {1, 0, 1, 15, "White"},
      {11, 15, 0, 15, "White"}, {10, 16, 0, 0, "Black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    testing::ScreenSession session;
    Colours colours = testing::kRoleColours;
    session.tp.keys.Type(std::to_string(c.slot) + "\r");
    for (int i = 0; i < c.rights; ++i) session.tp.keys.Extended(kRight);
    for (int i = 0; i < c.lefts; ++i) session.tp.keys.Extended(kLeft);
    session.tp.keys.Enter();
    session.tp.keys.HangUpWhenExhausted();
    EXPECT_THROW(ColourSetup(session.console, bank, colours), CallerHangUp);

    Colours expected = testing::kRoleColours;
    expected[c.slot - 1] = c.stored;
    EXPECT_EQ(colours, expected);
    EXPECT_EQ(session.tp.Row(c.slot + 4).substr(35), c.name);
    // The banner of the redrawn screen keeps the live colours.
    EXPECT_EQ(session.tp.Foreground(1, 10), Colour(AlternateColour));
    // Waiting in the next question, whose field shows its default.
    EXPECT_EQ(session.tp.Row(17), "Change Which Color [0 Exits]: 0");
  }
}

TEST_F(ColourSetupTest, OptionBarOpensOnBlackOverTheSlotsName) {
  Colours colours = testing::kRoleColours;  // slot 6 holds 14, Yellow
  keys().Type("6\r");
  keys().HangUpWhenExhausted();
  EXPECT_THROW(ColourSetup(console, bank, colours), CallerHangUp);

  // " Black " in white on blue from column 36, over the old name.
  EXPECT_EQ(Row(10), " 6. Heading Color ................  Black");
  EXPECT_EQ(tp.Foreground(10, 37), 15);
  EXPECT_EQ(tp.Background(10, 36), 1);
  EXPECT_EQ(tp.Background(10, 42), 1);
  EXPECT_EQ(colours, testing::kRoleColours);
}

}  // namespace
}  // namespace tolvar
