// SPDX-License-Identifier: GPL-3.0-or-later
// Autofocus from the Focus window of the real main window, on the simulated camera and focuser:
// the button, the graph and result line, Abort Frame, and the settings dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "analysis/AnalysisWindows.h"
#include "analysis/AutoFocusGraph.h"
#include "analysis/AutoFocusSettingsDialog.h"
#include "analysis/FocusWindow.h"
#include "focus/RefocusTrigger.h"
#include "shell/CameraControlFixture.h"

#include <filesystem>

namespace {

// The position the simulated focuser is configured as sharpest (its best key in SimConfig); a
// completed run must leave the focuser within 85 steps of it.
constexpr int kBest = 25000;
// The focuser starts 350 steps above best focus, more than two of the 150-step moves SetUp stores,
// so a run has to travel to find focus; an aborted run must come back to exactly this position.
constexpr int kStart = kBest + 350;

// Fixture: the main window on the simulated camera and focuser, with the Focus window open and its
// autofocus button found; derived fixtures change the simulator by overriding SimConfig or
// FocuserKeys.
class AutoFocusWindowTest : public CameraControlTest {
  protected:
    // Builds the simulator configuration as key lines: one camera with set seeing, no GPS, and a
    // drift-free focuser whose best and starting positions come from kBest and kStart; FocuserKeys
    // is appended last so a derived fixture can add focuser keys.
    std::string SimConfig() const override {
        return "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.size = 512x512\n"
               "vyrcam0.row_us = 0\nvyrcam0.seeing = 1.3\nvyrcam0.seeing_spread = 0.1\n"
               "gps = absent\nvyrfoc0.speed = 1000000\nvyrfoc0.backlash = 50\n"
               "vyrfoc0.drift = 0\nvyrfoc0.best = 25000\nvyrfoc0.position = " +
               std::to_string(kStart) + "\n" + FocuserKeys();
    }
    // Empty by default; RefocusTest adds its temperature drift keys here.
    virtual std::string FocuserKeys() const { return {}; }

    // The autofocus settings are stored before the Focus window is opened so that a run reads
    // them; the early return skips the rest when the base SetUp already failed fatally.
    void SetUp() override {
        CameraControlTest::SetUp();
        if (HasFatalFailure()) return;
        AutoFocusSettings settings;
        // A 150-step move, 0.3 s exposures and 100 steps of backlash keep a run short; the other
        // fields keep their AutoFocusSettings defaults.
        settings.stepSize = 150;
        settings.exposureSeconds = 0.3;
        settings.backlash = 100;
        SaveAutoFocusSettings(settings);
        Frame()->Action(CMainFrame::Command::FocusWindow)->trigger();
        // The Focus window is reached through the frame's analysis windows, which must be a
        // CAnalysisWindows or the test stops here.
        auto* windows = dynamic_cast<CAnalysisWindows*>(Frame()->AnalysisWindows());
        ASSERT_NE(windows, nullptr);
        focus_ = &windows->Focus();
        ASSERT_TRUE(focus_->IsOpen());
        button_ = focus_->findChild<QPushButton*>("autofocus");
        ASSERT_NE(button_, nullptr);
    }

    // Reads the simulated focuser's current position through the session's device.
    int FocuserPosition() { return Session().FocuserDevice().Read().position; }
    // Polls events for up to 3 s, because the button's enabled state follows the device and grab
    // state only as events are processed.
    bool ButtonEnabledBecomes(bool enabled) {
        return ProcessEventsUntil([&] { return button_->isEnabled() == enabled; }, 3000);
    }
    // A whole run gets up to 60 s of event processing; false means AutoFocusRunning was still true
    // then.
    bool WaitForRunEnd() {
        return ProcessEventsUntil([&] { return !focus_->AutoFocusRunning(); }, 60000);
    }
    // Assumes a label named autofocusResult exists; a missing one would be dereferenced as null.
    QString Result() { return focus_->findChild<QLabel*>("autofocusResult")->text(); }

    CFocusWindow* focus_ = nullptr;
    QPushButton* button_ = nullptr;
};

TEST_F(AutoFocusWindowTest, TheButtonFindsFocusAndTheWindowKeepsTheRun) {
    ASSERT_TRUE(ButtonEnabledBecomes(true)) << button_->toolTip().toStdString();
    QTest::mouseClick(button_, Qt::LeftButton);
    // The click starts the run at once, so the running state is checked before any events are
    // processed.
    ASSERT_TRUE(focus_->AutoFocusRunning());
    // No grab may take the camera meanwhile.
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled());
    EXPECT_FALSE(button_->isEnabled());
    ASSERT_TRUE(WaitForRunEnd());

    const QString result = Result();
    EXPECT_TRUE(result.startsWith("Autofocus: position ")) << result.toStdString();
    EXPECT_NEAR(FocuserPosition(), kBest, 85) << result.toStdString();
    // The result line names the exact position the focuser was left at, not only a position near
    // kBest.
    EXPECT_TRUE(
        result.startsWith(QStringLiteral("Autofocus: position %1, HFR ").arg(FocuserPosition())))
        << result.toStdString();
    // The same line goes to the debug output.
    const auto lines = Recorder().DebugLines();
    // The result must appear verbatim among the recorded debug lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), result.toStdString()), lines.end());

