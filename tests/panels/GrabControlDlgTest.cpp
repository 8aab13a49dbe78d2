// SPDX-License-Identifier: GPL-3.0-or-later
// The grab control panel on the offscreen platform, against the simulated cameras.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "acquisition/GrabParams.h"
#include "acquisition/GrabStatus.h"
#include "base/SettingsStore.h"
#include "base/WindowPosition.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"

namespace {

// Records the codes the panel sends; the shutter's reply is chosen by the test.
class CodeRecorder : public IGrabStatusReceiver {
  public:
    // Status texts are dropped; only the numeric codes and their values are kept, so the tests
    // compare codes alone.
    void PostGrabStatusText(std::string) override {}
    // Posted codes go into the same list as sent ones, in call order, so a test sees posts and
    // sends interleaved as the panel made them.
    void PostGrabStatus(int code, std::intptr_t value) override { codes.push_back({code, value}); }
    // A sent code is recorded like a posted one and answered with whatever the test put in reply.
    // The shutter test sets 5 to make the request fail and 0 to let it succeed.
    std::intptr_t SendGrabStatus(int code, std::intptr_t value) override {
        codes.push_back({code, value});
        return reply;
    }
    // Pairs of code and value, oldest first. Tests clear it before the calls they check, or read
    // only back().
    std::vector<std::pair<int, std::intptr_t>> codes;
    // Zero is the reply the shutter test treats as success.
    std::intptr_t reply = 0;
};

// vyrcam0: imaging area 4096 x 4096 at (48, 20) in a 4160 x 4124 sensor, video, TDI, three
// modes, End Exposure and trigger. vyrcam1: 512 x 512 at (8, 4) in 524 x 520, none of those.
class GrabControlDlgTest : public ::testing::Test {
  protected:
    // The simulator is configured before the panel exists. ResetFirstShowing runs before Create so
    // that every test's panel counts as the first showing, which the placement tests rely on for
    // restoring the stored position.
    void SetUp() override {
        ASSERT_EQ(VYRSimConfigure("cameras = vyrcam0, vyrcam1\ngps = absent\n"), 0);
        CGrabControlDlg::ResetFirstShowing();
        Create();
    }
    // The panel is destroyed before the cameras it was handed are disconnected. The simulator
    // configuration is cleared last, with nullptr.
    void TearDown() override {
        panel_.reset();
        for (CameraHandle h : handles_) VYRDisconnectDevice(h);
        VYRSimConfigure(nullptr);
    }

    // make_unique replaces and destroys any earlier panel, so a test can write settings and call
    // Create again to get a panel built from them. The panel is started with no handle and empty
    // capabilities, which leaves every widget disabled.
    void Create() {
        panel_ = std::make_unique<CGrabControlDlg>(nullptr, &owner_);
        panel_->UpdateForCamera(VYR_NO_HANDLE, {});
        panel_->show();
    }

    // A failed connect is a non-fatal failure, so the test carries on with whatever h holds. Every
    // handle is kept so that TearDown disconnects it.
    CameraHandle Open(const char* name) {
        CameraHandle h = VYR_NO_HANDLE;
        EXPECT_EQ(VYRConnectDevice(&h, name, VYR_DEVICE_CAMERA), 0);
        handles_.push_back(h);
        return h;
    }
    // As the camera session connects: one probe, handed to the panel.
    void Connect(const char* name) {
        const CameraHandle h = Open(name);
        // A later Connect hands the panel a new camera. The shutter test shows this also resets
        // ShutterOpen.
        panel_->UpdateForCamera(h, ProbeCameraCapabilities(h, false));
    }

