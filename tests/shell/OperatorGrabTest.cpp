// SPDX-License-Identifier: GPL-3.0-or-later
// Grabbing as the operator does it: typing into the panel's fields, pressing Enter and the
// main window's keys, with the event loop running. The same tests run again under a German
// (decimal-comma) locale.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "CameraControlFixture.h"
#include "acquisition/SequenceName.h"
#include "analysis/AnalysisWindows.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"
#include "panels/PortSettingsDialog.h"

namespace {

namespace fs = std::filesystem;

// Writes the plane as FITS and returns the 80 characters of the named header card.
std::string HeaderCard(const std::string& path, const CImagePlane& plane, const std::string& key) {
    // A nonzero result from WriteFitsFile is taken as failure and gives an empty string, which
    // every caller checks with ASSERT_FALSE(card.empty()) before looking inside the card.
    if (WriteFitsFile(path, plane) != 0) return {};
    std::ifstream file(path, std::ios::binary);
    // FITS headers come in 2880-byte blocks of 36 cards of 80 characters each, and only the first
    // block is read. A card past the 36th is not found. If the file is shorter, the buffer keeps
    // NUL bytes there, and these match no key.
    std::string header(2880, '\0');
    file.read(header.data(), 2880);
    // Each card start is compared with the key plus one space. For "EXPTIME" that is the 8
    // characters "EXPTIME ", so a longer keyword that begins with EXPTIME does not match. The last
    // card checked starts at 2800, since 2800 + 80 = 2880.
    for (size_t at = 0; at + 80 <= header.size(); at += 80)
        if (header.compare(at, key.size() + 1, key + " ") == 0) return header.substr(at, 80);
    return {};
}

class OperatorGrabTest : public CameraControlTest {
  protected:
    // After a fatal failure in the base SetUp, this returns before touching Panel(), whose
    // control_ may not be usable. The panel is shown and activated first, then the main frame, so
    // the frame ends up as the active window for the key presses.
    void SetUp() override {
        CameraControlTest::SetUp();
        if (HasFatalFailure()) return;
        Panel()->show();
        Panel()->activateWindow();
        Frame()->activateWindow();
    }

    CGrabControlDlg* Panel() { return control_->Panel(); }
    // findChild returns null when no child has that object name. The tests dereference the result
    // directly, so the names used must match the panel's widgets.
    QComboBox* Box(const char* name) { return Panel()->findChild<QComboBox*>(name); }
    QLineEdit* Edit(const char* name) { return Panel()->findChild<QLineEdit*>(name); }

    // Selects the field's text as the operator does (Ctrl+A) and types over it.
    static void TypeInto(QWidget* field, const QString& text) {
        // Ctrl+A selects the whole field first, so the keys replace the old content. If "0.1" is
        // shown, typing "5" leaves "5", not "0.15".
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
    void PressOnFrame(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Frame(), key, modifiers);
    }
    // Gives up after 5000 ms and returns false, which the tests turn into a fatal assertion.
    bool WaitForGrabStart() {
        return ProcessEventsUntil([this] { return Session().GrabRunning(); }, 5000);
    }
    // Lets the posted work after a grab's end run, as the event loop does between key presses.
    void Settle() { QTest::qWait(50); }
    // Only a message equal to the whole text counts; a message that merely contains it does not.
    bool Recorded(const std::string& text) {
        for (const std::string& message : Recorder().MessageTexts())
            if (message == text) return true;
        return false;
    }
};

// --- Typed values are taken exactly as typed ------------------------------------------------

struct TypedTime {
    // The object name of one of the panel's combo boxes; "exposure" or "delay" in the cases below.
    const char* field;
    const char* typed;
    // The block value in milliseconds that the typed seconds should give; "0.2" gives 200.
    int expectedMs;
};

// Lets gtest name a failing case as exposure "0.2" instead of printing the struct's raw bytes.
void PrintTo(const TypedTime& c, std::ostream* out) {
    *out << c.field << " \"" << c.typed << '"';
}

class TypedTimeTest : public OperatorGrabTest, public ::testing::WithParamInterface<TypedTime> {};

TEST_P(TypedTimeTest, EnterGrabsWithTheTypedValueAndTheListStaysAsItWas) {
    const TypedTime& c = GetParam();
    QComboBox* box = Box(c.field);
    QStringList before;
    // The list items are copied before typing, so the check after the grab can show that Enter
    // added nothing.
    for (int i = 0; i < box->count(); ++i) before << box->itemText(i);

    TypeInto(box->lineEdit(), c.typed);
    // The combo's text must still equal the typed string, so no completion has replaced or
    // extended it.
    EXPECT_EQ(box->currentText(), c.typed) << "nothing completes the typed text";
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitForGrabStart()) << "Enter starts the grab";
    const std::string field = c.field;
    // Any field other than "exposure" is checked against delayMs.
    EXPECT_EQ(field == "exposure" ? Session().Block().exposureMs : Session().Block().delayMs,
              c.expectedMs);
    // Pause ends the grab, so a long typed exposure such as 12 s does not hold up the test.
    PressOnFrame(Qt::Key_Pause);
    ASSERT_TRUE(WaitForGrabEnd());

