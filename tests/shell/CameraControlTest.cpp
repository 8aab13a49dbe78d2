// SPDX-License-Identifier: GPL-3.0-or-later
// The camera side plugged into the real main window, with the simulated camera: grabs land in
// the "Grab Window", sequences on disk, and the window closes while a grab runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CameraControlFixture.h"
#include "analysis/AnalysisWindows.h"
#include "base/SettingsStore.h"
#include "common/ShellFixture.h"
#include "image/ImagePlane.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "shell/CameraControl.h"

namespace {

// The test triggers Grab Frame through the main window's action and checks state both while the
// grab runs and after it ends. UpdateMenus is called before each isEnabled check so that the
// action shows the current grab state. After WaitForGrabEnd the test keeps processing events until
// the grab status pane reads "Ready.", and only then compares the final state.
TEST_F(CameraControlTest, GrabFrameFillsTheGrabWindow) {
    Frame()->Action(CMainFrame::Command::GrabFrame)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled());
    EXPECT_TRUE(GrabDocument()->GrabInProgress);
    ASSERT_TRUE(WaitForGrabEnd());
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabStatus() == "Ready."; }));

    Frame()->UpdateMenus();
    EXPECT_TRUE(Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled());
    EXPECT_FALSE(GrabDocument()->GrabInProgress);
    // The exact sizes 64 by 48 and the X origin of 24 are what the fixture's simulated camera
    // delivers. A change to the simulator configuration in the fixture changes these numbers.
    EXPECT_EQ(GrabDocument()->Plane->Width, 64);
    EXPECT_EQ(GrabDocument()->Plane->Height, 48);
    EXPECT_EQ(GrabDocument()->Plane->OriginX, 24);
    EXPECT_TRUE(GrabDocument()->HasPixels());
    EXPECT_EQ(Frame()->windowTitle(), "Lumenta - Grab Window");
    // An empty message list means no message was raised anywhere during the grab, including the
    // end-of-grab handling.
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// Records what the main window hands to the analysis windows.
class AnnouncedImages : public IAnalysisWindows {
  public:
    // Each call is stored as a (document, newFrame) pair in call order, so the test can count
    // frame announcements separately from plain image announcements. The toggles do nothing, and
    // both windows report themselves as hidden.
    void SetImage(CLumentaDoc* document, bool newFrame) override {
        announced.emplace_back(document, newFrame);
    }
    void ToggleStatistics() override {}
    void ToggleHistogram() override {}
    bool StatisticsShown() const override { return false; }
    bool HistogramShown() const override { return false; }
    std::vector<std::pair<CLumentaDoc*, bool>> announced;
};

// Installing the recorder can already announce the current image, so the list is cleared before
// the sequence starts. Otherwise that announcement would be counted among the frames.
TEST_F(CameraControlTest, EachFrameOfASequenceReachesTheAnalysisWindowsOnce) {
    auto owned = std::make_unique<AnnouncedImages>();
    AnnouncedImages* windows = owned.get();
    Frame()->SetAnalysisWindows(std::move(owned));
    windows->announced.clear();
    // These are the same settings the on-disk test uses, and there they produce exactly three
    // files. So three frames are expected here.
    sequence_ = SequenceSettings{dir_.Path().string(), "run", false, false, true, true, 0, 3};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabStatus() == "Ready."; }));
    int frames = 0;
    // Every announcement must name the Grab Window. Three entries in all, with newFrame true three
    // times, means each frame arrived once and no extra announcement without a new frame slipped
    // in.
    for (const auto& [document, newFrame] : windows->announced) {
        EXPECT_EQ(document, GrabDocument());
        frames += newFrame ? 1 : 0;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(windows->announced.size(), 3u);
}

// The button is found by its visible text "Grab" and not by an object name, so renaming the
// button's text breaks this test. The grab is not asserted running straight after the click; the
// test processes events until the session reports it.
TEST_F(CameraControlTest, PanelGrabButtonStartsAGrab) {
    for (QPushButton* button : control_->Panel()->findChildren<QPushButton*>())
        if (button->text() == "Grab") button->click();
    ASSERT_TRUE(ProcessEventsUntil([this] { return Session().GrabRunning(); }));
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_TRUE(GrabDocument()->HasPixels());
}