    template <typename T>
    T* Child(const char* name) {
        // findChild searches all descendants by object name. When nothing matches, the failure
        // message carries the name and nullptr is returned.
        T* child = panel_->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPushButton* Button(const QString& caption) {
        // Captions change with the grab and shutter state (Grab/End, Open/Close Shutter), so a
        // button is found by its current caption. A null result means no button shows that caption
        // now.
        for (QPushButton* b : panel_->findChildren<QPushButton*>())
            if (b->text() == caption) return b;
        return nullptr;
    }
    QCheckBox* Check(const QString& caption) {
        // Found the same way as Button, by the caption shown; nullptr when no check box has it.
        for (QCheckBox* c : panel_->findChildren<QCheckBox*>())
            if (c->text() == caption) return c;
        return nullptr;
    }
    QString Text(const char* edit) { return Child<QLineEdit>(edit)->text(); }
    void Set(const char* edit, const QString& text) { Child<QLineEdit>(edit)->setText(text); }
    // As the operator types: focus, select all, keys.
    void Type(const char* edit, const QString& text) {
        QLineEdit* e = Child<QLineEdit>(edit);
        e->setFocus();
        // Selecting everything first makes the typed keys replace the old text instead of being
        // inserted at the cursor.
        e->selectAll();
        // Key events reach the panel as an operator's typing would, while Set's setText is a
        // programmatic write. The panel reacts differently to the two: in
        // TypedWidthSetsTheUnbinnedRegion, a typed width changes RegionWidth and a set one does
        // not.
        QTest::keyClicks(e, text);
    }
    QStringList Items(const char* box) {
        // Texts are collected in the box's order, so a comparison also checks the ordering.
        QStringList items;
        QComboBox* b = Child<QComboBox>(box);
        for (int i = 0; i < b->count(); ++i) items << b->itemText(i);
        return items;
    }
    void Choose(const char* box, const QString& item) {
        QComboBox* b = Child<QComboBox>(box);
        const int index = b->findText(item);
        // The ASSERT ends only this helper when the item is missing; the calling test goes on.
        ASSERT_GE(index, 0) << item.toStdString();
        // setCurrentIndex does not emit activated, which Qt raises only for user choices. It is
        // emitted by hand so the panel's handler runs as it would for a click.
        b->setCurrentIndex(index);
        emit b->activated(index);
    }

    // Declared before panel_, so it is constructed before the panel and destroyed after it.
    ScopedSettings settings_;
    // Collects the messages the panel shows the operator, read back with MessageTexts.
    OperatorRecorder recorder_;
    // Handed to every panel as its status receiver.
    CodeRecorder owner_;
    std::vector<CameraHandle> handles_;
    std::unique_ptr<CGrabControlDlg> panel_;
};

// With no camera, every child widget is disabled and the frame-type list is empty.
TEST_F(GrabControlDlgTest, StartsWithoutCameraAndSortedLists) {
    for (QWidget* w : panel_->findChildren<QWidget*>())
        EXPECT_FALSE(w->isEnabled())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    EXPECT_TRUE(Items("frameType").isEmpty());
    // The exposure and delay lists are in string order, not numeric order: "1.0" < "10" < "120" <
    // "30" < "5.0". The trigger list keeps its own fixed order.
    EXPECT_EQ(Items("exposure"), QStringList({"0.050", "0.100", "0.250", "0.500", "1.0", "10",
                                              "120", "30", "300", "5.0", "60", "600"}));
    EXPECT_EQ(Items("delay"), QStringList({"0", "0.100", "0.250", "0.500", "1.0", "10", "5.0"}));
    EXPECT_EQ(Items("trigger"), QStringList({"Normal", "External (Low)", "External (HIGH)",
                                             "Control (Low)", "Control (HIGH)"}));
    // The 100 ms default is shown as "0.1" through %g, so it matches no entry in the list
    // ("0.100").
    EXPECT_EQ(Child<QComboBox>("exposure")->currentText(), "0.1") << "100 ms written with %g";
    EXPECT_EQ(Child<QComboBox>("delay")->currentText(), "0");
}

TEST_F(GrabControlDlgTest, StoredTimesAndSwitchesComeBack) {
    // Times are stored in milliseconds: 2500 comes back as "2.5" s and 1500 as "1.5" s.
    WriteSettingInt(kGrabControlSection, "Exposure", 2500);
    WriteSettingInt(kGrabControlSection, "Delay", 1500);
    WriteSettingInt(kGrabControlSection, "UseCursor", 0);
    WriteSettingInt(kGrabControlSection, "FullSensor", 1);
    WriteSettingInt(kGrabControlSection, "BINSquare", 0);
    Create();
    EXPECT_EQ(Child<QComboBox>("exposure")->currentText(), "2.5");
    EXPECT_EQ(Child<QComboBox>("delay")->currentText(), "1.5");
    EXPECT_FALSE(Check("Use cursor")->isChecked());
    EXPECT_TRUE(Check("Entire Sensor")->isChecked());
    EXPECT_FALSE(Check("Square BIN")->isChecked());
}

struct CameraCase {
    const char* camera;
    QStringList frameTypes;
    // codes[i] is the item data expected on frameTypes[i]; the codes do not follow list order.
    std::vector<int> codes;
    bool canEnd;
    bool canTrigger;
};

class GrabControlCameraTest : public GrabControlDlgTest,
                              public ::testing::WithParamInterface<CameraCase> {};

TEST_P(GrabControlCameraTest, ListsAndGrabStateFollowTheCamera) {
    const CameraCase& c = GetParam();
    Connect(c.camera);
    EXPECT_EQ(Items("frameType"), c.frameTypes);
    QComboBox* types = Child<QComboBox>("frameType");
    for (int i = 0; i < types->count(); ++i) EXPECT_EQ(types->itemData(i).toInt(), c.codes[i]);
    EXPECT_EQ(panel_->CanEndExposure, c.canEnd);
    EXPECT_EQ(panel_->CanTrigger, c.canTrigger);
    EXPECT_TRUE(Button("Grab")->isEnabled());
    EXPECT_TRUE(Button("Abort")->isEnabled()) << "enabled after a camera is read";
    EXPECT_FALSE(Child<QPushButton>("triggerButton")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>("yBin")->isEnabled()) << "Square BIN is on by default";

    // While grabbing, the Grab button becomes End when the camera can end an exposure; otherwise
    // it keeps the Grab caption and is disabled. The settings fields and Open Shutter are
    // disabled, while Abort and Background flush stay usable.
    panel_->SetGrabState(true);
    QPushButton* grab = c.canEnd ? Button("End") : Button("Grab");
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->isEnabled(), c.canEnd) << "without End Exposure the button is disabled";
    EXPECT_EQ(Child<QPushButton>("triggerButton")->isEnabled(), c.canTrigger);
    EXPECT_TRUE(Button("Abort")->isEnabled());
    for (const char* name : {"exposure", "delay", "frameType", "cameraMode", "trigger"})
        EXPECT_FALSE(Child<QComboBox>(name)->isEnabled()) << name;
    for (const char* name : {"offsetX", "width", "height", "xBin", "tdiRate"})
        EXPECT_FALSE(Child<QLineEdit>(name)->isEnabled()) << name;
    EXPECT_FALSE(Button("Open Shutter")->isEnabled());
    EXPECT_TRUE(Check("Background flush sensor")->isEnabled());

