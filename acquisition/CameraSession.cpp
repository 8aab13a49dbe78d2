// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/CameraSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "acquisition/Cooler.h"
#include "acquisition/FrameHandover.h"
#include "acquisition/GrabWorker.h"
#include "acquisition/SequenceName.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "files/PlaneFile.h"
#include "image/ImagePlane.h"

CameraSession::CameraSession(ICameraSessionHost& host, IGrabPanel& panel, GrabStatusQueue& queue)
    : host_(host), panel_(panel), queue_(queue) {
    queue_.SetHandlers(
        [this](const std::string& text) { ShowGrabStatusText(text); },
        [this](int code, std::intptr_t value) { return HandleGrabStatus(code, value); });
}

CameraSession::~CameraSession() {
    Shutdown();
    queue_.SetHandlers(nullptr, nullptr);
}

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// --- Connection ------------------------------------------------------------------------------

bool CameraSession::ConnectCamera() {
    if (device_.name.empty()) return false;
    if (camera_ != VYR_NO_HANDLE) DisconnectCamera();
    CameraHandle handle = VYR_NO_HANDLE;
    if (VYRConnectDevice(&handle, device_.name.c_str(), device_.code) != 0) {
        camera_ = VYR_NO_HANDLE;
        return false;
    }
    camera_ = handle;
    capabilities_ = ProbeCameraCapabilities(camera_, backgroundFlush_);
    host_.CommandStatesChanged();
    panel_.UpdateForCamera(camera_, capabilities_);
    if (filterWheel_.Connect()) panel_.SetFilters(filterWheel_.Names(), filterWheel_.Slot());
    endExposureAvailable_ = capabilities_.EndExposure;
    shutterOpen_ = false;
    const double setPoint = StoredSetPointForConnection();
    if (SetPointIsApplied(setPoint) && cooler_.Apply(camera_, setPoint) != 0) {
        ShowMessage(kSetPointFailedMessage, MessageIcon::Warning);
        DisconnectCamera();
    }
    return true;
}

void CameraSession::DisconnectCamera() {
    const bool wasOpen = camera_ != VYR_NO_HANDLE;
    if (wasOpen) VYRDisconnectDevice(camera_);
    camera_ = VYR_NO_HANDLE;
    capabilities_ = {};
    cooler_.CameraClosed();
    if (filterWheel_.Connected()) {
        filterWheel_.Disconnect();
        panel_.SetFilters({}, 0);
    }
    if (wasOpen) host_.CommandStatesChanged();
}

void CameraSession::ChangePortSettings(
    const std::function<std::optional<DeviceChoice>()>& askDevice) {
    // The worker must not be left reading from a camera that is about to close.
    AbortGrabAndWait();
    DisconnectCamera();
    if (std::optional<DeviceChoice> choice = askDevice ? askDevice() : std::nullopt) {
        device_ = *choice;
        ConnectCamera();
    }
}

// --- Cooler ----------------------------------------------------------------------------------

void CameraSession::OnTimer(int timerId) {
    if (camera_ == VYR_NO_HANDLE) {
        SetStatusText(PaneTemperature, kTemperatureUnavailable);
        return;
    }
    if (timerId != kTemperatureTimer) return;
    double sensor = 0.0;
    if (VYRMeasureTemperature(camera_, VYR_TEMPERATURE_SENSOR, &sensor) != 0) {
        DisconnectCamera();
        return;
    }
    double base = -200.0;
    if (VYRMeasureTemperature(camera_, VYR_TEMPERATURE_BASE, &base) != 0) {
        DisconnectCamera();
        return;
    }
    double power = 0.0;
    const bool dutyRead = VYRReadCoolerDuty(camera_, &power) == 0;
    SetStatusText(PaneTemperature, FormatTemperatureText(sensor, base, dutyRead, power));
    if (!cooler_.OnReading(camera_, sensor, base, dutyRead, power)) DisconnectCamera();
}