    QStringList after;
    for (int i = 0; i < box->count(); ++i) after << box->itemText(i);
    EXPECT_EQ(after, before) << "a typed value is not added to the list";
    EXPECT_TRUE(Recorder().Messages().empty());
}

// Whole seconds and fractions of a second are both covered: "12" gives 12000 ms, "3" gives 3000
// ms, and "0.2" gives 200 ms in either field.
INSTANTIATE_TEST_SUITE_P(PanelFields, TypedTimeTest,
                         ::testing::Values(TypedTime{"exposure", "12", 12000},
                                           TypedTime{"exposure", "3", 3000},
                                           TypedTime{"exposure", "0.2", 200},
                                           TypedTime{"delay", "0.2", 200}));

TEST_F(OperatorGrabTest, PortSettingsTakesATypedNameAsTyped) {
    // The dialog lives on the stack with the main frame as its parent, and is destroyed when the
    // test ends.
    CPortSettingsDialog dialog(Frame());
    dialog.show();
    auto* devices = dialog.findChild<QComboBox*>("devices");
    ASSERT_NE(devices, nullptr);
    TypeInto(devices->lineEdit(), "vyrcam");
    EXPECT_EQ(devices->currentText(), "vyrcam");
    QTest::keyClick(devices->lineEdit(), Qt::Key_Return);
    // The name returned after Enter is the typed text itself, not an entry picked from the device
    // list.
    EXPECT_EQ(dialog.ChosenName(), "vyrcam");
}

// --- Keys keep working ------------------------------------------------------------------------

