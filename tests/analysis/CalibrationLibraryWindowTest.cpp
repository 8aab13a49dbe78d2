// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration Library window inside the started program: opened from the Analysis menu, the
// folder chosen with its button, masters filed or copied in by hand listed after a Rescan, the
// tolerance typed into its box, and its place kept.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "analysis/CalibrationLibraryWindow.h"
#include "base/SettingsStore.h"
#include "calibration/CalibrationLibrary.h"
#include "common/MasterFixtures.h"
#include "common/ShellFixture.h"

namespace {

namespace fs = std::filesystem;
using C = CMainFrame::Command;

// Fixture: a started shell with an empty masters folder in the test directory; the window is
// looked up by type among the main frame's children.
class CalibrationLibraryWindowTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        folder_ = dir_.Path() / "masters";
        fs::create_directories(folder_);
    }
    // Null until the window has been created by the first Open.
    CCalibrationLibraryWindow* Window() const {
        return Frame()->findChild<CCalibrationLibraryWindow*>();
    }
    // Opens the window from the Analysis menu; stops the test if it is absent or not open.
    void Open() {
        ChooseMenuItem("&Analysis", Frame()->Action(C::CalibrationLibrary));
        ASSERT_NE(Window(), nullptr);
        ASSERT_TRUE(Window()->IsOpen());
    }
    // Returns the first push button whose label matches exactly, or null when none does.
    QPushButton* Button(const QString& text) const {
        for (QPushButton* button : Window()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    QLineEdit* Tolerance() const { return Window()->findChild<QLineEdit*>("tolerance"); }
    // Files a master through CalibrationLibrary::Store into folder_, as the program files one; a
    // failed store stops the test with the library's error text.
    void File(Master master) {
        std::string error;
        CalibrationLibrary library(folder_.string());
        ASSERT_TRUE(library.Store(master, error)) << error;
    }
    QString Folder() const { return QString::fromStdString(folder_.string()); }

    fs::path folder_;
};

TEST_F(CalibrationLibraryWindowTest, ListsTheFoldersMastersAndWhatRescanFinds) {
    File(MakeMaster(MasterKind::Flat, 2, -10, 64, 48, 1));
    File(MakeMaster(MasterKind::Dark, 300, -10, 64, 48, 900));
    File(MakeMaster(MasterKind::Dark, 60, -10, 32, 24, 300, 8, 4, 2));
    File(MakeMaster(MasterKind::Bias, 0, -15.5, 64, 48, 200));
    // An ordinary frame beside them is no master.
    WriteFits("light.fits", *MakePlane(8, 8, [](int, int) { return 100; }));
    // A plain image sits in the folder with the masters; only four rows are expected, so it must
    // not be listed.
    fs::copy_file(dir_.File("light.fits"), folder_ / "light.fits");

    Open();
    // Before a folder is chosen the list is empty and the summary asks for one.
    EXPECT_TRUE(Window()->RowTexts().isEmpty());
    EXPECT_EQ(Window()->SummaryText(), "Choose the folder that holds the masters.");
    // The queued answer is what the folder dialog returns; exactly one Folder request is expected
    // and the chosen path is stored in the settings.
    dialogs_.answers.push_back(Folder());
    QTest::mouseClick(Button("Folder..."), Qt::LeftButton);
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    EXPECT_EQ(dialogs_.requests[0].kind, FileDialogRequest::Kind::Folder);
    EXPECT_EQ(ReadSettingString("Calibration", "folder", ""), folder_.string());

    const QStringList rows = Window()->RowTexts();
    ASSERT_EQ(rows.size(), 4);
    // Each row is its fields joined by '|', ending with the file name.
    EXPECT_TRUE(rows[0].startsWith("Bias|0 s|-15.5|-15.5|1x1|64x48 at 0,0|KX-1024|20|"));
    EXPECT_TRUE(rows[1].startsWith("Dark|300 s|-10.0|-10.0|1x1|64x48 at 0,0|KX-1024|20|"));
    EXPECT_TRUE(rows[2].startsWith("Dark|60 s|-10.0|-10.0|2x2|32x24 at 8,4|KX-1024|20|"));
    EXPECT_TRUE(rows[3].startsWith("Flat|2 s|"));
    for (const QString& row : rows) EXPECT_TRUE(row.endsWith(".fit")) << row.toStdString();
    EXPECT_EQ(Window()->SummaryText(), "4 masters in " + Folder() + ".");

    // A master copied in by hand (under a name of the operator's) counts after a Rescan.
    fs::path other = dir_.Path() / "other";
    fs::create_directories(other);
    Master copied = MakeMaster(MasterKind::Bias, 0, -10, 64, 48, 210);
    std::string error;
    ASSERT_TRUE(CalibrationLibrary(other.string()).Store(copied, error)) << error;
    // A master stored elsewhere is copied in under a name of its own; the window sees it only
    // after Rescan.
    fs::copy_file(copied.info.path, folder_ / "my bias.fits");
    QTest::mouseClick(Button("Rescan"), Qt::LeftButton);
    ASSERT_EQ(Window()->RowTexts().size(), 5);
    EXPECT_TRUE(Window()->RowTexts()[1].endsWith("|my bias.fits"));

    // The folder dialog cancelled: the folder stays.
    QTest::mouseClick(Button("Folder..."), Qt::LeftButton);
    EXPECT_EQ(ReadSettingString("Calibration", "folder", ""), folder_.string());
    EXPECT_EQ(Window()->RowTexts().size(), 5);
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// One typed tolerance case: the text typed, the message expected, and the value stored and shown
// afterwards.
struct TypedTolerance {
    const char* typed;
    const char* message;  // empty: taken
    // Rejected entries keep the 1.5 stored before typing.
    double stored;
    const char* shown;
};

class ToleranceTest : public CalibrationLibraryWindowTest,
                      public ::testing::WithParamInterface<TypedTolerance> {};

// Starts from a stored 1.5, then selects the box's text, types over it and presses Return.
TEST_P(ToleranceTest, TypedToleranceIsCheckedAndStored) {
    WriteSettingString("Calibration", "tolerance", "1.5");
    Open();
    EXPECT_EQ(Tolerance()->text().toStdString(), "1.5");
    QTest::keyClick(Tolerance(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Tolerance(), GetParam().typed);
    QTest::keyClick(Tolerance(), Qt::Key_Return);
    const std::string message = GetParam().message;
    // A rejected entry raises exactly one message with the expected text; an accepted one raises
    // none.
    EXPECT_EQ(Recorder().MessageTexts(),
              message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
    // The -1 default makes a missing setting fail the check instead of passing by accident.
    EXPECT_EQ(ReadSettingDouble("Calibration", "tolerance", "-1"), GetParam().stored);
    EXPECT_EQ(Tolerance()->text().toStdString(), GetParam().shown) << GetParam().typed;
}

// Surrounding spaces are accepted, a decimal comma is refused, and values outside 0..20 are
// refused with the range named.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToleranceTest,
    ::testing::Values(TypedTolerance{"2.5", "", 2.5, "2.5"}, TypedTolerance{" 0 ", "", 0, "0"},
                      TypedTolerance{"2,5", "Enter a number.", 1.5, "1.5"},
                      TypedTolerance{"25", "Enter a number between 0 and 20.", 1.5, "1.5"},
                      TypedTolerance{"-1", "Enter a number between 0 and 20.", 1.5, "1.5"}));

TEST_F(CalibrationLibraryWindowTest, KeepsItsPlaceAndFollowsTheMenu) {
    Open();
    Window()->setGeometry(140, 120, 500, 300);  // inside the small test screen
    // The geometry is read back after setting it, so the comparison uses what the window actually
    // took.
    const QRect placed = Window()->geometry();
    Frame()->UpdateMenus();
    EXPECT_TRUE(Frame()->Action(C::CalibrationLibrary)->isChecked());
    // Choosing the item again closes the window, and the menu check follows after UpdateMenus.
    ChooseMenuItem("&Analysis", Frame()->Action(C::CalibrationLibrary));
    EXPECT_FALSE(Window()->IsOpen());
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(C::CalibrationLibrary)->isChecked());
    // The window is moved while closed; reopening must put it back where it was when it closed.
    Window()->setGeometry(200, 200, 400, 200);
    ChooseMenuItem("&Analysis", Frame()->Action(C::CalibrationLibrary));
    EXPECT_EQ(Window()->geometry(), placed);
}

}  // namespace