void CameraSession::ApplySetPoint(double setPoint) {
    if (camera_ != VYR_NO_HANDLE && cooler_.Apply(camera_, setPoint) != 0) DisconnectCamera();
}

// --- Grab ------------------------------------------------------------------------------------

void CameraSession::StartGrab() {
    if (grabRunning_ || OwnRunActive()) return;
    if (camera_ == VYR_NO_HANDLE && !ConnectCamera()) {
        ShowMessage(kCameraOfflineMessage, MessageIcon::Warning);
        return;
    }
    if (!panel_.CollectValues()) return;

    grab_ = panel_.Values();
    if (grab_.FrameType == FRAME_BIAS) grab_.ExposureMs = 0;
    if (sequenceMode_ && grab_.FrameType != FRAME_NORMAL && grab_.FrameType != FRAME_DARK &&
        grab_.FrameType != FRAME_BIAS) {
        ShowMessage(kSequenceFrameTypeMessage, MessageIcon::Warning);
        return;
    }
    if (host_.GrabWindowSaving()) {
        ShowMessage(kGrabWindowSavingMessage, MessageIcon::Warning);
        return;
    }
    if (!host_.GrabWindowPlane(true)) {
        ShowMessage(kNoGrabWindowMessage, MessageIcon::Warning);
        return;
    }
    if (grab_.DelayMs < 0) grab_.DelayMs = 0;
    host_.SetGrabWindowBusy(true);

    FillBlock();
    nextFrame_.Width = grab_.SubframeWidth;
    nextFrame_.Height = grab_.SubframeHeight;
    if (grab_.SubframeWidth <= 0 || grab_.SubframeHeight <= 0) {
        // No grab after all, so the window may be closed again.
        host_.SetGrabWindowBusy(false);
        return;
    }
    nextFrame_.Ready.reductionStep =
        host_.GrabWindowReductionStep(grab_.SubframeWidth, grab_.SubframeHeight);
    block_.prepareFrame = [this] { PrepareFrame(); };
    block_.readyForFrame = [this] { return ReadyForFrame(); };
    // The writer is made while the worker waits for a frame's delivery, so it sees it unlocked.
    block_.awaitFrameRoom = [this] {
        if (writer_) writer_->WaitForRoom(block_.abort);
    };
    if (writer_) writer_->ClearFailure();
    if (CImagePlane* plane = host_.GrabWindowPlane(false)) {
        nextFrame_.LowCutoff = plane->LowCutoff;
        nextFrame_.HighCutoff = plane->HighCutoff;
    }

    grabRunning_ = true;
    sequenceStart_ = SteadySeconds();
    firstFrameSeconds_ = lastFrameSeconds_ = -1;
    framesSaved_ = 0;
    panel_.SetGrabState(true);
    host_.GrabStarted(grab_.FrameType, grab_.SubframeWidth, grab_.SubframeHeight);
    host_.CommandStatesChanged();
    block_.thread = std::thread(GrabWorker, &block_);
}