// Three frames should give the names runS0 to runS2. The check that runS3.FIT is absent proves the
// sequence stops after the third file and writes no fourth.
TEST_F(CameraControlTest, SequenceOfThreeFramesOnDisk) {
    sequence_ = SequenceSettings{dir_.Path().string(), "run", false, false, true, true, 0, 3};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    for (const char* name : {"runS0.FIT", "runS1.FIT", "runS2.FIT"})
        EXPECT_TRUE(std::filesystem::exists(dir_.Path() / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "runS3.FIT"));
}

TEST_F(CameraControlTest, ASequenceShowsItsProgressBesideTheGrabStatusUntilItEnds) {
    // The bar must exist before the sequence starts and must be hidden while no sequence runs.
    QProgressBar* bar = control_->SequenceProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // A delay between frames keeps the sequence running long enough to watch.
    control_->Panel()->findChild<QComboBox*>("delay")->setEditText("0.3");
    sequence_ = SequenceSettings{dir_.Path().string(), "run", false, false, true, true, 0, 3};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    EXPECT_TRUE(bar->isVisible());
    // The bar's text is checked right after the trigger, so the first frame's progress has to be
    // set synchronously when the sequence starts. Later text is only waited for.
    EXPECT_TRUE(bar->format().startsWith("Frame 1 of 3, ")) << bar->format().toStdString();
    ASSERT_TRUE(ProcessEventsUntil([&] { return bar->format().startsWith("Frame 2 of 3, "); }));
    EXPECT_TRUE(bar->format().endsWith(" left"));
    EXPECT_GE(bar->value(), 333);
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_FALSE(bar->isVisible());

    // Sequence mode stays on after a sequence; once Abort has ended it, a single frame shows
    // no progress at all.
    Frame()->Action(CMainFrame::Command::AbortFrame)->trigger();
    // Waiting until Grab Frame is enabled again shows that the abort has been handled. Only then
    // can a single grab start; that grab must leave the bar hidden even though sequence mode was
    // on.
    ASSERT_TRUE(ProcessEventsUntil(
        [this] { return Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled(); }));
    Frame()->Action(CMainFrame::Command::GrabFrame)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(WaitForGrabEnd());
}

// The View menu item both shows and hides the temperature window, and its check mark follows after
// UpdateMenus. Calling OnTimer with kTemperatureTimer drives one cooler reading directly instead
// of waiting for the real timer. The history must grow by exactly one entry per tick.
TEST_F(CameraControlTest, TemperatureWindowFollowsTheReadingsFromTheViewMenu) {
    QAction* item = Frame()->Action(CMainFrame::Command::TemperatureWindow);
    item->trigger();
    ASSERT_NE(control_->TemperatureWindow(), nullptr);
    EXPECT_TRUE(control_->TemperatureWindow()->isVisible());
    Frame()->UpdateMenus();
    EXPECT_TRUE(item->isChecked());
    const size_t before = Session().Cooler().History().Size();
    Session().OnTimer(kTemperatureTimer);
    EXPECT_EQ(Session().Cooler().History().Size(), before + 1);
    item->trigger();
    EXPECT_FALSE(control_->TemperatureWindow()->isVisible());
    Frame()->UpdateMenus();
    EXPECT_FALSE(item->isChecked());
}

// With default settings and no set-point ever applied, closing must not warm the camera up, and
// warmUps_ stays at zero.
TEST_F(CameraControlTest, WarmUpAtExitOnlyWhenAskedForAndTheCoolerWasSet) {
    EXPECT_TRUE(Frame()->close());
    EXPECT_EQ(warmUps_, 0) << "no set-point was ever applied";
}

// Both conditions hold here: the stored Grab/WarmUpBeforeDisconnect setting is 1, and a set-point
// of -10 was applied. Closing then warms up exactly once.
TEST_F(CameraControlTest, WarmUpAtExitWhenTheSettingIsOn) {
    WriteSettingInt("Grab", "WarmUpBeforeDisconnect", 1);
    Session().ApplySetPoint(-10.0);
    EXPECT_TRUE(Frame()->close());
    EXPECT_EQ(warmUps_, 1);
}

