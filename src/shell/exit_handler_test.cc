#include "shell/exit_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::TestPlatform;

constexpr uint8_t kLower = 0xDC;
constexpr uint8_t kUpper = 0xDF;

uint8_t Attribute(int foreground, int background) {
  return static_cast<uint8_t>((background << 4) | foreground);
}

class ExitHandlerTest : public ::testing::Test {
 protected:
  void LoadColours(uint8_t alternate, uint8_t inverse_text, uint8_t inverse_background) {
    door.bank.settings_loaded = true;
    door.bank.settings.Colours.fill(0);
    door.bank.settings.Colours[AlternateColour - 1] = alternate;
    door.bank.settings.Colours[InverseText - 1] = inverse_text;
    door.bank.settings.Colours[InverseBackground - 1] = inverse_background;
  }

  // The row where the box's top rule starts in column 1, or 0.
  int BoxTopRow() const {
    const std::string rule = std::string(33, static_cast<char>(kLower)) + " Credits ";
    for (int row = 1; row <= Screen::kRows; ++row) {
      if (tp.screen.RowText(row).starts_with(rule)) return row;
    }
    return 0;
  }

  TestPlatform tp;
  Door door{tp.platform};
};

TEST_F(ExitHandlerTest, BoxLinesAreExactCellsAndColours) {
  LoadColours(13, 14, 4);
  tp.screen.GotoXY(1, 5);
  DrawClosingBox(door);

  const std::string top = std::string(33, static_cast<char>(kLower)) + " Credits " +
                          std::string(33, static_cast<char>(kLower));
  const std::string bottom(75, static_cast<char>(kUpper));
  // The name centred in 61 columns (13 blanks either side), then the version;
  // the notice centred in all 75 (2 blanks either side).
  const std::string title =
      "             Tolvar -- time bank for BBS callers             "
      "Version 1.5\xE1  ";
  const std::string notice =
      "  Updates: ask your sysop, or look in the Tolvar area of its file library  ";
  struct Line {
    int row;
    std::string text;
    uint8_t attribute;
  };
  const Line lines[] = {
      {5, top, Attribute(13, 0)},
      {6, title, Attribute(14, 4)},
      {7, notice, Attribute(14, 4)},
      {8, bottom, Attribute(13, 0)},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE("row " + std::to_string(line.row));
    ASSERT_EQ(line.text.size(), 75u);
    for (int column = 1; column <= 75; ++column) {
      const Cell cell = tp.screen.At(line.row, column);
      ASSERT_EQ(cell.character, static_cast<uint8_t>(line.text[column - 1])) << "column " << column;
      ASSERT_EQ(cell.attribute, line.attribute) << "column " << column;
    }
    // Nothing beyond the 75 columns: the rest of the row is as it was.
    EXPECT_EQ(tp.screen.At(line.row, 76), Cell{}) << "column 76";
  }
  EXPECT_EQ(tp.screen.WhereY(), 9);
  EXPECT_EQ(tp.screen.WhereX(), 1);
}

TEST_F(ExitHandlerTest, TitleLineEndsInTheVersionAfterSixtyOneColumns) {
  const std::string title = ClosingBoxTitleLine();
  ASSERT_EQ(title.size(), 75u);
  EXPECT_EQ(title.substr(61), std::string("Version 1.5") + static_cast<char>(0xE1) + "  ");
  // The name sits inside the 61 columns, not run into the version.
  EXPECT_EQ(title[60], ' ');
  EXPECT_NE(title.substr(0, 61).find_first_not_of(' '), std::string::npos);
  EXPECT_NE(ClosingBoxNoticeLine().find_first_not_of(' '), std::string::npos);
}