TEST_F(OperatorGrabTest, CtrlGGrabsAgainAfterEachFrameFromTheMainWindowAndThePanel) {
    // Two rounds show that a finished grab leaves Ctrl+G working. Settle lets the posted
    // end-of-grab work run before the next key, as between real key presses.
    for (int round = 0; round < 2; ++round) {
        PressOnFrame(Qt::Key_G, Qt::ControlModifier);
        ASSERT_TRUE(WaitForGrabStart()) << "round " << round;
        ASSERT_TRUE(WaitForGrabEnd());
        Settle();
    }
    // With the operator's focus in the panel's exposure field.
    QTest::keyClick(Box("exposure")->lineEdit(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart()) << "Ctrl+G from the panel";
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    // After the grab started from the panel has ended, the Grab command is enabled again.
    EXPECT_TRUE(Frame()->Action(CMainFrame::Command::GrabFrame)->isEnabled());
}

TEST_F(OperatorGrabTest, CommandStatesFollowGrabsConnectionAndDocuments) {
    QAction* grab = Frame()->Action(CMainFrame::Command::GrabFrame);
    QAction* save = Frame()->Action(CMainFrame::Command::FileSave);
    // A 5 s exposure keeps the grab running long enough for the disabled state to be seen. Pause
    // then ends it.
    TypeInto(Box("exposure")->lineEdit(), "5");
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    Settle();
    EXPECT_FALSE(grab->isEnabled()) << "disabled while the grab runs";
    PressOnFrame(Qt::Key_Pause);
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    EXPECT_TRUE(grab->isEnabled());

    // The last image window closed: nothing to save; a new one: something again.
    while (Frame()->ActiveDocument()) {
        // Each pass closes the active document. Settle lets the close finish before the loop asks
        // again, and the loop ends when no document is active.
        Frame()->Action(CMainFrame::Command::FileClose)->trigger();
        Settle();
    }
    EXPECT_FALSE(save->isEnabled());
    // A new grab opens a document again, which makes Save available.
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    EXPECT_TRUE(save->isEnabled());
}

// --- Numbers use the point whatever the locale ------------------------------------------------

TEST_F(OperatorGrabTest, NumbersKeepTheDecimalPointInEveryLocale) {
    // Under the German run the locale must really be there, or this test proves nothing.
    if (const char* all = std::getenv("LC_ALL"); all && std::string(all).rfind("de_DE", 0) == 0) {
        // rfind with position 0 is a prefix test on LC_ALL. If that locale is missing, Qt falls
        // back to a point, and the test would pass without testing anything.
        ASSERT_EQ(QLocale::system().decimalPoint(), ",") << "de_DE.UTF-8 is not installed";
    }

    // The panel's initial exposure text must already use a point, whatever the locale.
    EXPECT_EQ(Box("exposure")->currentText(), "0.1");
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart()) << "the shown exposure is accepted as it stands";
    ASSERT_TRUE(WaitForGrabEnd());
    EXPECT_TRUE(Recorder().Messages().empty());

    // Calls the timer handler directly, so the temperature text appears without waiting for the
    // timer to fire.
    control_->Session().OnTimer(kTemperatureTimer);
    std::string temperature;
    // Only the last text written to the temperature pane is kept.
    for (const auto& [pane, text] : Recorder().StatusTexts())
        if (pane == PaneTemperature) temperature = text;
    EXPECT_EQ(temperature.find(','), std::string::npos) << temperature;
    EXPECT_NE(temperature.find('.'), std::string::npos) << temperature;

    EXPECT_EQ(FormatText("%f / %.1f", 2.0, 946.7), "2.000000 / 946.7");
    // strtod follows the C library's current numeric locale, so this holds only while that locale
    // uses a point.
    EXPECT_EQ(std::strtod("0.25", nullptr), 0.25);

    // The header of a saved frame carries points: any other reader must parse it.
    const std::string card = HeaderCard(dir_.File("frame.fit"), *GrabDocument()->Plane, "EXPTIME");
    ASSERT_FALSE(card.empty());
    // A comma anywhere in the card, not just in its value, fails the check.
    EXPECT_EQ(card.find(','), std::string::npos) << card;
}

// --- Saving the Grab Window during a run ----------------------------------------------------

class SaveDuringRunTest : public OperatorGrabTest {
  protected:
    // Replaces the base fixture's simulator setup with a single 512x512 camera and gps set to
    // absent.
    std::string SimConfig() const override {
        return "cameras = vyrcam0\nvyrcam0.model = KX-1024\n"
               "vyrcam0.size = 512x512\nvyrcam0.row_us = 0\ngps = absent\n";
    }
    void ChooseFrameType(const QString& text) {
        QComboBox* type = Box("frameType");
        const int index = type->findText(text);
        // A fatal assertion here returns only from this helper. The calling test goes on unless it
        // checks for a fatal failure.
        ASSERT_GE(index, 0) << text.toStdString();
        type->setCurrentIndex(index);
    }
    bool SaveGrabWindow() {
        // The path is queued as the answer to the save prompt before Ctrl+S opens it.
        dialogs_.answers.push_back(QString::fromStdString(dir_.File("saved.fit")));
        PressOnFrame(Qt::Key_S, Qt::ControlModifier);
        // Reads the saving state right after the key press. True means the save goes on after the
        // key has been handled.
        return GrabDocument()->IsSaving();
    }
};