    // After the grab, Abort is disabled, though it was enabled straight after connecting. Y Bin is
    // re-enabled even with Square BIN on.
    panel_->SetGrabState(false);
    EXPECT_TRUE(Button("Grab")->isEnabled());
    EXPECT_FALSE(Button("Abort")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("triggerButton")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>("yBin")->isEnabled()) << "whatever Square BIN says";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, GrabControlCameraTest,
    ::testing::Values(
        CameraCase{"vyrcam0",
                   {"Normal", "Focus", "Video", "Dark", "Bias", "TDI (Light)", "TDI (Dark)"},
                   {0, 2, 6, 1, 4, 7, 8},
                   true,
                   true},
        CameraCase{"vyrcam1", {"Normal", "Focus", "Dark", "Bias"}, {0, 2, 1, 4}, false, false}));

TEST_F(GrabControlDlgTest, CameraIdentityModesAndImagingArea) {
    Connect("vyrcam0");
    EXPECT_EQ(Items("cameraMode"), QStringList({"High Quality", "Fast Readout", "Low Noise"}));
    // The imaging area's corner on the sensor is (48, 20), and FullAreaCorner[0] is the sensor
    // width, 4160.
    EXPECT_EQ(panel_->ImagingArea[0], 48);
    EXPECT_EQ(panel_->ImagingArea[1], 20);
    EXPECT_EQ(panel_->FullAreaCorner[0], 4160);
    EXPECT_EQ(Text("offsetX"), "0");
    EXPECT_EQ(Text("width"), "4096");
    EXPECT_EQ(Text("height"), "4096");

    ASSERT_TRUE(panel_->CollectValues());
    const GrabPanelValues& v = panel_->Values();
    EXPECT_EQ(v.ModelText, "KX-4096");
    EXPECT_FALSE(v.SerialText.empty());
    EXPECT_EQ(v.CameraModeText, "High Quality");
    // The edit shows offset 0, relative to the imaging area, while the collected value is 0 + 48.
    EXPECT_EQ(v.OffsetX, 48) << "offsets are handed on absolute on the sensor";
    EXPECT_EQ(v.OffsetY, 20);

    // With Entire Sensor on, the size becomes the full 4160 x 4124 sensor and the offsets become
    // absolute 0.
    Check("Entire Sensor")->click();  // also resets the sub-frame to the full area
    EXPECT_EQ(Text("width"), "4160");
    EXPECT_EQ(Text("height"), "4124");
    ASSERT_TRUE(panel_->CollectValues());
    EXPECT_EQ(panel_->Values().OffsetX, 0);
    EXPECT_EQ(panel_->Values().OffsetY, 0);
}

TEST_F(GrabControlDlgTest, SquareBinHalvesBothSizesAndKeepsTheRegion) {
    Connect("vyrcam1");  // 512 x 512
    // With Square BIN on, Y Bin follows X Bin. 512 / 2 gives 256 for both sizes, while RegionWidth
    // and RegionHeight stay at the unbinned 512.
    Type("xBin", "2");
    EXPECT_EQ(Text("yBin"), "2");
    EXPECT_EQ(Text("width"), "256");
    EXPECT_EQ(Text("height"), "256");
    EXPECT_EQ(panel_->RegionWidth, 512);
    EXPECT_EQ(panel_->RegionHeight, 512);

    Check("Square BIN")->click();  // off: Y Bin is the operator's again
    EXPECT_TRUE(Child<QLineEdit>("yBin")->isEnabled());
    Type("yBin", "3");
    // Sizes use integer division: 512 / 3 = 170.67 is shown as 170.
    EXPECT_EQ(Text("height"), "170");
    EXPECT_EQ(Text("width"), "256");
    // stepUp starts from the edit's current 2, giving 3, and the width follows to 512 / 3 = 170.
    Child<QSpinBox>("xBinSpin")->stepUp();  // from the edit's 2
    EXPECT_EQ(Text("xBin"), "3");
    EXPECT_EQ(Text("width"), "170");
}

TEST_F(GrabControlDlgTest, TypedWidthSetsTheUnbinnedRegion) {
    Connect("vyrcam1");
    Check("Square BIN")->click();
    Type("xBin", "3");
    // A typed width is multiplied back by the bin: 100 × 3 = 300 unbinned. With the bin back at 1,
    // the width shows 300.
    Type("width", "100");
    EXPECT_EQ(panel_->RegionWidth, 300);
    Type("xBin", "1");
    EXPECT_EQ(Text("width"), "300");
    Set("width", "7");  // the panel's own writes leave the region alone
    EXPECT_EQ(panel_->RegionWidth, 300);
}

TEST_F(GrabControlDlgTest, OffsetsAreRelativeToTheImagingArea) {
    Connect("vyrcam1");  // imaging area at (8, 4)
    ASSERT_TRUE(panel_->CollectValues());
    // Collected offsets add the imaging-area corner: 0 + 8 and 0 + 4.
    EXPECT_EQ(panel_->Values().OffsetX, 8);
    EXPECT_EQ(panel_->Values().OffsetY, 4);
    EXPECT_EQ(Text("offsetX"), "0") << "the edit keeps the relative value";
}

struct CollectCase {
    const char* field;  // edit or drop-down
    const char* text;
    // An empty message means the value passes; otherwise it is the one message expected.
    std::string message;  // empty: passes
};

class GrabControlCollectTest : public GrabControlDlgTest,
                               public ::testing::WithParamInterface<CollectCase> {};

TEST_P(GrabControlCollectTest, ChecksEachField) {
    // A camera with TDI: the rate field is offered only for such a camera.
    Connect("vyrcam0");
    const CollectCase& c = GetParam();
    // Drop-downs take the text as edit text, and line edits take it through setText.
    if (QComboBox* box = panel_->findChild<QComboBox*>(c.field))
        box->setEditText(c.text);
    else
        Set(c.field, c.text);
    // -5 is a marker: a successful collect stores the exposure over it, and a failing one leaves
    // it in place.
    WriteSettingInt(kGrabControlSection, "Exposure", -5);
    const bool ok = panel_->CollectValues();
    EXPECT_EQ(ok, c.message.empty());
    if (c.message.empty()) {
        EXPECT_TRUE(recorder_.MessageTexts().empty());
        EXPECT_NE(ReadSettingInt(kGrabControlSection, "Exposure", -5), -5);
    } else {
        EXPECT_EQ(recorder_.MessageTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(ReadSettingInt(kGrabControlSection, "Exposure", -5), -5) << "nothing stored";
        // On failure, focus moves to the field that failed.
        EXPECT_EQ(panel_->focusWidget(), panel_->findChild<QWidget*>(c.field));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, GrabControlCollectTest,
    ::testing::Values(
        CollectCase{"height", "65536", ""},
        CollectCase{"width", "8193", "Enter an integer between 1 and 8192."},
        CollectCase{"height", "0", "Enter an integer between 1 and 65536."},
        CollectCase{"xBin", "256", "Enter an integer between 1 and 255."},
        CollectCase{"offsetY", "8193", "Enter an integer between 0 and 8192."},
        CollectCase{"tdiRate", "16000001", "Enter an integer between 0 and 16000000."},
        CollectCase{"exposure", "abc", "Enter a number."},
        CollectCase{"exposure", "16777217", "Enter a number between 0 and 16777216."},
        CollectCase{"exposure", "3000000", "Enter a number between 0 and 2147483.647."},
        CollectCase{"delay", "-1", "Enter a number between 0 and 16777216."},
        CollectCase{"delay", "2147484", "Enter a number between 0 and 2147483.647."}));

// Seconds are turned into milliseconds and truncated: 0.0005 s gives 0.5 ms and so 0, 1.9999 s
// gives 1999.9 and so 1999, and 2147483.647 s gives exactly 2147483647. The exposure is stored in
// milliseconds.
TEST_F(GrabControlDlgTest, TimesAreTruncatedToWholeMilliseconds) {
    Connect("vyrcam1");
    for (auto [text, ms] :
         {std::pair{"0.0005", 0}, {"1.9999", 1999}, {"2147483.647", 2147483647}}) {
        Child<QComboBox>("exposure")->setEditText(text);
        Child<QComboBox>("delay")->setEditText(text);
        ASSERT_TRUE(panel_->CollectValues()) << text;
        EXPECT_EQ(panel_->Values().ExposureMs, ms) << text;
        EXPECT_EQ(panel_->Values().DelayMs, ms) << text;
        EXPECT_EQ(ReadSettingInt(kGrabControlSection, "Exposure", -1), ms);
    }
}

TEST_F(GrabControlDlgTest, FrameTypeCodesAndTextsTravel) {
    Connect("vyrcam0");
    // Normal and Video both give "Light Frame", and the TDI entries give an empty text.
    for (auto [entry, code, text] : {std::tuple{"Normal", 0, "Light Frame"},
                                     {"Video", 6, "Light Frame"},
                                     {"Dark", 1, "Dark Frame"},
                                     {"Bias", 4, "Bias Frame"},
                                     {"TDI (Light)", 7, ""},
                                     {"TDI (Dark)", 8, ""}}) {
        Choose("frameType", entry);
        ASSERT_TRUE(panel_->CollectValues());
        EXPECT_EQ(panel_->Values().FrameType, code) << entry;
        EXPECT_EQ(panel_->Values().FrameTypeText, text) << entry;
        // Each collect ends by posting or sending the chosen frame-type code to the owner.
        EXPECT_EQ(owner_.codes.back(),
                  (std::pair<int, std::intptr_t>{GRAB_STATUS_FRAMETYPE, code}));
    }
    Choose("trigger", "Control (HIGH)");
    ASSERT_TRUE(panel_->CollectValues());
    EXPECT_EQ(panel_->Values().TriggerMode, 12);
}

TEST_F(GrabControlDlgTest, ModeAndFlushChoicesAreSentToTheOwner) {
    Connect("vyrcam0");
    // The codes from connecting are cleared, so only the three below are compared.
    owner_.codes.clear();
    // Low Noise is the third mode, sent as 2. The flush box starts checked, so the two clicks send
    // 0 and then 1.
    Choose("cameraMode", "Low Noise");
    Check("Background flush sensor")->click();
    Check("Background flush sensor")->click();
    EXPECT_EQ(owner_.codes,
              (std::vector<std::pair<int, std::intptr_t>>{
                  {GRAB_STATUS_MODE, 2}, {GRAB_STATUS_BGFLUSH, 0}, {GRAB_STATUS_BGFLUSH, 1}}));
}

TEST_F(GrabControlDlgTest, RegionFromCursor) {
    Connect("vyrcam0");  // imaging area at (48, 20)
    Type("xBin", "2");
    // The rectangle is in sensor coordinates. Its corner minus (48, 20) gives offsets (100, 50);
    // its 200 x 100 size binned by 2 gives 100 x 50, and the unbinned width stays 200.
    panel_->SetRegionFromCursor({148, 70, 348, 170});
    EXPECT_EQ(Text("offsetX"), "100");
    EXPECT_EQ(Text("offsetY"), "50");
    EXPECT_EQ(Text("width"), "100");
    EXPECT_EQ(Text("height"), "50");
    EXPECT_EQ(panel_->RegionWidth, 200);

    // A rectangle with zero width changes nothing.
    panel_->SetRegionFromCursor({10, 10, 10, 90});  // empty: ignored
    EXPECT_EQ(panel_->RegionWidth, 200);
    Check("Entire Sensor")->click();
    panel_->SetRegionFromCursor({148, 70, 348, 170});
    // With Entire Sensor on, offsets are absolute, so 148 is not reduced by the imaging corner.
    EXPECT_EQ(Text("offsetX"), "148");
    // The click turns Use cursor off, so the next rectangle leaves the offset at 148.
    Check("Use cursor")->click();
    panel_->SetRegionFromCursor({0, 0, 10, 10});
    EXPECT_EQ(Text("offsetX"), "148");
}

TEST_F(GrabControlDlgTest, ShutterButtonFollowsTheReply) {
    Connect("vyrcam0");
    owner_.reply = 5;
    Button("Open Shutter")->click();
    // Both clicks send GRAB_STATUS_SHUTTER with 1; only the zero reply flips the state and the
    // caption.
    EXPECT_FALSE(panel_->ShutterOpen) << "a failing reply changes nothing";
    owner_.reply = 0;
    Button("Open Shutter")->click();
    EXPECT_TRUE(panel_->ShutterOpen);
    ASSERT_NE(Button("Close Shutter"), nullptr);
    EXPECT_EQ(owner_.codes, (std::vector<std::pair<int, std::intptr_t>>{{GRAB_STATUS_SHUTTER, 1},
                                                                        {GRAB_STATUS_SHUTTER, 1}}));
    Connect("vyrcam1");
    EXPECT_FALSE(panel_->ShutterOpen);
    EXPECT_NE(Button("Open Shutter"), nullptr) << "the caption follows the reset state";
}

TEST_F(GrabControlDlgTest, GrabButtonCommands) {
    int grabs = 0, ends = 0, aborts = 0, triggers = 0;
    QObject::connect(panel_.get(), &CGrabControlDlg::grabFrameRequested, [&] { ++grabs; });
    QObject::connect(panel_.get(), &CGrabControlDlg::endExposureRequested, [&] { ++ends; });
    QObject::connect(panel_.get(), &CGrabControlDlg::abortFrameRequested, [&] { ++aborts; });
    QObject::connect(panel_.get(), &CGrabControlDlg::triggerExposureRequested, [&] { ++triggers; });
    Connect("vyrcam0");
    Button("Grab")->click();
    // End exists only in the grabbing state, and clicking it disables it. Each of the four signals
    // fires once.
    panel_->SetGrabState(true);
    Child<QPushButton>("triggerButton")->click();
    Button("Abort")->click();
    Button("End")->click();
    EXPECT_FALSE(Button("End")->isEnabled());
    EXPECT_EQ(std::tuple(grabs, ends, aborts, triggers), std::tuple(1, 1, 1, 1));
}

TEST_F(GrabControlDlgTest, PlacementIsStoredOnCloseAndRestoredOnTheFirstShowing) {
    EXPECT_EQ(ReadSettingInt(kGrabControlSection, "Left", -1), -1);
    // Closing stores Left, Right and Status, and Right ends up greater than Left.
    panel_->move(120, 90);
    panel_->close();
    EXPECT_FALSE(panel_->isVisible());
    const int left = ReadSettingInt(kGrabControlSection, "Left", -1);
    EXPECT_NE(left, -1);
    EXPECT_NE(ReadSettingInt(kGrabControlSection, "Status", -1), -1);
    EXPECT_GT(ReadSettingInt(kGrabControlSection, "Right", -1), left);

    WriteSettingInt(kGrabControlSection, "Left", 200);
    WriteSettingInt(kGrabControlSection, "Top", 150);
    CGrabControlDlg::ResetFirstShowing();
    Create();
    EXPECT_EQ(panel_->frameGeometry().topLeft(),
              QPoint(200, 150) + panel_->screen()->availableGeometry().topLeft());
    panel_->hide();
    panel_->move(10, 10);
    panel_->show();
    EXPECT_EQ(panel_->pos(), QPoint(10, 10)) << "later showings keep the position";
}

TEST_F(GrabControlDlgTest, AStoredPlaceFarOffComesBackWithTheTitleBarOnTheScreen) {
    panel_->close();
    const QPoint stored[] = {{-100000, -100000}, {100000, 100000}, {-50, 40}, {40, -300}};
    for (const QPoint& at : stored) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        WriteSettingInt(kGrabControlSection, "Left", at.x());
        WriteSettingInt(kGrabControlSection, "Top", at.y());
        CGrabControlDlg::ResetFirstShowing();
        Create();
        const QRect screen = panel_->screen()->availableGeometry();
        const QRect frame = panel_->frameGeometry();
        EXPECT_GE(frame.left(), screen.left());
        // A frame wider than the screen only has to start inside it. The top must leave
        // kTitleBarRoom on the screen.
        EXPECT_LE(frame.left() + std::min(frame.width(), screen.width()), screen.right() + 1);
        EXPECT_GE(frame.top(), screen.top());
        EXPECT_LE(frame.top() + kTitleBarRoom, screen.bottom() + 1);
        panel_->close();
    }
}

}  // namespace