// A 60 second exposure keeps the grab running while close is requested, and the test waits until
// the status shows "Exposing". Close must succeed rather than be refused. It must stop the grab,
// close every MDI sub-window including the Grab Window, and raise no message.
TEST_F(CameraControlTest, ClosingDuringALongExposureEndsTheGrabFirst) {
    control_->Panel()->findChild<QComboBox*>("exposure")->setEditText("60");
    Frame()->Action(CMainFrame::Command::GrabFrame)->trigger();
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabStatus().startsWith("Exposing"); }));
    EXPECT_TRUE(Frame()->close());
    EXPECT_FALSE(Session().GrabRunning());
    EXPECT_TRUE(Frame()->MdiArea()->subWindowList().isEmpty()) << "the grab window closed too";
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// --- Calibrate Frames: one switch, in the Grab menu and on the panel --------------------------

class CalibrateFramesTest : public CameraControlTest {
  protected:
    // The lookup uses the object name "calibrateFrames" and returns null when no such box exists.
    // The first test asserts it is not null.
    QCheckBox* Box() { return control_->Panel()->findChild<QCheckBox*>("calibrateFrames"); }
    QAction* Item() { return Frame()->Action(CMainFrame::Command::CalibrateFrames); }
    // On the box itself: a click right of its text misses it.
    void ClickBox() {
        QTest::mouseClick(Box(), Qt::LeftButton, {}, QPoint(6, Box()->height() / 2));
    }
    // This goes through the Grab menu, as an operator would, rather than triggering the action
    // directly.
    void ChooseFromGrabMenu() { ChooseMenuItem("&Grab", Item()); }
    // Four places must agree: the session, the panel box, the menu item's check mark after
    // UpdateMenus, and the stored Calibration/Apply setting. That setting is read with a default
    // of -1, so a missing key matches neither 0 nor 1 and fails the check.
    void ExpectSwitch(bool on) {
        EXPECT_EQ(Session().CalibrateFrames(), on);
        EXPECT_EQ(Box()->isChecked(), on);
        Frame()->UpdateMenus();
        EXPECT_EQ(Item()->isChecked(), on);
        EXPECT_EQ(ReadSettingInt("Calibration", "Apply", -1), on ? 1 : 0);
    }
    // How often the message pane said why a frame stayed raw.
    int RawFrameNotes() {
        // Every status text recorded since the start is scanned, so the count adds up over all
        // grabs in a test.
        int notes = 0;
        for (const auto& [pane, shown] : Recorder().StatusTexts())
            notes += pane == PaneMessage && shown == kNoFolderNote;
        return notes;
    }
    static constexpr char kNoFolderNote[] =
        "Frame not calibrated: no calibration library folder is set.";
};

// The box and the menu item take turns, and every single toggle must flip all four places
// together.
TEST_F(CalibrateFramesTest, BoxAndMenuItemAreOneStoredSwitch) {
    ASSERT_NE(Box(), nullptr);
    ExpectSwitch(false);
    ClickBox();
    ExpectSwitch(true);
    ChooseFromGrabMenu();
    ExpectSwitch(false);
    ChooseFromGrabMenu();
    ExpectSwitch(true);
    ClickBox();
    ExpectSwitch(false);
}

// Without a library folder a calibrated grab keeps the frame raw and says why; once the switch
// is off the next frame is not questioned.
TEST_F(CalibrateFramesTest, TheSwitchReachesTheNextGrab) {
    // Ctrl+G is sent to the main window as a key press, so this also covers the Grab Frame
    // shortcut. The count staying at 1 after the second grab shows the frame was not questioned
    // once the switch was off.
    ClickBox();
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(Session().GrabRunning());
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_TRUE(GrabDocument()->HasPixels());
    EXPECT_EQ(RawFrameNotes(), 1);

    ChooseFromGrabMenu();
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(Session().GrabRunning());
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_EQ(RawFrameNotes(), 1);
}

