// SPDX-License-Identifier: GPL-3.0-or-later
// Take missing in the Calibration Library window of the started program, on the simulated camera:
// the plan typed into its fields, the run with its progress, the grabs refused meanwhile, Abort,
// and the questions of a camera without a shutter answered with a key. The same tests run again
// under a German (decimal-comma) locale.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/CalibrationLibraryWindow.h"
#include "analysis/FocusWindow.h"
#include "base/SettingsStore.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/LibraryPlanSettings.h"
#include "shell/CameraControlFixture.h"

namespace {

namespace fs = std::filesystem;
using C = CMainFrame::Command;

// Drives the Calibration Library window through its own widgets on the simulated camera. SetUp
// points the calibration folder at a new, empty "masters" directory and opens the window from the
// Analysis menu. Each test then types a plan into the named line edits, clicks Take missing or
// Abort, and polls Taking() until the run ends. Results are read from the window's texts, the
// files left in the folder, the recorded messages, and the enabled state of actions and buttons in
// other windows. SimConfig adds cooler and flat lines to the base camera configuration, and
// ExtraConfig lets a subclass append more. TearDown waits for any run before the base fixture
// takes the camera away.
class TakeMissingTest : public CameraControlTest {
  protected:
    // ExtraConfig() is appended last, so a subclass's lines come after the cooler and flat lines.
    std::string SimConfig() const override {
        return CameraControlTest::SimConfig() + "cooler.rate = 1000\nvyrcam0.flat = 20000\n" +
               ExtraConfig();
    }
    // Empty here; ShutterlessTakeMissingTest returns a shutter line from it.
    virtual std::string ExtraConfig() const { return ""; }
    void SetUp() override {
        CameraControlTest::SetUp();
        // Stops if the base SetUp failed fatally, since every step below needs the started
        // program.
        if (HasFatalFailure()) return;
        folder_ = dir_.Path() / "masters";
        fs::create_directories(folder_);
        // Written before the menu item opens the window, so the window starts on this empty
        // folder.
        WriteSettingString("Calibration", "folder", folder_.string());
        ChooseMenuItem("&Analysis", Frame()->Action(C::CalibrationLibrary));
        ASSERT_NE(Window(), nullptr);
        ASSERT_TRUE(Window()->IsOpen());
        // Activated so that the key clicks sent by Type reach its fields.
        Window()->activateWindow();
    }
    void TearDown() override {
        // A run still going would outlive the camera it holds.
        if (Window()) ProcessEventsUntil([this] { return !Window()->Taking(); });
        CameraControlTest::TearDown();
    }

