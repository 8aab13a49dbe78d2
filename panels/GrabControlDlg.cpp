// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/GrabControlDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "acquisition/GrabParams.h"
#include "acquisition/GrabStatus.h"
#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "base/WindowPosition.h"

namespace {

// Upper bounds for the checks in CollectValues; kMaxBin also sets the range of both bin spin boxes
// and the clamp used when an edit's text is copied into its spin box.
constexpr int kMaxBin = 255;
constexpr int kMaxWidth = 8192;
constexpr int kMaxHeight = 65536;
constexpr int kMaxOffset = 8192;
constexpr double kMaxSeconds = 16777216.0;
constexpr int kMaxTdiRate = 16000000;
// The largest time whose millisecond count still fits a signed 32-bit number.
constexpr double kMaxMillisecondSeconds = INT_MAX / 1000.0;

struct FrameTypeEntry {
    const char* text;
    int code;
};

// Pairs the shown text with the trigger code kept as item data; FillTriggers treats code 0 as the
// one entry a camera without a software trigger still gets.
struct TriggerEntry {
    const char* text;
    int code;
};

// Order matters: "Normal" comes first, so it becomes index 0, which FillTriggers and
// UpdateForCamera select by default.
constexpr TriggerEntry kTriggers[] = {{"Normal", 0},
                                      {"External (Low)", VYR_TRIGGER_LOW},
                                      {"External (HIGH)", VYR_TRIGGER_HIGH},
                                      {"Control (Low)", VYR_EXPOSURE_CONTROL_LOW},
                                      {"Control (HIGH)", VYR_EXPOSURE_CONTROL_HIGH}};

// Preset times in seconds, kept as text; once FillSorted sorts them the list reads 0.050, 0.100,
// 0.250, 0.500, 1.0, 10, 120, 30, 300, 5.0, 60, 600.
const char* const kExposures[] = {"0.050", "0.100", "0.250", "0.500", "1.0", "5.0",
                                  "10",    "30",    "60",    "120",   "300", "600"};
// Sorted as text this becomes 0, 0.100, 0.250, 0.500, 1.0, 10, 5.0.
const char* const kDelays[] = {"0", "0.100", "0.250", "0.500", "1.0", "5.0", "10"};

// The lists show their entries sorted as text, the way a sorted drop-down does.
template <std::size_t N>
void FillSorted(QComboBox* box, const char* const (&entries)[N]) {
    QStringList texts;
    for (const char* entry : entries) texts << QString::fromLatin1(entry);
    // Comparison is character by character, not numeric: "1.0" sorts before "10" because '.'
    // precedes '0', and "120" before "30".
    std::sort(texts.begin(), texts.end());
    box->addItems(texts);
    // Selects the first sorted entry; for exposure and delay the constructor then overwrites the
    // edit text with the stored value.
    box->setCurrentIndex(0);
}

// An editable list whose typed text is taken exactly as typed: no inline completion (typing
// "12" must not become "120") and no typed value added to the fixed, sorted list.
QComboBox* TypedNumberBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

QLineEdit* DigitsEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // Only digits or empty text are accepted, so no sign or decimal point can be typed; empty text
    // reads as 0 through EditInt.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

// Edit text as a decimal integer; text that is no number reads as 0.
int EditInt(const QLineEdit* edit) {
    int value = 0;
    // value is used only when the parse reports success.
    return ParseDialogInt(edit->text().toStdString(), value) ? value : 0;
}

// "%g" drops trailing zeros, so a stored 100 ms shows as "0.1" rather than the list's "0.100".
QString GFormat(double value) {
    return QString::fromStdString(FormatText("%g", value));
}

// Normal, focus and video frames all count as light frames; the TDI codes and -1 (no frame type
// chosen) give an empty text.
const char* FrameTypeText(int code) {
    switch (code) {
        case FRAME_NORMAL:
        case FRAME_FOCUS:
        case FRAME_VIDEO:
            return "Light Frame";
        case FRAME_DARK:
            return "Dark Frame";
        case FRAME_BIAS:
            return "Bias Frame";
        default:
            return "";
    }
}

// Shared by every panel in the process, not kept per object; cleared by the first showEvent and
// set again only by ResetFirstShowing.
bool firstShowing = true;

}  // namespace