void CameraSession::FillBlock() {
    block_.Reset();  // also joins the worker of the previous grab, which has ended
    CopyGrabText(block_.seqPath, sequence_.folder);
    CopyGrabText(block_.seqPrefix, sequence_.prefix);
    block_.appendDate = sequence_.appendDate;
    block_.appendTime = sequence_.appendTime;
    // No frame of a sequence may replace another: numbers are added whenever more than one
    // frame will carry the name. A grab that continues an earlier sequence (sequence mode
    // still on, no Begin for it) never overwrites, whatever the dialog said for that run.
    const bool continued = sequenceMode_ && !sequenceFromDialog_;
    block_.appendSeq = sequence_.appendSeq || sequence_.count != 1 || continued;
    block_.overwrite = sequence_.overwrite && !continued;
    block_.seqStart = sequence_.startNumber;
    block_.seqCount = sequence_.count;
    block_.sequenceMode = sequenceMode_;
    block_.seqCounter = 0;
    block_.owner = &queue_;
    block_.camera = camera_;
    block_.width = grab_.SubframeWidth;
    block_.height = grab_.SubframeHeight;
    block_.offsetX = grab_.OffsetX;
    block_.offsetY = grab_.OffsetY;
    block_.binX = grab_.XBin;
    block_.binY = grab_.YBin;
    block_.exposureMs = grab_.ExposureMs;
    block_.flushes = 2;
    block_.delayMs = grab_.DelayMs;
    block_.frameType = grab_.FrameType;
    block_.trigger = grab_.TriggerMode;
    block_.shutterOpen = shutterOpen_;
    block_.tdiRate = grab_.TdiRate;
    CopyGrabText(block_.modeName, grab_.CameraModeText);
    CopyGrabText(block_.model, grab_.ModelText);
    CopyGrabText(block_.serial, grab_.SerialText);
    CopyGrabText(block_.frameTypeName, grab_.FrameTypeText);
    block_.setPoint = cooler_.SetPointInForce();
    if (calibrateFrames_) {
        calibrator_.Configure(ReadCalibrationSettings());
        block_.calibrator = &calibrator_;
    } else {
        calibrator_ = FrameCalibrator();  // its prepared masters take four bytes a pixel
    }
}

void CameraSession::SequenceGrab(
    const std::function<std::optional<SequenceSettings>()>& askSettings) {
    if (std::optional<SequenceSettings> settings = askSettings ? askSettings() : std::nullopt) {
        sequence_ = *settings;
        sequenceMode_ = true;
        sequenceFromDialog_ = true;
        panel_.SetSequenceMode(true);
        host_.CommandStatesChanged();
    }
    StartGrab();
}

void CameraSession::SetOwnRun(OwnCameraRun run) {
    ownRun_ = std::move(run);
    // The panel's Abort ends the run as it ends a grab.
    if (!grabRunning_) panel_.SetGrabState(OwnRunActive());
    host_.CommandStatesChanged();
}

void CameraSession::AbortFrame() {
    if (ownRun_.abort) ownRun_.abort();
    block_.abort.store(1);
    const bool wasSequence = sequenceMode_;
    sequenceMode_ = false;
    sequenceFromDialog_ = false;
    if (!wasSequence) return;
    panel_.SetSequenceMode(false);
    host_.CommandStatesChanged();
}

void CameraSession::AbortGrabAndWait() {
    // The camera or the focuser may be about to go: an own run ends first, its focuser back.
    if (ownRun_.abort) {
        ownRun_.abort();
        if (ownRun_.wait) ownRun_.wait();
    }
    if (grabRunning_) {
        AbortFrame();
        // Called from inside a frame delivery (a modal message of it) the worker cannot go on
        // before we return; it sees the abort then and ends with failing calls at worst, while
        // the frame buffer stays until its end code.
        if (deliveringFrame_) return;
        queue_.ServeUntil([this] { return !grabRunning_; });
    }
    // After its end code the worker only posts its last text; it needs nothing more from us.
    if (block_.thread.joinable()) block_.thread.join();
}

void CameraSession::Shutdown() {
    AbortGrabAndWait();
    DisconnectCamera();
}

void CameraSession::ShowGrabStatusText(const std::string& text) {
    SetStatusText(PaneGrabStatus, text);
}

std::intptr_t CameraSession::HandleGrabStatus(int code, std::intptr_t value) {
    switch (code) {
        case GRAB_STATUS_FRAME:
            return DeliverFrame();
        case GRAB_STATUS_DONE:
            EndOfGrab();
            return 0;
        case GRAB_STATUS_SAVED:
            CollectWrites();
            return 0;
        case GRAB_STATUS_MODE: {
            const int result = VYRSelectMode(camera_, static_cast<int>(value));
            if (result != 0) DisconnectCamera();
            return result;
        }
        case GRAB_STATUS_SHUTTER: {
            shutterOpen_ = value != 0;
            const int result =
                VYRDriveShutter(camera_, value != 0 ? VYR_SHUTTER_OPEN : VYR_SHUTTER_CLOSE);
            // A camera without the feature is still a working camera.
            if (result != 0 && result != VYR_ERROR_UNSUPPORTED) DisconnectCamera();
            if (result != 0) shutterOpen_ = false;
            return result;
        }
        case GRAB_STATUS_FRAMETYPE:
            if (value != FRAME_TDI_LIGHT && value != FRAME_TDI_DARK) VYRSetTDI(camera_, 0, 0);
            return 0;
        case GRAB_STATUS_BGFLUSH:
            VYRSetIdleFlushing(camera_, value != 0 ? 1 : 0);
            return 0;
        default:
            return 0;
    }
}