TEST_F(SaveDuringRunTest, AFocusRunGoesOnWhileTheGrabWindowIsSaved) {
    ChooseFrameType("Focus");
    // Frames a few milliseconds apart, so that one lands during a save even on a busy machine.
    TypeInto(Box("exposure")->lineEdit(), "0.001");
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    // Waits for the first frame's pixels, so the first save has a picture to write.
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabDocument()->HasPixels(); }));

    // Frames keep coming while saves run; at least one lands during a save and is skipped.
    bool skipped = false;
    // Up to 40 saves are tried, stopping early once a skipped frame is seen.
    for (int save = 0; save < 40 && !skipped; ++save) {
        // The grab window is made active each round so that Ctrl+S saves it and not another
        // document.
        Frame()->ActivateDocument(GrabDocument());
        ASSERT_TRUE(SaveGrabWindow());
        ASSERT_TRUE(ProcessEventsUntil([this] { return !GrabDocument()->IsSaving(); }));
        // All status texts recorded so far are scanned, so a skip from any earlier round also
        // counts.
        for (const auto& [pane, text] : Recorder().StatusTexts())
            if (pane == PaneMessage && text == kFrameSkippedText) skipped = true;
        ASSERT_TRUE(Session().GrabRunning()) << "the save ended the run";
    }
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(Recorder().Messages().empty());
    PressOnFrame(Qt::Key_Pause);
    ASSERT_TRUE(WaitForGrabEnd());
}

TEST_F(SaveDuringRunTest, AGrabRefusedDuringASaveSaysWhy) {
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    // One complete grab leaves the grab window with a picture to save.
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    ASSERT_TRUE(SaveGrabWindow());
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    // Checked with no event processing in between, so the refusal happens within the key press
    // itself.
    EXPECT_FALSE(Session().GrabRunning());
    EXPECT_TRUE(Recorded(kGrabWindowSavingMessage));
    EXPECT_FALSE(Recorded(kNoGrabWindowMessage));
    // Waits for the save to end, so the test does not tear down while a save is running.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !GrabDocument()->IsSaving(); }));
}

TEST_F(SaveDuringRunTest, ASequenceKeepsEveryFrameWhileTheGrabWindowIsSaved) {
    // 0.05 s is 50 ms between frames, which gives saves time to overlap frames.
    TypeInto(Box("delay")->lineEdit(), "0.05");
    // Six frames named from the prefix "seq", written into the test's temporary folder.
    sequence_ = SequenceSettings{dir_.Path().string(), "seq", false, false, false, true, 0, 6};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabStart());
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabDocument()->HasPixels(); }));
    // A new save is started whenever none is running. Events are processed for up to 5 ms per turn
    // until the sequence ends.
    while (Session().GrabRunning()) {
        if (!GrabDocument()->IsSaving()) SaveGrabWindow();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(ProcessEventsUntil([this] { return !GrabDocument()->IsSaving(); }));
    for (int n = 0; n < 6; ++n)
        EXPECT_TRUE(fs::exists(dir_.Path() / ("seqS" + std::to_string(n) + ".FIT"))) << n;
}

// --- End Exposure records what the frame got -------------------------------------------------

TEST_F(OperatorGrabTest, EndExposureRecordsTheTimeActuallyExposed) {
    TypeInto(Box("exposure")->lineEdit(), "10");
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    // Waits until the status shows the exposure under way, so End Exposure cuts a running exposure
    // short.
    ASSERT_TRUE(ProcessEventsUntil([this] { return GrabStatus().startsWith("Exposing ("); }));
    QTest::qWait(600);
    Frame()->Action(CMainFrame::Command::EndExposure)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    const double exposed = GrabDocument()->Plane->ExposureTime;
    EXPECT_GT(exposed, 0.4);
    // The 0.4 s to 2.0 s window around the 600 ms wait leaves slack for a slow machine.
    EXPECT_LT(exposed, 2.0) << "not the 10 s that were set";

    const std::string card = HeaderCard(dir_.File("ended.fit"), *GrabDocument()->Plane, "EXPTIME");
    ASSERT_FALSE(card.empty());
    // A FITS value begins at column 11, after the 8-character keyword and "= ", so the card is
    // offset by 10. strtod skips the leading spaces.
    EXPECT_NEAR(std::strtod(card.c_str() + 10, nullptr), exposed, 1e-3) << card;
}

// --- Sequences never replace their own frames ------------------------------------------------

std::map<std::string, fs::file_time_type> FilesIn(const fs::path& folder) {
    std::map<std::string, fs::file_time_type> files;
    // Only direct entries of the folder are listed, keyed by file name together with their last
    // write time.
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.last_write_time();
    return files;
}