CGrabControlDlg::CGrabControlDlg(QWidget* parent, IGrabStatusReceiver* owner)
    : QDialog(parent), owner_(owner) {
    setWindowTitle("Grab Control");
    setModal(false);
    // Must run first: every later step here uses the widgets it creates.
    CreateControls();

    // Initialisation: lists, stored values, bin rules, shown times.
    xBinSpin_->setRange(1, kMaxBin);
    yBinSpin_->setRange(1, kMaxBin);
    FillSorted(exposure_, kExposures);
    FillSorted(delay_, kDelays);
    FillTriggers();
    // Sets the Square BIN box from the store, so the check just below sees the stored choice.
    LoadSettings();
    // OnXBinChanged copies X into Y only while the panel is visible, and it is still hidden here,
    // so the square rule is applied directly.
    if (squareBin_->isChecked()) {
        yBin_->setEnabled(false);
        yBin_->setText(xBin_->text());
    }
    // Starts checked whatever was shown before; setChecked does not emit clicked, so nothing is
    // posted to the owner.
    backgroundFlush_->setChecked(true);
    // Called directly to derive the width text from RegionWidth, which is still 0, so the field
    // shows "0".
    OnXBinChanged();
    // Stored milliseconds become seconds: the default 100 ms gives 0.1 s.
    ExposureSeconds = values_.ExposureMs / 1000.0;
    DelaySeconds = values_.DelayMs / 1000.0;
    exposure_->setEditText(GFormat(ExposureSeconds));
    delay_->setEditText(GFormat(DelaySeconds));
}

CGrabControlDlg::~CGrabControlDlg() = default;