class CalibrateFramesStoredOnTest : public CalibrateFramesTest {
  protected:
    // The setting is written before the base SetUp builds the window and the session.
    // ExpectSwitch(true) at start then shows the stored value is read when they are built.
    void SetUp() override {
        WriteSettingInt("Calibration", "Apply", 1);
        CalibrateFramesTest::SetUp();
    }
};

TEST_F(CalibrateFramesStoredOnTest, TheStoredSwitchHoldsAtStart) {
    ExpectSwitch(true);
}

// A focus run on the simulated camera while the focuser moves through focus between frames: the
// Focus window graphs one point per frame and marks the frame taken at best focus.
class FocusRunTest : public CameraControlTest {
  protected:
    // Each focus run starts with the focuser 8 units from focus. ConfigAt builds the whole
    // simulator text: one 512x512 camera, no row time, seeing 1.3, no GPS and the given focus
    // offset. For 8, std::to_string yields "8.000000".
    std::string SimConfig() const override { return ConfigAt(8); }
    static std::string ConfigAt(double focusOffset) {
        return "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.size = 512x512\n"
               "vyrcam0.row_us = 0\nvyrcam0.seeing = 1.3\ngps = absent\n"
               "vyrcam0.focus_offset = " +
               std::to_string(focusOffset) + "\n";
    }
};

TEST_F(FocusRunTest, TheFocusWindowGraphsTheRunAndMarksTheFrameAtBestFocus) {
    QAction* item = Frame()->Action(CMainFrame::Command::FocusWindow);
    item->trigger();
    // AnalysisWindows returns the interface, so a failed cast means some other implementation is
    // installed and there is no Focus window to check.
    auto* windows = dynamic_cast<CAnalysisWindows*>(Frame()->AnalysisWindows());
    ASSERT_NE(windows, nullptr);
    CFocusWindow& focus = windows->Focus();
    ASSERT_TRUE(focus.IsOpen());
    Frame()->UpdateMenus();
    EXPECT_TRUE(item->isChecked());

    auto* type = control_->Panel()->findChild<QComboBox*>("frameType");
    type->setCurrentIndex(type->findText("Focus"));
    control_->Panel()->findChild<QComboBox*>("exposure")->setEditText("0.3");
    // The pause between frames gives the test time to move the focuser, as an operator would.
    control_->Panel()->findChild<QComboBox*>("delay")->setEditText("1.2");
    // Frame 1 is taken at the starting offset 8. After frame k is graphed, the simulator is set to
    // offsets[k], so frames 1 to 5 are taken at 8, 4, 0, 4 and 8. The smallest offset is frame 3,
    // at index 2, which is why BestIndex is expected to be 2.
    const double offsets[] = {8, 4, 0, 4, 8};
    Frame()->Action(CMainFrame::Command::FocusGrab)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    for (size_t frame = 1; frame <= std::size(offsets); ++frame) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return focus.History().Points().size() >= frame; }))
            << "frame " << frame;
        if (frame < std::size(offsets)) {
            ASSERT_EQ(VYRSimConfigure(ConfigAt(offsets[frame]).c_str()), 0);
        }
    }
    // A focus grab keeps running until it is aborted. After the abort, the test waits for
    // outstanding measurements so every point's values are final before they are read.
    Session().AbortGrabAndWait();
    focus.WaitForMeasurements();

    const auto& points = focus.History().Points();
    // Frames can still arrive between the fifth point and the abort, so only at least five points
    // are required.
    ASSERT_GE(points.size(), std::size(offsets));
    for (size_t i = 0; i < std::size(offsets); ++i) {
        EXPECT_EQ(points[i].Frame, static_cast<int>(i) + 1);
        EXPECT_GT(points[i].Stars, 5) << "frame " << i + 1;
    }
    EXPECT_EQ(focus.History().BestIndex(), 2);
    // HFR must shrink from frame 1 to 3 as the offset falls from 8 to 4 to 0. The first figure
    // text names the Grab Window, where the frames come from.
    EXPECT_LT(points[1].Hfr, points[0].Hfr);
    EXPECT_LT(points[2].Hfr, points[1].Hfr);
    EXPECT_EQ(focus.FigureTexts()[0], "Grab Window");
    EXPECT_TRUE(Recorder().MessageTexts().empty());

    // The next run starts a graph of its own.
    Frame()->UpdateMenus();
    // The history is checked to be empty straight after the trigger, so a new run must clear the
    // graph when it starts.
    Frame()->Action(CMainFrame::Command::FocusGrab)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    EXPECT_TRUE(focus.History().Points().empty());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !focus.History().Points().empty(); }));
    Session().AbortGrabAndWait();
}