TEST_F(OperatorGrabTest, SequencesWithTheDialogDefaultsKeepEveryFrameAndLaterGrabsAddNewOnes) {
    // The dialog's defaults: no Append Sequence, Overwrite Existing on.
    sequence_ = SequenceSettings{dir_.Path().string(), "m42", false, false, false, true, 0, 3};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    const auto first = FilesIn(dir_.Path());
    EXPECT_EQ(first.size(), 3u);
    // The stored start number has moved from 0 to 3 after three frames.
    EXPECT_EQ(ReadSettingInt(kSequenceSection, kSequenceStartKey, 0), 3);

    // Sequence mode is still on, and shown so.
    EXPECT_TRUE(Frame()->Action(CMainFrame::Command::SequenceGrab)->isChecked());
    EXPECT_TRUE(Panel()->findChild<QLabel*>("sequenceNote")->isVisible());

    // A later plain grab of darks continues the numbering instead of overwriting the lights.
    QComboBox* type = Box("frameType");
    type->setCurrentIndex(type->findText("Dark"));
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    ASSERT_TRUE(WaitForGrabEnd());
    Settle();
    const auto second = FilesIn(dir_.Path());
    // The plain grab in sequence mode adds three new files. The loop below checks that every
    // earlier file keeps its old write time, so none was overwritten.
    EXPECT_EQ(second.size(), 6u);
    for (const auto& [name, written] : first) EXPECT_EQ(second.at(name), written) << name;

    // Abort ends sequence mode.
    PressOnFrame(Qt::Key_Pause);
    Settle();
    EXPECT_FALSE(Frame()->Action(CMainFrame::Command::SequenceGrab)->isChecked());
    EXPECT_FALSE(Panel()->findChild<QLabel*>("sequenceNote")->isVisible());
}

TEST_F(OperatorGrabTest, ASingleFrameSequenceKeepsItsPlainName) {
    sequence_ = SequenceSettings{dir_.Path().string(), "one", false, false, false, true, 0, 1};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(WaitForGrabEnd());
    // A count of 1 gives the bare prefix as the file name, with no frame number.
    EXPECT_TRUE(fs::exists(dir_.Path() / "one.FIT"));
}

// --- A grab that cannot start says why -------------------------------------------------------

TEST_F(OperatorGrabTest, ASubFrameTheCameraRefusesIsReportedWithTheCamerasReason) {
    // A width of 5000 exceeds the camera's range, so the grab fails when the sub-frame is read.
    TypeInto(Edit("width"), "5000");
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    // Waits up to 5 s for the first recorded message, since the failure is reported after the grab
    // has started.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !Recorder().Messages().empty(); }, 5000));
    EXPECT_EQ(Recorder().MessageTexts().front(),
              "The grab ended: the camera could not read the sub-frame "
              "(a value is out of the camera's range).");
    EXPECT_FALSE(Session().GrabRunning());
}

class BasicCameraTest : public OperatorGrabTest {
  protected:
    std::string SimConfig() const override {
        // The camera has no model or size lines, unlike the save tests' camera.
        return "cameras = vyrcam1\nvyrcam1.row_us = 0\ngps = absent\n";
    }
    // Makes the fixture open vyrcam1 instead of its default device.
    std::string DeviceName() const override { return "vyrcam1"; }
};

TEST_F(BasicCameraTest, ThePanelOffersOnlyWhatTheCameraHas) {
    QComboBox* trigger = Box("trigger");
    EXPECT_EQ(trigger->count(), 1) << "no trigger input";
    EXPECT_EQ(trigger->itemText(0), "Normal");
    QComboBox* type = Box("frameType");
    // findText returns -1 when the list has no such item.
    EXPECT_EQ(type->findText("TDI (Light)"), -1);
    EXPECT_EQ(type->findText("Video"), -1);
    EXPECT_FALSE(Edit("tdiRate")->isEnabled());

    // After a grab the panel still offers only that.
    PressOnFrame(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(WaitForGrabStart());
    ASSERT_TRUE(WaitForGrabEnd());
    // The offer is checked again after a grab, since a grab could refill the panel's controls.
    EXPECT_FALSE(Edit("tdiRate")->isEnabled());
    EXPECT_EQ(trigger->count(), 1);
}

}  // namespace