void CGrabControlDlg::CreateControls() {
    auto* layout = new QVBoxLayout(this);

    auto* timing = new QGridLayout;
    exposure_ = TypedNumberBox(this, "exposure");
    delay_ = TypedNumberBox(this, "delay");
    frameType_ = new QComboBox(this);
    frameType_->setObjectName("frameType");
    cameraMode_ = new QComboBox(this);
    cameraMode_->setObjectName("cameraMode");
    trigger_ = new QComboBox(this);
    trigger_->setObjectName("trigger");
    timing->addWidget(new QLabel("Exposure", this), 0, 0);
    timing->addWidget(exposure_, 0, 1);
    timing->addWidget(new QLabel("Delay", this), 0, 2);
    timing->addWidget(delay_, 0, 3);
    timing->addWidget(new QLabel("Type", this), 1, 0);
    timing->addWidget(frameType_, 1, 1);
    // The mode list spans two columns beside the frame type.
    timing->addWidget(cameraMode_, 1, 2, 1, 2);
    timing->addWidget(new QLabel("Trigger", this), 2, 0);
    timing->addWidget(trigger_, 2, 1);
    // Beside the trigger, where the panel has room: the rest of its layout stays as it is.
    filterLabel_ = new QLabel("Filter", this);
    filter_ = new QComboBox(this);
    filter_->setObjectName("filter");
    timing->addWidget(filterLabel_, 2, 2);
    timing->addWidget(filter_, 2, 3);
    // The filter row stays hidden until SetFilters receives at least one name.
    filterLabel_->hide();
    filter_->hide();
    // The list index starts at 0 and slots start at 1: choosing the third entry (index 2) emits
    // filterChosen(3).
    connect(filter_, &QComboBox::activated, this,
            [this](int index) { emit filterChosen(index + 1); });
    layout->addLayout(timing);

    acquisition_ = new QGroupBox("Acquisition Parameters", this);
    auto* grid = new QGridLayout(acquisition_);
    offsetX_ = DigitsEdit(acquisition_, "offsetX");
    offsetY_ = DigitsEdit(acquisition_, "offsetY");
    width_ = DigitsEdit(acquisition_, "width");
    height_ = DigitsEdit(acquisition_, "height");
    xBin_ = DigitsEdit(acquisition_, "xBin");
    yBin_ = DigitsEdit(acquisition_, "yBin");
    tdiRate_ = DigitsEdit(acquisition_, "tdiRate");
    xBinSpin_ = new QSpinBox(acquisition_);
    xBinSpin_->setObjectName("xBinSpin");
    yBinSpin_ = new QSpinBox(acquisition_);
    yBinSpin_->setObjectName("yBinSpin");
    for (QSpinBox* spin : {xBinSpin_, yBinSpin_}) {
        // Only the arrows: the edit beside it holds the number.
        spin->setFixedWidth(spin->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 6);
        spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
    reset_ = new QPushButton("Reset", acquisition_);
    useCursor_ = new QCheckBox("Use cursor", acquisition_);
    entireSensor_ = new QCheckBox("Entire Sensor", acquisition_);
    squareBin_ = new QCheckBox("Square BIN", acquisition_);
    grid->addWidget(new QLabel("Offset", acquisition_), 0, 0);
    grid->addWidget(offsetX_, 0, 1);
    grid->addWidget(offsetY_, 0, 2);
    grid->addWidget(reset_, 0, 3);
    grid->addWidget(new QLabel("Width", acquisition_), 1, 0);
    grid->addWidget(width_, 1, 1);
    grid->addWidget(new QLabel("Height", acquisition_), 1, 2);
    grid->addWidget(height_, 1, 3);
    grid->addWidget(useCursor_, 2, 1);
    grid->addWidget(entireSensor_, 2, 2, 1, 2);
    auto* bins = new QHBoxLayout;
    bins->addWidget(new QLabel("X Bin", acquisition_));
    bins->addWidget(xBin_);
    bins->addWidget(xBinSpin_);
    bins->addWidget(new QLabel("Y Bin", acquisition_));
    bins->addWidget(yBin_);
    bins->addWidget(yBinSpin_);
    bins->addWidget(squareBin_);
    grid->addLayout(bins, 3, 0, 1, 4);
    grid->addWidget(new QLabel("TDI Rate", acquisition_), 4, 0);
    grid->addWidget(tdiRate_, 4, 1);
    grid->addWidget(new QLabel("uSec", acquisition_), 4, 2);
    layout->addWidget(acquisition_);

    backgroundFlush_ = new QCheckBox("Background flush sensor", this);
    layout->addWidget(backgroundFlush_);
    calibrateFrames_ = new QCheckBox("Calibrate Frames", this);
    calibrateFrames_->setObjectName("calibrateFrames");
    layout->addWidget(calibrateFrames_);

    auto* buttons = new QHBoxLayout;
    grab_ = new QPushButton("Grab", this);
    grab_->setDefault(true);
    abort_ = new QPushButton("Abort", this);
    triggerButton_ = new QPushButton("Trigger", this);
    triggerButton_->setObjectName("triggerButton");
    shutter_ = new QPushButton("Open Shutter", this);
    for (QPushButton* button : {grab_, abort_, triggerButton_, shutter_})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    sequenceNote_ = new QLabel("Sequence mode: Grab continues the sequence, Abort ends it.", this);
    sequenceNote_->setObjectName("sequenceNote");
    sequenceNote_->setWordWrap(true);
    sequenceNote_->hide();
    layout->addWidget(sequenceNote_);

    // These texts are set before any handler is connected, so none of the recalculations below run
    // for them.
    xBin_->setText("1");
    yBin_->setText("1");
    offsetX_->setText("0");
    offsetY_->setText("0");
    width_->setText("0");
    height_->setText("0");
    tdiRate_->setText("0");
    // Enabled only by SetGrabState while a grab runs and the camera can be triggered.
    triggerButton_->setEnabled(false);

    // Only what the operator types changes the unbinned region; the panel's own writes do not.
    connect(width_, &QLineEdit::textEdited, this,
            [this] { RegionWidth = EditInt(width_) * XBinValue(); });
    // Example: typing 100 with a Y bin of 2 makes RegionHeight 200.
    connect(height_, &QLineEdit::textEdited, this,
            [this] { RegionHeight = EditInt(height_) * YBinValue(); });
    // A bin change rederives the binned width from the unbinned RegionWidth: 1000 pixels at bin 3
    // shows "333", integer division.
    connect(xBin_, &QLineEdit::textChanged, this, &CGrabControlDlg::OnXBinChanged);
    connect(yBin_, &QLineEdit::textChanged, this, &CGrabControlDlg::OnYBinChanged);
    // The arrows step from the number in the edit, as a spin control bound to its edit does.
    for (auto [edit, spin] : {std::pair{xBin_, xBinSpin_}, std::pair{yBin_, yBinSpin_}}) {
        // The blocker keeps the spin box's valueChanged from writing the clamped number back into
        // the edit, which would rewrite text while it is typed (an emptied field would jump to
        // "1").
        connect(edit, &QLineEdit::textChanged, spin, [edit = edit, spin = spin] {
            const QSignalBlocker quiet(spin);
            // Empty text or 0 gives 1, and 300 gives 255.
            spin->setValue(std::clamp(EditInt(edit), 1, kMaxBin));
        });
    }
    // Writing the edit fires its textChanged, so an arrow press also runs OnXBinChanged and the
    // spin sync above, which is blocked from echoing back.
    connect(xBinSpin_, &QSpinBox::valueChanged, this,
            [this](int value) { xBin_->setText(QString::number(value)); });
    connect(yBinSpin_, &QSpinBox::valueChanged, this,
            [this](int value) { yBin_->setText(QString::number(value)); });
    // clicked fires only for the operator; the setChecked calls in LoadSettings do not reach
    // OnSquareBinClicked.
    connect(squareBin_, &QCheckBox::clicked, this, &CGrabControlDlg::OnSquareBinClicked);
    connect(reset_, &QPushButton::clicked, this, &CGrabControlDlg::ResetSubframe);
    // Toggling Entire Sensor recomputes the region against the newly chosen area and zeroes the
    // offsets.
    connect(entireSensor_, &QCheckBox::clicked, this, &CGrabControlDlg::ResetSubframe);
    connect(grab_, &QPushButton::clicked, this, &CGrabControlDlg::OnGrabClicked);
    // Abort and Trigger are passed straight on as signals, with no state change in the panel.
    connect(abort_, &QPushButton::clicked, this, &CGrabControlDlg::abortFrameRequested);
    connect(triggerButton_, &QPushButton::clicked, this,
            &CGrabControlDlg::triggerExposureRequested);
    connect(shutter_, &QPushButton::clicked, this, &CGrabControlDlg::OnShutterClicked);
    // activated: the operator's choices only, not the panel's own filling of the lists.
    connect(cameraMode_, &QComboBox::activated, this, [this](int index) {
        // The index is posted as it stands; it follows the order of capabilities_.Modes as filled
        // by UpdateForCamera.
        if (owner_) owner_->PostGrabStatus(GRAB_STATUS_MODE, index);
    });
    connect(frameType_, &QComboBox::activated, this, [this](int index) {
        if (owner_)
            owner_->PostGrabStatus(GRAB_STATUS_FRAMETYPE, frameType_->itemData(index).toInt());
    });
    connect(backgroundFlush_, &QCheckBox::clicked, this, [this](bool checked) {
        if (owner_) owner_->PostGrabStatus(GRAB_STATUS_BGFLUSH, checked ? 1 : 0);
    });
    connect(calibrateFrames_, &QCheckBox::clicked, this, &CGrabControlDlg::calibrateFramesToggled);
}

void CGrabControlDlg::LoadSettings() {
    // The defaults apply when the store lacks a key: 100 ms exposure, no delay, cursor on, full
    // sensor off, square bins on.
    values_.ExposureMs = ReadSettingInt(kGrabControlSection, "Exposure", 100);
    values_.DelayMs = ReadSettingInt(kGrabControlSection, "Delay", 0);
    useCursor_->setChecked(ReadSettingInt(kGrabControlSection, "UseCursor", 1) != 0);
    entireSensor_->setChecked(ReadSettingInt(kGrabControlSection, "FullSensor", 0) != 0);
    squareBin_->setChecked(ReadSettingInt(kGrabControlSection, "BINSquare", 1) != 0);
}

// Never below 1, so it can serve as a divisor; empty text or 0 counts as 1.
int CGrabControlDlg::XBinValue() const {
    return std::max(EditInt(xBin_), 1);
}
int CGrabControlDlg::YBinValue() const {
    return std::max(EditInt(yBin_), 1);
}

void CGrabControlDlg::OnXBinChanged() {
    // Copying X into Y fires Y's textChanged, so the height follows the new bin as well.
    if (isVisible() && squareBin_->isChecked()) {
        yBin_->setEnabled(false);
        yBin_->setText(xBin_->text());
    }
    width_->setText(QString::number(RegionWidth / XBinValue()));
}

void CGrabControlDlg::OnYBinChanged() {
    // Example: RegionHeight 1000 with Y bin 4 shows "250".
    height_->setText(QString::number(RegionHeight / YBinValue()));
}

void CGrabControlDlg::OnSquareBinClicked(bool checked) {
    // Checking copies X into Y, which also recomputes the height; unchecking only re-enables Y and
    // keeps its current value.
    if (checked) {
        yBin_->setEnabled(false);
        yBin_->setText(xBin_->text());
    } else {
        yBin_->setEnabled(true);
    }
}

// --- Camera ----------------------------------------------------------------------------------

void CGrabControlDlg::UpdateForCamera(CameraHandle handle, const CameraCapabilities& capabilities) {
    // The shutter state is cleared whenever the camera changes, whether one was opened or closed.
    ShutterOpen = false;
    // The caption follows the state, so the next press opens the shutter as it says.
    shutter_->setText("Open Shutter");
    // Without a handle the value-initialised capabilities replace any old ones, so nothing from a
    // previous camera stays.
    capabilities_ = handle == VYR_NO_HANDLE ? CameraCapabilities{} : capabilities;
    CanTrigger = false;
    // Returns the buttons to idle; the enable states it sets are overridden by EnableAll below.
    SetGrabState(false);

    // A camera counts as usable only when its capabilities were actually described.
    const bool ok = handle != VYR_NO_HANDLE && capabilities_.Described;
    if (ok) {
        // The areas must be copied before ResetSubframe, which derives the region from them.
        std::copy(std::begin(capabilities_.FullAreaCorner), std::end(capabilities_.FullAreaCorner),
                  FullAreaCorner);
        std::copy(std::begin(capabilities_.ImagingArea), std::end(capabilities_.ImagingArea),
                  ImagingArea);
        CanEndExposure = capabilities_.EndExposure;
        CanTrigger = capabilities_.SoftwareTrigger;
        ResetSubframe();
        cameraMode_->clear();
        values_.ModelText = capabilities_.Model;
        values_.SerialText = capabilities_.Serial;
        for (const std::string& mode : capabilities_.Modes)
            cameraMode_->addItem(QString::fromLatin1(mode.c_str()));
        const int current = capabilities_.CurrentMode;
        // A current mode beyond the list leaves no mode selected.
        cameraMode_->setCurrentIndex(current < cameraMode_->count() ? current : -1);
        FillFrameTypes();
    }

    // Set before FillTriggers and ApplyCapabilities, which both read it.
    cameraOpen_ = ok;
    if (!ok) frameType_->clear();
    FillTriggers();
    // Reaches every child widget, Grab and Abort included, so without a camera the whole panel is
    // greyed out.
    EnableAll(ok);
    // EnableAll turned it on; it belongs enabled only while grabbing.
    triggerButton_->setEnabled(false);
    // EnableAll(true) re-enabled the Y bin, so the square rule is applied again.
    if (ok && squareBin_->isChecked()) {
        yBin_->setEnabled(false);
        yBin_->setText(xBin_->text());
    }
    if (frameType_->count() > 0) frameType_->setCurrentIndex(0);
    trigger_->setCurrentIndex(0);
    // Last, so its disables are not undone by EnableAll.
    ApplyCapabilities();
}

void CGrabControlDlg::FillFrameTypes() {
    frameType_->clear();
    // Each entry carries its frame code; list positions shift with the Video and TDI capabilities.
    frameType_->addItem("Normal", FRAME_NORMAL);
    frameType_->addItem("Focus", FRAME_FOCUS);
    if (capabilities_.Video) frameType_->addItem("Video", FRAME_VIDEO);
    frameType_->addItem("Dark", FRAME_DARK);
    frameType_->addItem("Bias", FRAME_BIAS);
    if (capabilities_.Tdi) {
        frameType_->addItem("TDI (Light)", FRAME_TDI_LIGHT);
        frameType_->addItem("TDI (Dark)", FRAME_TDI_DARK);
    }
    frameType_->setCurrentIndex(0);
}

// Without a camera every mode is listed, as before a camera is known; a camera without a
// trigger input gets Normal only.
void CGrabControlDlg::FillTriggers() {
    trigger_->clear();
    for (const TriggerEntry& entry : kTriggers) {
        // Example: with an open camera lacking a software trigger only "Normal" is added; with no
        // camera all five entries are.
        if (entry.code != 0 && cameraOpen_ && !capabilities_.SoftwareTrigger) continue;
        trigger_->addItem(entry.text, entry.code);
    }
    trigger_->setCurrentIndex(0);
}

void CGrabControlDlg::ApplyCapabilities() {
    // Only ever disables; callers enable first, through EnableAll or SetControlsForGrab(true).
    if (!cameraOpen_) return;
    if (!capabilities_.HoldShutterOpen) shutter_->setEnabled(false);
    if (!capabilities_.IdleFlushing) backgroundFlush_->setEnabled(false);
    if (!capabilities_.Tdi) tdiRate_->setEnabled(false);
    if (!capabilities_.SoftwareTrigger) trigger_->setEnabled(false);
}

void CGrabControlDlg::SetCalibrateFrames(bool on) {
    calibrateFrames_->setChecked(on);
}

void CGrabControlDlg::SetSequenceMode(bool on) {
    sequenceNote_->setVisible(on);
}

void CGrabControlDlg::SetFilters(const std::vector<std::string>& names, int slot) {
    {
        const QSignalBlocker quiet(filter_);
        filter_->clear();
        for (const std::string& name : names) filter_->addItem(QString::fromStdString(name));
        // slot counts from 1: slot 2 with three names selects index 1, while slot 0 or a slot past
        // the list selects nothing.
        filter_->setCurrentIndex(slot >= 1 && slot <= filter_->count() ? slot - 1 : -1);
    }
    filterLabel_->setVisible(!names.empty());
    filter_->setVisible(!names.empty());
}

void CGrabControlDlg::EnableAll(bool enable) {
    // findChildren searches recursively, so the group box's fields and every label are included.
    for (QWidget* child : findChildren<QWidget*>()) child->setEnabled(enable);
}

void CGrabControlDlg::SetControlsForGrab(bool enable) {
    // Grab, Abort, Trigger, Background flush and Calibrate Frames are not listed; SetGrabState
    // sets the buttons itself.
    for (QWidget* control : std::initializer_list<QWidget*>{
             cameraMode_, exposure_, delay_, frameType_, trigger_, offsetX_, offsetY_, width_,
             height_, xBin_, yBin_, xBinSpin_, yBinSpin_, reset_, useCursor_, entireSensor_,
             squareBin_, shutter_, tdiRate_})
        control->setEnabled(enable);
}

void CGrabControlDlg::SetGrabState(bool grabbing) {
    Grabbing = grabbing;
    if (grabbing) {
        triggerButton_->setEnabled(CanTrigger);
        // With end-exposure support Grab turns into End, which OnGrabClicked handles; otherwise it
        // stays disabled until the grab ends.
        if (CanEndExposure)
            grab_->setText("End");
        else
            grab_->setEnabled(false);
        abort_->setEnabled(true);
        SetControlsForGrab(false);
    } else {
        grab_->setEnabled(true);
        grab_->setText("Grab");
        triggerButton_->setEnabled(false);
        abort_->setEnabled(false);
        SetControlsForGrab(true);
        // Reapplied after SetControlsForGrab(true) re-enabled controls the camera lacks.
        ApplyCapabilities();
    }
}

// --- Sub-frame -------------------------------------------------------------------------------

void CGrabControlDlg::ResetSubframe() {
    // Read before the region changes; the bins divide the unbinned size for display.
    const int xBin = XBinValue();
    const int yBin = YBinValue();
    if (entireSensor_->isChecked()) {
        // The full area counts from the sensor's corner, so its corner values serve as width and
        // height.
        RegionWidth = FullAreaCorner[0];
        RegionHeight = FullAreaCorner[1];
    } else {
        // Example: an imaging area of {10, 5, 1034, 1029} gives 1024 by 1024, shown as "512" at
        // bin 2.
        RegionWidth = ImagingArea[2] - ImagingArea[0];
        RegionHeight = ImagingArea[3] - ImagingArea[1];
    }
    // Offsets are shown relative to the chosen area, so 0 is its corner.
    offsetX_->setText("0");
    offsetY_->setText("0");
    width_->setText(QString::number(RegionWidth / xBin));
    height_->setText(QString::number(RegionHeight / yBin));
}

void CGrabControlDlg::SetRegionFromCursor(const ImageRect& r) {
    // Ignored when Use cursor is off or the rectangle is empty or inverted.
    if (!useCursor_->isChecked() || r.right <= r.left || r.bottom <= r.top) return;
    RegionWidth = r.right - r.left;
    RegionHeight = r.bottom - r.top;
    const bool full = entireSensor_->isChecked();
    // Example: with the imaging area starting at x 10, a cursor left of 110 shows offset 100; with
    // Entire Sensor it shows 110.
    const int originX = full ? 0 : ImagingArea[0];
    const int originY = full ? 0 : ImagingArea[1];
    offsetX_->setText(QString::number(r.left - originX));
    offsetY_->setText(QString::number(r.top - originY));
    width_->setText(QString::number(RegionWidth / XBinValue()));
    height_->setText(QString::number(RegionHeight / YBinValue()));
}

// --- Collecting ------------------------------------------------------------------------------

bool CGrabControlDlg::Fail(QWidget* field, const std::string& message) {
    // Always returns false, so a check in CollectValues can end with return Fail(...).
    ShowMessage(message, MessageIcon::Warning);
    field->setFocus();
    return false;
}

bool CGrabControlDlg::CollectValues() {
    // Works on a copy; values_ is replaced only once every check has passed, so a failed check
    // leaves the previous values in place.
    GrabPanelValues v = values_;
    double exposure = 0, delay = 0;
    const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };

    // The order of these checks decides which field is reported and focused first when several are
    // wrong.
    if (auto m = CheckIntField(text(xBin_), 1, kMaxBin, v.XBin)) return Fail(xBin_, *m);
    if (auto m = CheckIntField(text(yBin_), 1, kMaxBin, v.YBin)) return Fail(yBin_, *m);
    if (auto m = CheckIntField(text(height_), 1, kMaxHeight, v.SubframeHeight))
        return Fail(height_, *m);
    if (auto m = CheckIntField(text(width_), 1, kMaxWidth, v.SubframeWidth))
        return Fail(width_, *m);
    if (auto m = CheckIntField(text(offsetX_), 0, kMaxOffset, v.OffsetX)) return Fail(offsetX_, *m);
    if (auto m = CheckIntField(text(offsetY_), 0, kMaxOffset, v.OffsetY)) return Fail(offsetY_, *m);
    // currentText is the edit text, so a typed time counts as well as a listed one.
    if (auto m = CheckNumberField(exposure_->currentText().toStdString(), 0, kMaxSeconds, exposure))
        return Fail(exposure_, *m);
    // Times beyond the 32-bit millisecond count would wrap to a wrong or negative exposure.
    if (exposure * 1000.0 > INT_MAX)
        return Fail(exposure_, NumberRangeMessage(0, kMaxMillisecondSeconds));
    if (auto m = CheckNumberField(delay_->currentText().toStdString(), 0, kMaxSeconds, delay))
        return Fail(delay_, *m);
    if (delay * 1000.0 > INT_MAX)
        return Fail(delay_, NumberRangeMessage(0, kMaxMillisecondSeconds));
    v.CameraModeText = cameraMode_->currentText().toStdString();
    if (auto m = CheckIntField(text(tdiRate_), 0, kMaxTdiRate, v.TdiRate))
        return Fail(tdiRate_, *m);

    ExposureSeconds = exposure;
    DelaySeconds = delay;
    // Truncated toward zero: 0.0509 s becomes 50 ms, and anything under 1 ms becomes 0.
    v.ExposureMs = static_cast<int>(std::trunc(exposure * 1000.0));
    v.DelayMs = static_cast<int>(std::trunc(delay * 1000.0));
    // Offsets are shown relative to the imaging area but handed on absolute on the sensor.
    if (!entireSensor_->isChecked()) {
        // Example: imaging area left 10 and shown offset 100 hand on 110.
        v.OffsetX += ImagingArea[0];
        v.OffsetY += ImagingArea[1];
    }
    // -1 when no frame type is selected, as after a camera was closed.
    v.FrameType = frameType_->currentIndex() >= 0 ? frameType_->currentData().toInt() : -1;
    // The list always holds "Normal", so some trigger code is read.
    v.TriggerMode = trigger_->currentData().toInt();

    // Written only after every check passed, so an invalid entry never reaches the store.
    WriteSettingInt(kGrabControlSection, "Exposure", v.ExposureMs);
    WriteSettingInt(kGrabControlSection, "Delay", v.DelayMs);
    WriteSettingInt(kGrabControlSection, "UseCursor", useCursor_->isChecked() ? 1 : 0);
    WriteSettingInt(kGrabControlSection, "FullSensor", entireSensor_->isChecked() ? 1 : 0);
    WriteSettingInt(kGrabControlSection, "BINSquare", squareBin_->isChecked() ? 1 : 0);

    v.FrameTypeText = FrameTypeText(v.FrameType);
    values_ = v;
    return true;
}