std::intptr_t CameraSession::DeliverFrame() {
    deliveringFrame_ = true;
    ShowCalibrationNote();
    const std::intptr_t result = DeliverFrameToPlane();
    deliveringFrame_ = false;
    return result;
}

std::intptr_t CameraSession::DeliverFrameToPlane() {
    if (host_.GrabWindowSaving()) return SaveFrameBesideBusyWindow();
    CImagePlane* plane = host_.GrabWindowPlane(false);
    if (!plane || !TakeFrame(*plane)) return 1;
    plane->SetPointTemperature = cooler_.SetPointInForce();  // for the file's header
    StampAccessories(*plane);
    plane->DisplayBlack = plane->AutoBlack;
    plane->DisplayWhite = plane->AutoWhite;
    host_.GrabFrameDelivered();
    // The view has swapped the new picture for its previous one, which the worker builds the
    // next frame into: two pictures in turn, instead of a third one allocated and kept idle.
    nextFrame_.Ready = std::move(plane->Ready);
    nextFrame_.Ready.ready = false;
    plane->Ready = ReadyPicture{};
    if (block_.sequenceMode) SaveSequenceFrame(SequenceCopyOf(*plane));
    return 0;
}

// On the worker, after calibration: the whole frame's analysis and its picture at the automatic
// levels, so that the user-interface thread only takes them over.
void CameraSession::PrepareFrame() {
    nextFrameAnalysed_ = nextFrame_.Analyze(ImageRect{});
    if (nextFrameAnalysed_) PrepareReadyPicture(nextFrame_);
    // The frame shown may be changed by the operator while its file is still being written.
    if (block_.sequenceMode) {
        const std::size_t count = nextFrame_.PixelCount();
        sequenceCopy_ = writer_ ? writer_->TakeSpare(count) : nullptr;
        if (!sequenceCopy_) sequenceCopy_ = AllocatePixelBuffer<std::uint16_t>(count);
        if (sequenceCopy_)
            std::memcpy(sequenceCopy_.get(), nextFrame_.Pixels.get(),
                        count * sizeof(std::uint16_t));
    }
}

// On the worker, while it waits for the camera: the buffer for the next frame when the plane had
// none of its size to give back, and the bits of its picture.
bool CameraSession::ReadyForFrame() {
    if (!nextFrame_.Pixels && !nextFrame_.AllocatePixels()) return false;
    block_.buffer = nextFrame_.Pixels.get();
    FitReadyPicture(nextFrame_);
    return true;
}

// The worker's frame into the plane, pixels, analysis and picture changing places with the
// plane's previous ones, which the worker reuses for its next frame.
bool CameraSession::TakeFrame(CImagePlane& plane) {
    // Analysis settings changed since the worker's analysis: the plane's own cut-offs hold.
    const bool analysed = nextFrameAnalysed_ && nextFrame_.LowCutoff == plane.LowCutoff &&
                          nextFrame_.HighCutoff == plane.HighCutoff;
    nextFrameAnalysed_ = false;
    const bool handedOver = HandOverFrame(block_, nextFrame_.Pixels, plane);
    // The worker, waiting for our answer, reads its next frame into the buffer given back.
    block_.buffer = nextFrame_.Pixels.get();
    if (!handedOver) return false;
    if (analysed)
        plane.TakeAnalysis(nextFrame_);
    else
        plane.Analyze(ImageRect{});
    std::swap(plane.Ready, nextFrame_.Ready);
    if (!analysed) plane.Ready.ready = false;
    nextFrame_.Ready.ready = false;
    nextFrame_.LowCutoff = plane.LowCutoff;
    nextFrame_.HighCutoff = plane.HighCutoff;
    return true;
}