    const CAutoFocusGraph& graph = focus_->AutoFocusGraph();
    EXPECT_TRUE(graph.isVisible());
    EXPECT_GE(graph.Points().size(), 5u);
    ASSERT_TRUE(graph.Fit().has_value());
    EXPECT_TRUE(graph.Fit()->valid);
    // The graph marks the position the focuser was finally moved to.
    EXPECT_EQ(graph.Chosen(), FocuserPosition());
    // The chosen position lies inside the plot, with the points around it.
    EXPECT_TRUE(graph.PlotArea().contains(graph.Map(*graph.Chosen(), graph.Fit()->BestHfr())));

    // After the run, menus are recomputed again: Grab Frame and the button return, and no message
    // box was raised.
    Frame()->UpdateMenus();
    EXPECT_TRUE(Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled());
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// Abort Frame, from its key or from the panel, ends a run with the focuser back at its start.
class AutoFocusAbortTest : public AutoFocusWindowTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(AutoFocusAbortTest, AbortFrameTakesTheFocuserBack) {
    ASSERT_TRUE(ButtonEnabledBecomes(true));
    QTest::mouseClick(button_, Qt::LeftButton);
    const CAutoFocusGraph& graph = focus_->AutoFocusGraph();
    // Waiting for two graphed points makes the abort land in the middle of the run, with the
    // focuser already moved from kStart.
    ASSERT_TRUE(ProcessEventsUntil([&] { return graph.Points().size() >= 2; }));
    // The parameter picks the route: true presses Pause on the main window, false clicks the
    // panel's Abort button.
    if (GetParam()) {
        QTest::keyClick(Frame(), Qt::Key_Pause);
    } else {
        // The panel's Abort button is found by its text among all the panel's push buttons.
        auto buttons = control_->Panel()->findChildren<QPushButton*>();
        auto abort = std::find_if(buttons.begin(), buttons.end(),
                                  [](QPushButton* b) { return b->text() == "Abort"; });
        ASSERT_NE(abort, buttons.end());
        ASSERT_TRUE((*abort)->isEnabled());
        QTest::mouseClick(*abort, Qt::LeftButton);
    }
    ASSERT_TRUE(WaitForRunEnd());
    // The abort message names the start position the focuser was returned to.
    EXPECT_EQ(Result(), QStringLiteral("Autofocus failed: the autofocus run was aborted; the "
                                       "focuser is back at %1")
                            .arg(kStart));
    EXPECT_EQ(FocuserPosition(), kStart);
    // An aborted run leaves no chosen position on the graph.
    EXPECT_FALSE(graph.Chosen().has_value());
}

// Names the two instances PauseKey and PanelAbort in the test output.
INSTANTIATE_TEST_SUITE_P(KeyOrPanel, AutoFocusAbortTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PauseKey" : "PanelAbort");
                         });