// --- Buttons ---------------------------------------------------------------------------------

void CGrabControlDlg::OnGrabClicked() {
    // As End while grabbing, it asks to finish the exposure and stays disabled until
    // SetGrabState(false) re-enables it.
    if (CanEndExposure && Grabbing) {
        emit endExposureRequested();
        grab_->setEnabled(false);
    } else {
        // Without end-exposure support Grab is disabled while grabbing, so this path runs only
        // when idle.
        emit grabFrameRequested();
    }
}

void CGrabControlDlg::OnShutterClicked() {
    if (!owner_) return;
    const bool open = !ShutterOpen;
    // State and caption change only on a 0 result; any other result leaves both, so the next press
    // tries the same direction again.
    if (owner_->SendGrabStatus(GRAB_STATUS_SHUTTER, open ? 1 : 0) != 0) return;
    ShutterOpen = open;
    shutter_->setText(open ? "Close Shutter" : "Open Shutter");
}

// --- Placement -------------------------------------------------------------------------------

void CGrabControlDlg::ResetFirstShowing() {
    firstShowing = true;
}

void CGrabControlDlg::StorePlacement() {
    const QScreen* screen = this->screen();
    // Without a screen the empty rectangle sits at 0,0, so absolute coordinates are stored.
    const QRect work = screen ? screen->availableGeometry() : QRect();
    const QRect frame = frameGeometry();
    // Stored as 2 for minimized, 3 for maximized and 1 otherwise.
    const int state = isMinimized() ? 2 : isMaximized() ? 3 : 1;
    WriteSettingInt(kGrabControlSection, "Status", state);
    // Stored relative to the available area: a 400 by 300 frame at (120, 80) on an area starting
    // at (0, 40) stores Left 120, Top 40, Right 520, Bottom 340.
    WriteSettingInt(kGrabControlSection, "Left", frame.left() - work.left());
    WriteSettingInt(kGrabControlSection, "Top", frame.top() - work.top());
    WriteSettingInt(kGrabControlSection, "Right", frame.left() - work.left() + frame.width());
    WriteSettingInt(kGrabControlSection, "Bottom", frame.top() - work.top() + frame.height());
}