    // Looked up afresh on each call; it is nullptr until the menu item has opened the window.
    CCalibrationLibraryWindow* Window() const {
        return Frame()->findChild<CCalibrationLibraryWindow*>();
    }
    // Finds a line edit by object name; returns nullptr if no child has that name.
    QLineEdit* Field(const char* name) const { return Window()->findChild<QLineEdit*>(name); }
    // Returns the first push button whose text equals the given text exactly, or nullptr if there
    // is none.
    QPushButton* Button(const QString& text) const {
        for (QPushButton* button : Window()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // Selects the field's text as the operator does (Ctrl+A), types over it and presses Enter.
    static void Type(QLineEdit* field, const QString& text) {
        // Focus comes first so the key events below land where an operator's would.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        // Return ends the edit; the callers then expect either the plan in settings or one refusal
        // message.
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Bias, a dark and a flat at binning 1, of a few short frames each, at 0 °C.
    void TypeSmallPlan(const char* count = "4") {
        Type(Field("planDarks"), "0.05");
        Type(Field("planFlat"), "0.02");
        Type(Field("planBinnings"), "1");
        Type(Field("planCount"), count);
        Type(Field("planSetTemp"), "0");
    }
    bool WaitForRunEnd() {
        // Runs events until the window stops taking; returns false if the wait ran out first.
        return ProcessEventsUntil([this] { return !Window()->Taking(); }, 60000);
    }
    // Names of the files in the masters folder; each master taken adds one.
    std::vector<std::string> FolderNames() const { return FileNamesIn(folder_); }

    fs::path folder_;
};

TEST_F(TakeMissingTest, TypedPlanIsStoredAndListsWhatIsMissing) {
    // Before any typing, the stored plan finds only the bias at binning 1 missing in the empty
    // folder.
    EXPECT_EQ(Window()->MissingText(), "Missing: Bias at 1x1");
    Type(Field("planDarks"), "0.5, 30");
    Type(Field("planFlat"), "1.5");
    Type(Field("planBinnings"), "1, 2");
    Type(Field("planCount"), "12");
    Type(Field("planSetTemp"), "-12.5");
    // Every typed value was accepted, because no message was raised.
    EXPECT_TRUE(Recorder().MessageTexts().empty());

    // Read back from settings, so this checks what Return stored and not just the field's text.
    const LibraryPlan plan = ReadLibraryPlan();
    EXPECT_EQ(plan.darkExposures, (std::vector<double>{0.5, 30}));
    EXPECT_EQ(plan.flatExposure, 1.5);
    EXPECT_EQ(plan.binnings, (std::vector<int>{1, 2}));
    EXPECT_EQ(plan.count, 12);
    EXPECT_EQ(plan.setTemp, -12.5);
    // The fields keep the operator's text as typed, list spacing included.
    EXPECT_EQ(Field("planDarks")->text(), "0.5, 30");
    EXPECT_EQ(Field("planSetTemp")->text(), "-12.5");
    // Entries are listed per binning: bias, each dark exposure, then the flat. So 2 binnings × (1
    // + 2 + 1) gives 8 entries.
    EXPECT_EQ(Window()->MissingText(),
              "Missing: Bias at 1x1, Dark 0.5 s at 1x1, Dark 30 s at 1x1, Flat 1.5 s at 1x1, "
              "Bias at 2x2, Dark 0.5 s at 2x2, Dark 30 s at 2x2, Flat 1.5 s at 2x2");
    auto* bias = Window()->findChild<QCheckBox*>("planBias");
    bias->setFocus();
    // Space toggles the focused check box, which drops the bias from the stored plan.
    QTest::keyClick(bias, Qt::Key_Space);
    EXPECT_FALSE(ReadLibraryPlan().bias);
    // Darks and flats are still missing, so the button stays on.
    EXPECT_TRUE(Button("Take missing")->isEnabled());
}

// One refused entry: the case name, the field's object name, the text typed, the expected message
// and the text the field shows afterwards.
struct BadPlanField {
    const char* name;
    const char* field;
    const char* typed;
    const char* message;
    const char* shown;  // the stored value, shown again
};

class BadPlanFieldTest : public TakeMissingTest,
                         public ::testing::WithParamInterface<BadPlanField> {};

TEST_P(BadPlanFieldTest, IsRefusedWithItsMessage) {
    // A dark list is stored first, so the text the dark field falls back to is known: "1, 5".
    Type(Field("planDarks"), "1, 5");
    Type(Field(GetParam().field), GetParam().typed);
    // Exactly one message is expected, and it must be this case's message.
    EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{GetParam().message});
    // The field returns to the stored value. For the fields not typed here that is what the plan
    // already held, for example 20 for planCount.
    EXPECT_EQ(Field(GetParam().field)->text().toStdString(), GetParam().shown);
}

// Each case is named after its name member, so a failure shows which entry was refused wrongly.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPlanFieldTest,
    ::testing::Values(
        // A decimal comma is a separator here, whatever the locale.
        BadPlanField{"DecimalComma", "planDarks", "1,5; 2",
                     "Enter numbers separated by commas, such as 1, 5, 30.", "1, 5"},
        BadPlanField{"NoExposure", "planDarks", "0", "Enter a number between 0.001 and 3600.",
                     "1, 5"},
        BadPlanField{"FlatDecimalComma", "planFlat", "1,5", "Enter a number.", "0"},
        BadPlanField{"HalfBinning", "planBinnings", "1.5", "Enter an integer between 1 and 8.",
                     "1"},
        BadPlanField{"NoBinning", "planBinnings", " ",
                     "Enter numbers separated by commas, such as 1, 5, 30.", "1"},
        BadPlanField{"NoFrames", "planCount", "0", "Enter an integer between 1 and 500.", "20"},
        BadPlanField{"SetPointTooLow", "planSetTemp", "-150", "Enter a number between -100 and 40.",
                     "-10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TakeMissingTest, TakesTheMissingMastersWhileGrabsAreRefused) {
    // A count of 10 means 10 frames each for the bias, the dark and the flat at binning 1.
    TypeSmallPlan("10");
    ASSERT_TRUE(Button("Take missing")->isEnabled());
    QTest::mouseClick(Button("Take missing"), Qt::LeftButton);
    // Taking is already true right after the click, before any events are processed.
    ASSERT_TRUE(Window()->Taking());
    EXPECT_FALSE(Button("Take missing")->isEnabled());
    EXPECT_TRUE(Button("Abort")->isEnabled());

    // Grab Frame is off in the menu, so Ctrl+G does nothing; the panel's Grab button is refused
    // with why.
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(C::GrabFrame)->isEnabled());
    Frame()->activateWindow();
    // The shortcut is sent to the main frame; with the action off, no grab starts and no message
    // appears.
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(Session().GrabRunning());
    EXPECT_TRUE(Recorder().MessageTexts().empty());
    QPushButton* grab = nullptr;
    // The camera panel's Grab button is found by its text, the same way Button searches this
    // window.
    for (QPushButton* button : control_->Panel()->findChildren<QPushButton*>())
        if (button->text() == "Grab") grab = button;
    ASSERT_NE(grab, nullptr);
    QTest::mouseClick(grab, Qt::LeftButton);
    // The refusal message arrives through the event loop, so the test waits for it.
    EXPECT_TRUE(ProcessEventsUntil([this] { return !Recorder().MessageTexts().empty(); }, 2000));
    EXPECT_FALSE(Session().GrabRunning());
    EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{kCameraHeldMessage});

    auto* bar = Window()->findChild<QProgressBar*>();
    ASSERT_TRUE(ProcessEventsUntil([&] { return bar->value() >= 1; }));
    // 30 is 3 masters × 10 frames, so the bar counts frames over the whole run.
    EXPECT_EQ(bar->maximum(), 30);
    EXPECT_TRUE(Window()->TimeLeftText().startsWith("Time left: "))
        << Window()->TimeLeftText().toStdString();
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(Window()->StepText(), "All missing masters were taken.");
    // One row for each of the three masters written.
    EXPECT_EQ(Window()->RowTexts().size(), 3);
    EXPECT_EQ(Window()->MissingText(), "Nothing is missing.");
    EXPECT_FALSE(Button("Take missing")->isEnabled());
    EXPECT_EQ(FolderNames().size(), 3u);
    // Only the Grab button's earlier refusal is recorded; the run itself raised no message.
    EXPECT_EQ(Recorder().MessageTexts().size(), 1u);
    Frame()->UpdateMenus();
    EXPECT_TRUE(Frame()->Action(C::GrabFrame)->isEnabled());
    // An actual grab confirms the camera is free again after the run.
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(ProcessEventsUntil([this] { return Session().GrabRunning(); }, 5000));
    EXPECT_TRUE(WaitForGrabEnd());
}

TEST_F(TakeMissingTest, TakeMissingIsOffWhileAGrabRuns) {
    // The plan leaves masters missing, so Take missing would be on if nothing held the camera.
    TypeSmallPlan();
    auto* exposure = control_->Panel()->findChild<QComboBox*>("exposure");
    ASSERT_NE(exposure, nullptr);
    exposure->lineEdit()->setFocus();
    QTest::keyClick(exposure->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    // A 1.5 exposure keeps the grab running long enough for the button's state to be seen.
    QTest::keyClicks(exposure->lineEdit(), "1.5");
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(ProcessEventsUntil([this] { return Session().GrabRunning(); }, 5000));
    // The button follows the grab through events, not at once, so its state is polled.
    EXPECT_TRUE(ProcessEventsUntil([this] { return !Button("Take missing")->isEnabled(); }, 2000));
    ASSERT_TRUE(WaitForGrabEnd());
    // The same polling after the grab shows the button coming back on.
    EXPECT_TRUE(ProcessEventsUntil([this] { return Button("Take missing")->isEnabled(); }, 2000));
}

// The run and an autofocus would both expose: the Focus window's Autofocus is off meanwhile.
TEST_F(TakeMissingTest, AutofocusIsOffWhileMastersAreTaken) {
    // Opens the Focus window from the View menu; its Autofocus button is then found by text.
    ChooseMenuItem("&View", Frame()->Action(C::FocusWindow));
    auto* focus = Frame()->findChild<CFocusWindow*>();
    ASSERT_NE(focus, nullptr);
    QPushButton* autofocus = nullptr;
    for (QPushButton* button : focus->findChildren<QPushButton*>())
        if (button->text() == "Autofocus") autofocus = button;
    ASSERT_NE(autofocus, nullptr);
    // Autofocus must be on before the run, so its later change can only come from the run. If it
    // never turns on, the tooltip says why.
    ASSERT_TRUE(ProcessEventsUntil([&] { return autofocus->isEnabled(); }, 5000))
        << autofocus->toolTip().toStdString();

    // With 40 frames per master there are 120 frames, far more than the checks below need.
    TypeSmallPlan("40");
    QTest::mouseClick(Button("Take missing"), Qt::LeftButton);
    ASSERT_TRUE(Window()->Taking());
    EXPECT_TRUE(ProcessEventsUntil([&] { return !autofocus->isEnabled(); }, 2000));
    EXPECT_EQ(autofocus->toolTip(), "The Calibration Library is taking masters");
    // Aborted so the test need not wait for all 120 frames.
    QTest::mouseClick(Button("Abort"), Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(ProcessEventsUntil([&] { return autofocus->isEnabled(); }, 2000));
}

TEST_F(TakeMissingTest, AbortLeavesNoHalfMadeMasterAndNoSpool) {
    // 40 frames each means the abort comes around frame 2 of 120, before any master is complete.
    TypeSmallPlan("40");
    QTest::mouseClick(Button("Take missing"), Qt::LeftButton);
    auto* bar = Window()->findChild<QProgressBar*>();
    ASSERT_TRUE(ProcessEventsUntil([&] { return bar->value() >= 2; }));
    QTest::mouseClick(Button("Abort"), Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Window()->StepText(), "Aborted: no half-made master was kept.");
    // The folder is empty: no master and no frame from the run were kept.
    EXPECT_TRUE(FolderNames().empty());
    EXPECT_TRUE(Recorder().MessageTexts().empty());
    // The plan is still unmet, so Take missing is enabled again.
    EXPECT_TRUE(Button("Take missing")->isEnabled());
}

// The same fixture with the simulated camera's shutter turned off, added through ExtraConfig.
class ShutterlessTakeMissingTest : public TakeMissingTest {
  protected:
    std::string ExtraConfig() const override { return "vyrcam0.shutter = off\n"; }
};

TEST_F(ShutterlessTakeMissingTest, AsksToCoverTheTelescopeAndToLightTheFlatSource) {
    TypeSmallPlan();
    // The program's own message boxes, not the recorder, so that the operator answers them. A
    // box waits in its own event loop, so the answer is typed from a timer, as a person would.
    recorder_.reset();
    // Each box's text, and the progress value when it appeared, kept in order.
    std::vector<std::string> questions;
    std::vector<int> framesAtQuestion;
    QTimer operatorAtKeyboard;
    // Every 50 ms the timer looks for a visible modal message box, records it and accepts it with
    // Return.
    QObject::connect(&operatorAtKeyboard, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Most ticks find no box and do nothing.
        if (!box || !box->isVisible()) return;
        questions.push_back(box->text().toStdString());
        // With the default count of 4, the bias and dark frames add up to 8 by the time the flat
        // question comes.
        framesAtQuestion.push_back(Window()->findChild<QProgressBar*>()->value());
        QTest::keyClick(box, Qt::Key_Return);
    });
    operatorAtKeyboard.start(50);
    QTest::mouseClick(Button("Take missing"), Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd());
    // Two questions in this order: cover the telescope, then light the flat source.
    EXPECT_EQ(questions, (std::vector<std::string>{kCoverTelescopeText, kLightFlatSourceText}));
    // Asked before any frame, and again once the bias and dark frames are in.
    EXPECT_EQ(framesAtQuestion, (std::vector<int>{0, 8}));
    EXPECT_EQ(Window()->StepText(), "All missing masters were taken.");
    EXPECT_EQ(FolderNames().size(), 3u);
}

}  // namespace