// Where the focuser stood and which filter was in place when the frame came in; the filter
// also names sequence files.
void CameraSession::StampAccessories(CImagePlane& plane) {
    // Stars are measured as saturated at the camera's own clip level.
    plane.SaturationLevel = static_cast<uint16_t>(capabilities_.SaturationLevel);
    focuser_.Stamp(plane);
    plane.FilterName = filterWheel_.FilterInPlace();
    CopyGrabText(block_.filterName, plane.FilterName);
    block_.appendFilter = sequence_.appendFilter && filterWheel_.Connected() ? 1 : 0;
}

// The grab-status pane is overwritten at once by the worker's next text; the message pane keeps
// the note until a frame is calibrated in full again.
void CameraSession::ShowCalibrationNote() {
    if (!block_.calibrationNote.empty()) {
        SetStatusText(PaneMessage, block_.calibrationNote);
        calibrationNoteShown_ = true;
    } else if (calibrationNoteShown_) {
        SetStatusText(PaneMessage, "");
        calibrationNoteShown_ = false;
    }
}

// A save reads the grab window's plane, so the frame cannot go there. The run goes on: a
// sequence frame is still written to its file, any other frame is skipped with a word.
std::intptr_t CameraSession::SaveFrameBesideBusyWindow() {
    if (!block_.sequenceMode) {
        SetStatusText(PaneMessage, kFrameSkippedText);
        return 0;
    }
    auto plane = std::make_unique<CImagePlane>();
    if (!TakeFrame(*plane)) return 1;
    StampAccessories(*plane);
    sequenceCopy_.reset();  // this plane is the writer's alone
    SaveSequenceFrame(std::move(plane));
    return 0;
}

// The writer's own copy of the frame in the plane: the worker's copy of the pixels when it made
// one, and the plane's description.
std::unique_ptr<CImagePlane> CameraSession::SequenceCopyOf(const CImagePlane& plane) {
    auto frame = std::make_unique<CImagePlane>();
    frame->CopyDescription(plane);
    const std::size_t count = plane.PixelCount();
    PixelBuffer<std::uint16_t> pixels = std::move(sequenceCopy_);
    if (!pixels) {
        pixels = AllocatePixelBuffer<std::uint16_t>(count);
        if (!pixels) {
            ShowMessage(kNoFrameMemoryMessage, MessageIcon::Warning);
            return nullptr;
        }
        std::memcpy(pixels.get(), plane.Pixels.get(), count * sizeof(std::uint16_t));
    }
    frame->Pixels = std::move(pixels);
    return frame;
}

// The file is checked here and written by the writer's thread; what became of it comes back
// through CollectWrites, in order.
void CameraSession::SaveSequenceFrame(std::unique_ptr<CImagePlane> frame) {
    if (!frame) {
        AbortFrame();
        return;
    }
    // A frame that could not be written stopped the sequence; the frames already on their way
    // are dropped with it.
    if (writer_ && writer_->Failed()) return;
    const std::string name = BuildSequenceFileName(block_);
    std::error_code ignored;
    if (!block_.overwrite && std::filesystem::exists(name, ignored)) {
        ShowMessage(FormatText(kSequenceFileExistsFormat, name.c_str()), MessageIcon::Warning);
        AbortFrame();
        return;
    }
    if (!writer_)
        writer_ = std::make_unique<SequenceWriter>(
            [this] { queue_.PostGrabStatus(GRAB_STATUS_SAVED, 0); }, writeFile_);
    // The next sequence starts past the last frame written, so it cannot reuse its numbers.
    // Told before the write: a refocus it asks for holds the worker before its next exposure.
    if (sequenceFrameHook_)
        sequenceFrameHook_(*frame, block_.seqCount == 0 || block_.seqCounter + 1 < block_.seqCount);
    writer_->Queue(name, std::move(frame), block_.seqStart + block_.seqCounter + 1);
}