void CGrabControlDlg::closeEvent(QCloseEvent* event) {
    // The placement is stored on every close, before the base class handles the event.
    StorePlacement();
    QDialog::closeEvent(event);
}

void CGrabControlDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The flag is shared, so a later panel in the same run keeps whatever place the window system
    // gives it.
    if (!firstShowing) return;
    firstShowing = false;
    const int status = ReadSettingInt(kGrabControlSection, "Status", -1);
    const int top = ReadSettingInt(kGrabControlSection, "Top", -1);
    const int left = ReadSettingInt(kGrabControlSection, "Left", -1);
    const int bottom = ReadSettingInt(kGrabControlSection, "Bottom", -1);
    const int right = ReadSettingInt(kGrabControlSection, "Right", -1);
    // Any missing key leaves the window system's placement untouched.
    if (status == -1 || top == -1 || left == -1 || bottom == -1 || right == -1) return;
    const QScreen* screen = this->screen();
    if (!screen) return;
    // The stored offsets are added to the area of the screen the panel is on now, not the one it
    // was stored from.
    const QRect work = screen->availableGeometry();
    // The stored place is the frame's; the rule takes the rectangle below the title bar.
    std::vector<WindowRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect a = s->availableGeometry();
        screens.push_back({a.x(), a.y(), a.width(), a.height()});
    }
    // Right and Bottom only serve the presence check above; the size used is the panel's current
    // one.
    const WindowRect placed = KeepTitleBarOnScreen(
        {left + work.left(), top + work.top() + kTitleBarRoom, frameGeometry().width(), height()},
        screens);
    // The stored rectangle is the frame's. At the first showing the window manager has not yet
    // told the panel the size of its frame, so the move places the client area there and the
    // panel would creep up by a title bar on every start; once framed, it is moved again.
    const QPoint target(placed.x, placed.y - kTitleBarRoom);
    move(target);
    // After 300 ms the frame should be known; the panel is moved again only if its frame corner
    // missed the target.
    QTimer::singleShot(300, this, [this, target] {
        if (frameGeometry().topLeft() != target) move(target);
    });
}