// The focuser in the Focus window: the operator types a step size and presses Out and In; the
// position follows, and the next frame records where the focuser stood and its temperature.
struct FocuserCase {
    // Used as the test name suffix.
    const char* name;
    // Simulator keys appended to the base camera configuration.
    const char* focuserKeys;
    // Whether a focuser is expected; this decides the position label's visibility and a NaN
    // focuser position in the frame.
    bool focuser;
    bool thermometer;
};

class FocuserWindowTest : public CameraControlTest,
                          public ::testing::WithParamInterface<FocuserCase> {
  protected:
    // The case's focuser keys go after the base configuration text.
    std::string SimConfig() const override {
        return CameraControlTest::SimConfig() + GetParam().focuserKeys;
    }
    template <class T>
    T* Child(QWidget* window, const char* name) {
        // A missing child only fails the expectation; null is still returned, and the caller must
        // check it before use.
        T* child = window->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

TEST_P(FocuserWindowTest, InAndOutMoveByTheTypedStepAndFramesRecordThePosition) {
    Frame()->Action(CMainFrame::Command::FocusWindow)->trigger();
    auto* windows = dynamic_cast<CAnalysisWindows*>(Frame()->AnalysisWindows());
    ASSERT_NE(windows, nullptr);
    CFocusWindow& focus = windows->Focus();
    ASSERT_TRUE(focus.IsOpen());
    auto* position = Child<QLabel>(&focus, "focuserPosition");
    auto* temperature = Child<QLabel>(&focus, "focuserTemperature");
    auto* step = Child<QSpinBox>(&focus, "focuserStep");
    ASSERT_TRUE(position && temperature && step);
    EXPECT_EQ(position->isVisible(), GetParam().focuser);
    EXPECT_EQ(temperature->isVisible(), GetParam().thermometer);

    // NaN stays the expected value when there is no focuser; it is compared only when a focuser
    // exists.
    double expectedPosition = std::nan("");
    if (GetParam().focuser) {
        EXPECT_EQ(position->text(), "25000");
        if (GetParam().thermometer) {
            // The expected text is built with the current locale and one decimal, so it holds
            // whatever the decimal separator is.
            EXPECT_EQ(temperature->text(), QLocale().toString(12.5, 'f', 1) + " °C");
        }
        // Ctrl+A selects the spin box's text, so the typed digits replace the old step instead of
        // being appended to it.
        step->setFocus();
        QTest::keyClick(step, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(step, "250");
        QTest::mouseClick(Child<QPushButton>(&focus, "focuserOut"), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([&] { return position->text() == "25250"; }, 5000))
            << position->text().toStdString();
        // Moving out 250 from 25000 gives 25250. Two In clicks of 250 then give 25250 - 500 =
        // 24750. Each move is waited for up to 5000 ms.
        for (int i = 0; i < 2; ++i)
            QTest::mouseClick(Child<QPushButton>(&focus, "focuserIn"), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([&] { return position->text() == "24750"; }, 5000))
            << position->text().toStdString();
        // A step past the end stops at the limit instead of being refused.
        QTest::keyClick(step, Qt::Key_A, Qt::ControlModifier);
        // A step of 30000 In from 24750 would end at -5250, so the position is expected to stop at
        // 0.
        QTest::keyClicks(step, "30000");
        QTest::mouseClick(Child<QPushButton>(&focus, "focuserIn"), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([&] { return position->text() == "0"; }, 5000))
            << position->text().toStdString();
        expectedPosition = 0;
    }

    Frame()->Action(CMainFrame::Command::GrabFrame)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    const CImagePlane& plane = *GrabDocument()->Plane;
    // A position that is not NaN means a focuser was recorded. The temperature follows the
    // thermometer in the same way, and 12.5 matches the simulator's configured reading.
    EXPECT_EQ(std::isnan(plane.FocuserPosition), !GetParam().focuser);
    if (GetParam().focuser) {
        EXPECT_EQ(plane.FocuserPosition, expectedPosition);
    }
    EXPECT_EQ(std::isnan(plane.FocuserTemperature), !GetParam().thermometer);
    if (GetParam().thermometer) {
        EXPECT_EQ(plane.FocuserTemperature, 12.5);
    }
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// The three cases cover a focuser with a thermometer, a focuser without one, and no focuser at
// all. The lambda names each test instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Focusers, FocuserWindowTest,
    ::testing::Values(
        FocuserCase{"WithThermometer",
                    "vyrfoc0.speed = 100000\nvyrfoc0.temperature = 12.5\nvyrfoc0.drift = 0\n", true,
                    true},
        FocuserCase{"WithoutThermometer", "vyrfoc0.speed = 100000\nvyrfoc0.thermometer = off\n",
                    true, false},
        FocuserCase{"None", "focusers =\n", false, false}),
    [](const ::testing::TestParamInfo<FocuserCase>& info) { return info.param.name; });

// The filter wheel on the Grab Control panel: the operator picks a filter with the keyboard, the
// wheel turns to it, and a sequence frame carries its name in the header and, when asked, in
// the file name. Without a wheel the panel shows no filter control.
struct WheelCase {
    const char* name;
    const char* wheelKeys;
    // Whether a wheel exists; this decides the filter box's visibility, the header's filter name
    // and the file name.
    bool wheel;
};

class FilterWheelTest : public CameraControlTest, public ::testing::WithParamInterface<WheelCase> {
  protected:
    // The case's wheel keys go after the base camera configuration.
    std::string SimConfig() const override {
        return CameraControlTest::SimConfig() + GetParam().wheelKeys;
    }
};

TEST_P(FilterWheelTest, TheChosenFilterGoesIntoTheHeaderAndTheSequenceName) {
    auto* filter = control_->Panel()->findChild<QComboBox*>("filter");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->isVisible(), GetParam().wheel);
    std::string expectedFilter;
    if (GetParam().wheel) {
        // The simulated wheel holds five filters and starts at "L". The End key picks the last
        // entry, "Ha", and the wheel must then report slot 5 and "Ha" in place. Both are waited
        // for because the wheel takes time to turn.
        ASSERT_EQ(filter->count(), 5);
        EXPECT_EQ(filter->currentText(), "L");
        filter->setFocus();
        QTest::keyClick(filter, Qt::Key_End);
        EXPECT_EQ(filter->currentText(), "Ha");
        EXPECT_TRUE(ProcessEventsUntil([this] { return Session().Wheel().Slot() == 5; }, 5000));
        EXPECT_TRUE(
            ProcessEventsUntil([this] { return Session().Wheel().FilterInPlace() == "Ha"; }, 5000));
        expectedFilter = "Ha";
    }

    // The settings ask for one frame with base name "wheel", and appendFilter adds the filter to
    // the name. With the wheel the file is wheelFHa.FIT; without it, wheel.FIT.
    SequenceSettings settings{dir_.Path().string(), "wheel", false, false, false, true, 0, 1};
    settings.appendFilter = true;
    sequence_ = settings;
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_EQ(GrabDocument()->Plane->FilterName, expectedFilter);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        names.push_back(entry.path().filename().string());
    const std::string expectedName = GetParam().wheel ? "wheelFHa.FIT" : "wheel.FIT";
    // The directory listing must hold exactly one file, so a second frame or a stray file fails
    // too.
    EXPECT_EQ(names, std::vector<std::string>{expectedName});
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// The Wheel case makes the simulated wheel turn in 20 ms. The None case configures no wheels.
INSTANTIATE_TEST_SUITE_P(Wheels, FilterWheelTest,
                         ::testing::Values(WheelCase{"Wheel", "vyrfil0.move_ms = 20\n", true},
                                           WheelCase{"None", "wheels =\n", false}),
                         [](const ::testing::TestParamInfo<WheelCase>& info) {
                             return info.param.name;
                         });

}  // namespace