void CameraSession::CollectWrites() {
    if (!writer_) return;
    for (const SequenceWriter::Result& result : writer_->TakeResults()) {
        if (!result.written) {
            if (!result.message.empty()) ShowMessage(result.message);
            AbortFrame();
            continue;
        }
        sequence_.startNumber = result.nextStart;
        WriteSettingInt(kSequenceSection, kSequenceStartKey, sequence_.startNumber);
        // When the frames are in tells the frame period, readout and saving included.
        lastFrameSeconds_ = SteadySeconds() - sequenceStart_;
        if (++framesSaved_ == 1) firstFrameSeconds_ = lastFrameSeconds_;
    }
    if (endPending_ && writer_->Idle()) EndOfGrab();
}

std::optional<SequenceProgressState> CameraSession::SequenceProgress() const {
    if (!grabRunning_ || !block_.sequenceMode) return std::nullopt;
    SequenceProgressState state;
    state.framesDone = framesSaved_;
    state.total = block_.seqCount;
    state.elapsedSeconds = SteadySeconds() - sequenceStart_;
    state.exposureSeconds = block_.exposureMs / 1000.0;
    state.delaySeconds = block_.delayMs / 1000.0;
    state.firstFrameSeconds = firstFrameSeconds_;
    state.lastFrameSeconds = lastFrameSeconds_;
    return state;
}

void CameraSession::EndOfGrab() {
    // A sequence has ended when its last frame is on disk.
    endPending_ = writer_ && !writer_->Idle();
    if (endPending_) return;
    grabRunning_ = false;
    sequenceFromDialog_ = false;
    host_.SetGrabWindowBusy(false);
    panel_.SetGrabState(false);
    block_.buffer = nullptr;
    nextFrame_.Reset();
    sequenceCopy_.reset();
    host_.CommandStatesChanged();
    ReportGrabFailure();
}

void CameraSession::ReportGrabFailure() {
    if (std::exchange(block_.noFrameMemory, 0) != 0)
        ShowMessage(kNoFrameMemoryMessage, MessageIcon::Warning);
    if (block_.failedResult == 0) return;
    const int result = std::exchange(block_.failedResult, 0);
    const std::string step(block_.failedStep, strnlen(block_.failedStep, sizeof block_.failedStep));
    const std::string text = FormatText(kGrabFailedFormat, step.c_str(), CameraResultText(result));
    // A grab that never started would otherwise end in "Ready." without a frame: the operator
    // is told at once. A run that fails later keeps its frames and says why on the status bar.
    if (block_.failedBeforeExposure)
        ShowMessage(text, MessageIcon::Warning);
    else
        SetStatusText(PaneMessage, text);
}

// --- Direct camera commands ------------------------------------------------------------------

void CameraSession::EndExposure() {
    if (!endExposureAvailable_) return;
    // The frame then records the exposure it actually got.
    if (VYRFinishExposure(camera_) == 0 && grabRunning_)
        block_.exposureEndUs.store(GrabSteadyMicros());
}

void CameraSession::TriggerExposure() {
    VYRFireTrigger(camera_);
}

void CameraSession::ToggleBackgroundFlush() {
    backgroundFlush_ = !backgroundFlush_;
    VYRSetIdleFlushing(camera_, backgroundFlush_ ? 1 : 0);
}

void CameraSession::ToggleLibraryLog(const std::function<std::optional<std::string>()>& askPath) {
    if (libraryLog_) {
        VYRSetLogOutput(nullptr, 0);
        libraryLog_ = false;
        return;
    }
    if (std::optional<std::string> path = askPath ? askPath() : std::nullopt) {
        VYRSetLogOutput(path->c_str(), VYR_LOG_ALL);
        libraryLog_ = true;
    }
}