TEST_F(AutoFocusWindowTest, TheButtonIsOffWhileAGrabRuns) {
    ASSERT_TRUE(ButtonEnabledBecomes(true));
    auto* type = control_->Panel()->findChild<QComboBox*>("frameType");
    // The Focus frame type is chosen before Ctrl+G starts a grab.
    type->setCurrentIndex(type->findText("Focus"));
    QTest::keyClick(Frame(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(Session().GrabRunning());
    EXPECT_TRUE(ButtonEnabledBecomes(false));
    // A start asked for in code while a grab runs is refused, and the reason is written to the
    // result line.
    EXPECT_FALSE(focus_->StartAutoFocus());
    EXPECT_EQ(Result(), "End the grab first: autofocus takes frames of its own.");
    // Pause ends the grab; once it has ended, the button is enabled again.
    QTest::keyClick(Frame(), Qt::Key_Pause);
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_TRUE(ButtonEnabledBecomes(true));
}

// A small camera and an empty focusers list, so the session has no focuser to drive.
class AutoFocusWithoutFocuserTest : public AutoFocusWindowTest {
  protected:
    std::string SimConfig() const override {
        return "cameras = vyrcam0\nvyrcam0.size = 64x48\nvyrcam0.row_us = 0\ngps = absent\n"
               "focusers =\n";
    }
};

TEST_F(AutoFocusWithoutFocuserTest, TheButtonIsOffAndSaysWhy) {
    // Gives the window 400 ms of events to settle the button's state before checking it stays off.
    QTest::qWait(400);
    EXPECT_FALSE(button_->isEnabled());
    EXPECT_EQ(button_->toolTip(), "Connect a focuser to focus automatically");
}

// The settings dialog, typed into with decimal commas as an operator of a decimal-comma locale
// types them, stores the numbers meant (the program itself reads and writes a point).
TEST_F(AutoFocusWindowTest, SettingsAreTypedAndStored) {
    // Set only once the timer callback has typed everything; the modal dialog blocks the click at
    // the end until the callback accepts it with Return.
    bool typed = false;
    // A zero-delay timer fires inside the modal dialog's own event loop, once the dialog has
    // become the active modal widget.
    QTimer::singleShot(0, focus_, [&] {
        auto* dialog = qobject_cast<CAutoFocusSettingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Focuses a field by object name, selects its text with Ctrl+A and types over it; a failed
        // ASSERT here leaves only this lambda, not the test.
        const auto type = [dialog](const char* name, const QString& text) {
            QWidget* field = dialog->findChild<QWidget*>(name);
            ASSERT_NE(field, nullptr) << name;
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, text);
        };
        type("afStep", "80");
        type("afPoints", "9");
        // Decimal commas are typed here and in two fields below; the checks at the end expect 1.5,
        // 0.75 and 12.5 to be stored.
        type("afExposure", "1,5");
        type("afBinning", "2");
        type("afBacklash", "120");
        type("afEveryFrames", "25");
        type("afTemperature", "0,75");
        type("afHfrRise", "12,5");
        auto* approach = dialog->findChild<QComboBox*>("afApproach");
        approach->setFocus();
        // Down moves each combo box to its next item: the approach becomes Inward and the region
        // use is switched off.
        QTest::keyClick(approach, Qt::Key_Down);
        auto* frames = dialog->findChild<QComboBox*>("afFrames");
        frames->setFocus();
        QTest::keyClick(frames, Qt::Key_Down);
        typed = true;
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    QTest::mouseClick(focus_->findChild<QPushButton*>("autofocusSettings"), Qt::LeftButton);
    ASSERT_TRUE(typed);

    // The stored values are read back through the same loaders the program uses, not from the
    // dialog's fields.
    const AutoFocusSettings s = LoadAutoFocusSettings();
    EXPECT_EQ(s.stepSize, 80);
    EXPECT_EQ(s.points, 9);
    EXPECT_DOUBLE_EQ(s.exposureSeconds, 1.5);
    EXPECT_EQ(s.binning, 2);
    EXPECT_EQ(s.backlash, 120);
    EXPECT_EQ(s.approach, FocusApproach::Inward);
    EXPECT_FALSE(s.useRegion);
    // The last three fields typed are stored as refocus settings, separate from the autofocus
    // ones.
    const RefocusSettings r = LoadRefocusSettings();
    EXPECT_EQ(r.everyFrames, 25);
    EXPECT_DOUBLE_EQ(r.temperatureDelta, 0.75);
    EXPECT_DOUBLE_EQ(r.hfrRisePercent, 12.5);
}

// A sequence whose focus drifts with the focuser's temperature (0.2 C per second here, 50
// steps per degree) refocuses by the temperature trigger and keeps its file numbers.
class RefocusTest : public AutoFocusWindowTest {
  protected:
    // Adds a focus drift and a steps-per-degree ratio, so the best position moves as the focuser's
    // temperature changes.
    std::string FocuserKeys() const override {
        return "vyrfoc0.drift = -720\nvyrfoc0.steps_per_degree = 50\n";
    }
};

TEST_F(RefocusTest, TheTemperatureTriggerRefocusesASequenceWithoutLosingAFrame) {
    // Refocus settings whose only nonzero value is 0.6, the temperature change.
    SaveRefocusSettings({0, 0.6, 0});
    // A sequence into the temporary folder under the name run; six files are expected from it.
    sequence_ = SequenceSettings{dir_.Path().string(), "run", false, false, true, true, 0, 6};
    control_->Panel()->findChild<QComboBox*>("exposure")->setEditText("0.3");
    control_->Panel()->findChild<QComboBox*>("delay")->setEditText("0.5");
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(Session().GrabRunning());
    // The whole sequence, refocus runs included, gets up to 120 s.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !Session().GrabRunning(); }, 120000));
    // A refocus run may still be finishing when the grab reports its end.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !focus_->AutoFocusRunning(); }, 5000));

    int refocused = 0;
    // rfind with position 0 tests for a prefix: each refocus status line counts once.
    for (const auto& [pane, text] : Recorder().StatusTexts())
        if (text.rfind("Refocusing: temperature changed by ", 0) == 0) ++refocused;
    EXPECT_GE(refocused, 1);
    int runs = 0;
    for (const std::string& line : Recorder().DebugLines())
        if (line.rfind("Autofocus: position ", 0) == 0) ++runs;
    // Every trigger must lead to exactly one completed autofocus run.
    EXPECT_EQ(runs, refocused);
    std::vector<std::string> files;
    // The listing is sorted because directory_iterator gives no order; exactly six consecutive
    // numbers mean no frame was lost or renumbered by a refocus.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"runS0.FIT", "runS1.FIT", "runS2.FIT", "runS3.FIT",
                                               "runS4.FIT", "runS5.FIT"}));
    // No message box may be raised during the sequence.
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

}  // namespace