TEST_F(ExitHandlerTest, ColoursBeforeTheSettingsAreReadAreReadable) {
  // Every slot is 0 before the settings file is read: the box must not be
  // black on black then.
  tp.screen.GotoXY(1, 3);
  DrawClosingBox(door);
  for (int row : {3, 4, 5, 6}) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_NE(tp.Foreground(row, 1), tp.Background(row, 1));
  }
  EXPECT_EQ(tp.Background(3, 1), 0);
  EXPECT_EQ(tp.Background(6, 1), 0);
  // Once loaded, the settings' colours are used as they are, even black ones.
  LoadColours(0, 0, 0);
  tp.screen.GotoXY(1, 10);
  DrawClosingBox(door);
  EXPECT_EQ(tp.screen.At(10, 1).attribute, Attribute(0, 0));
  EXPECT_EQ(tp.screen.At(11, 1).attribute, Attribute(0, 0));
}

struct ReportCase {
  int exit_code;
  bool fault;
  std::string report;  // row 1; empty = no report line
};

class ExitHandlerReportTest : public ExitHandlerTest,
                              public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ExitHandlerReportTest, ReportLineThenBoxFromColumnOne) {
  const ReportCase& c = GetParam();
  LoadColours(10, 15, 1);
  door.ending.exit_code = c.exit_code;
  door.ending.kind = c.fault ? EndingKind::kFault : EndingKind::kStop;
  ExitHandler(door);

  if (c.report.empty()) {
    EXPECT_EQ(BoxTopRow(), 1) << tp.Dump();
    return;
  }
  std::string row = c.report;
  row.resize(Screen::kColumns, ' ');
  EXPECT_EQ(tp.screen.RowText(1), row) << tp.Dump();
  EXPECT_EQ(BoxTopRow(), 2) << tp.Dump();
  const size_t prefix = std::string("ERROR [").size() + std::to_string(c.exit_code).size() + 3;
  for (size_t column = 1; column <= c.report.size(); ++column) {
    EXPECT_EQ(tp.Foreground(1, static_cast<int>(column)), column <= prefix ? 12 : 3)
        << "column " << column;
  }
}

// Listed as the ending they stand for, not as a dump of the case's bytes.
std::string EndingName(const ReportCase& c) {
  return (c.fault ? "Fault" : "Exit") + std::to_string(c.exit_code);
}
void PrintTo(const ReportCase& c, std::ostream* os) { *os << EndingName(c); }
INSTANTIATE_TEST_SUITE_P(
    Endings, ExitHandlerReportTest,
    ::testing::Values(ReportCase{0, false, ""}, ReportCase{1, false, "ERROR [1]: "},
                      ReportCase{2, false, "ERROR [2]: "}, ReportCase{255, false, "ERROR [255]: "},
                      ReportCase{100, false,
                                 "ERROR [100]: path to CONFIG.SL2 must be passed on command line"},
                      // A fault is reported by the runtime after the box instead.
                      ReportCase{2, true, ""}, ReportCase{101, true, ""}),
    [](const auto& info) { return EndingName(info.param); });

struct ClearCase {
  int cursor_row;
  int exit_code;
  bool cleared;
  int box_row;
};

class ExitHandlerClearTest : public ExitHandlerTest,
                             public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ExitHandlerClearTest, ClearsTheScreenOnlyWhenTheBoxWouldStartBelowRow21) {
  const ClearCase& c = GetParam();
  tp.screen.GotoXY(1, 1);
  tp.screen.Write("what the caller saw");
  tp.screen.GotoXY(1, c.cursor_row);
  door.ending.exit_code = c.exit_code;
  ExitHandler(door);

  EXPECT_EQ(tp.Row(1).starts_with("what the caller saw"), !c.cleared) << tp.Dump();
  EXPECT_EQ(BoxTopRow(), c.box_row) << tp.Dump();
}

std::string RowName(const ClearCase& c) {
  return "Row" + std::to_string(c.cursor_row) + "Exit" + std::to_string(c.exit_code);
}
void PrintTo(const ClearCase& c, std::ostream* os) { *os << RowName(c); }
INSTANTIATE_TEST_SUITE_P(Rows, ExitHandlerClearTest,
                         ::testing::Values(ClearCase{21, 0, false, 21}, ClearCase{22, 0, true, 1},
                                           ClearCase{25, 0, true, 1},
                                           // The report line moves the cursor on one row first.
                                           ClearCase{20, 1, false, 21}, ClearCase{21, 1, true, 1}),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
}  // namespace tolvar
