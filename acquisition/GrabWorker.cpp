// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/GrabWorker.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "acquisition/GrabFormat.h"
#include "base/OperatorHooks.h"
#include "calibration/FrameCalibration.h"

namespace {

// Nonzero, so storing it in result_ sends the run loop to Abort like any failing library result;
// it is stored directly, never through Failed, so it is not recorded as the camera's failure.
constexpr int kWorkerFailure = -1;  // a result of the worker's own checks, not the library's
// Wait sleeps 200 ms while more time than that is left, the exact time left between 10 and 200 ms,
// and 10 ms below that: 1500 ms left sleeps 200, 50 sleeps 50, 3 sleeps 10.
constexpr int kPollSleepMs = 200;
constexpr int kPollMinimumMs = 10;
// Pause sleeps 150 ms at a time while a hold lasts or more than 200 ms of the delay remain; at 200
// ms or less it sleeps exactly what is left.
constexpr int kPauseSleepMs = 150;
constexpr int kPauseRestMs = 200;

// Each Step runs the current state's handler, which picks the next state: Setup, Expose, Wait,
// then ReadRows or ReadFrame, then Deliver, which leads to Pause, back to Wait for video, or to
// Done; Done and Abort both lead to End.
enum class State { Setup, Expose, Wait, ReadRows, ReadFrame, Deliver, Pause, Done, Abort, End };

// Drives one grab over the shared block: its atomics (abort, hold, holding, exposure times) are
// read and written while other threads watch them, and each frame goes out by a sent status, so
// the worker waits until the owner has handled it before reading again.
class GrabRun {
  public:
    GrabRun(GrabParams& block, const GrabClock& clock)
        : p_(block), owner_(*block.owner), clock_(clock), h_(block.camera) {}

    // A failed GPS connection only leaves frames without GPS times; the grab itself goes on.
    void Run() {
        if (VYRConnectDevice(&gps_, "vyrgps0", VYR_DEVICE_GPS) != 0) gps_ = VYR_NO_HANDLE;
        while (state_ != State::End) {
            // Checked before every Step, so an abort request or any failing result ends the grab
            // at the next step, even partway through a row-by-row download.
            if (p_.abort.load() != 0 || result_ != 0) state_ = State::Abort;
            Step();
        }
        DropGps();
    }

  private:
    void Post(std::string text) { owner_.PostGrabStatusText(std::move(text)); }

    // Keeps a failing library call's result and what was asked, so the operator can be told
    // why the grab ended; an abort's own failures are not the camera's fault.
    bool Failed(int result, const char* step) {
        // result_ always takes the latest result, so a success clears it; only the first failure
        // outside an abort is kept in the block, and failedBeforeExposure is 1 while no exposure
        // has been started yet.
        result_ = result;
        if (result == 0) return false;
        if (p_.abort.load() == 0 && p_.failedResult == 0) {
            p_.failedResult = result;
            p_.failedBeforeExposure = exposures_ == 0 ? 1 : 0;
            CopyGrabText(p_.failedStep, step);
        }
        return true;
    }

    void Step() {
        switch (state_) {
            case State::Setup:
                Setup();
                break;
            case State::Expose:
                Expose();
                break;
            case State::Wait:
                Wait();
                break;
            case State::ReadRows:
                ReadRows();
                break;
            case State::ReadFrame:
                ReadFrame();
                break;
            case State::Deliver:
                Deliver();
                break;
            case State::Pause:
                Pause();
                break;
            case State::Done:
                Done();
                break;
            case State::Abort:
                Abort();
                break;
            case State::End:
                break;
        }
    }

    // A frame that cannot fit the buffer it is read into, or whose window's far edge is no
    // int, must never reach the library.
    bool FrameIsUsable() const {
        // The byte bound is what keeps ReadFrame's int size valid: 40000 by 30000 pixels would
        // need 2,400,000,000 bytes, over INT_MAX, and is refused.
        if (!p_.buffer || p_.width <= 0 || p_.height <= 0) return false;
        if (std::int64_t{p_.offsetX} + p_.width > INT_MAX ||
            std::int64_t{p_.offsetY} + p_.height > INT_MAX)
            return false;
        return std::int64_t{p_.width} * p_.height * 2 <= INT_MAX;
    }

    void Setup() {
        Post("Beginning...");
        // Only the first Setup asks for frame memory; a Setup after a hold follows a Deliver that
        // already asked. A refusal has set result_, so the loop aborts.
        if (exposures_ == 0 && !ReadyForFrame()) return;
        if (!FrameIsUsable()) {
            result_ = kWorkerFailure;
            return;
        }
        // TDI is switched off for every other frame type; a camera without TDI may refuse.
        const bool tdi = p_.frameType == FRAME_TDI_LIGHT || p_.frameType == FRAME_TDI_DARK;
        const int dark = p_.frameType == FRAME_DARK || p_.frameType == FRAME_TDI_DARK;
        VYRSetTDI(h_, tdi ? p_.tdiRate : 0, 0);
        if (Failed(VYRSetDarkMode(h_, dark), "set dark mode")) return;

        // A held-open shutter is opened first; then the trigger or exposure-control value.
        // Every trigger and exposure-control value carries one of the two edge bits.
        const int m = p_.trigger | p_.shutterOpen;
        // With m == 0 (no trigger and no held-open shutter) the shutter is closed; otherwise the
        // open bit is driven on its own and the trigger value is driven without it.
        const int edge = m & (VYR_TRIGGER_LOW | VYR_TRIGGER_HIGH);
        if (m == 0 && Failed(VYRDriveShutter(h_, VYR_SHUTTER_CLOSE), "close the shutter")) return;
        if ((m & VYR_SHUTTER_OPEN) &&
            Failed(VYRDriveShutter(h_, VYR_SHUTTER_OPEN), "hold the shutter open"))
            return;
        if (edge && Failed(VYRDriveShutter(h_, m & ~VYR_SHUTTER_OPEN), "use the trigger mode"))
            return;

        if (Failed(VYRSetBinX(h_, p_.binX), "bin by X")) return;
        if (Failed(VYRSetBinY(h_, p_.binY), "bin by Y")) return;
        // The window is passed as its start and its far edge, whose int sums FrameIsUsable has
        // already checked.
        if (Failed(VYRSetReadoutWindow(h_, p_.offsetX, p_.offsetY, p_.offsetX + p_.width,
                                       p_.offsetY + p_.height),
                   "read the sub-frame"))
            return;
        if (Failed(VYRSetExposureMs(h_, p_.exposureMs), "take the exposure time")) return;
        state_ = State::Expose;
    }

    void Expose() {
        // Flushing happens only before the run's first exposure, and not at all when noFlush is
        // set; frames after a pause start with a flush count of 0.
        const int flushes = (exposures_ == 0 && p_.noFlush == 0) ? p_.flushes : 0;
        if (Failed(VYRSetFlushCount(h_, flushes), "set the flush count")) return;
        Post("Flushing...");
        // The end time is zeroed before the exposure starts, and the start time is stamped only
        // once the library has accepted the start.
        p_.exposureEndUs.store(0);
        if (Failed(p_.frameType == FRAME_VIDEO ? VYRStartVideo(h_) : VYRStartExposure(h_),
                   "start the exposure"))
            return;
        p_.exposureStartUs.store(GrabSteadyMicros());
        p_.startTime = static_cast<std::int64_t>(std::time(nullptr));
        Post("Exposing...");
        ClearGpsTimes();
        if (Failed(VYRMeasureTemperature(h_, VYR_TEMPERATURE_SENSOR, &p_.sensorTemp),
                   "read the sensor temperature"))
            return;
        // Only the sensor reading can end the grab; the base temperature's result is not checked.
        VYRMeasureTemperature(h_, VYR_TEMPERATURE_BASE, &p_.baseTemp);
        // Counts started exposures; Failed and Setup read it to tell the first frame of the run
        // from later ones.
        ++exposures_;
        state_ = State::Wait;
    }

    void Wait() {
        unsigned status = 0;
        int timeLeftMs = 0;
        // Every Wait resets row_, so a row-by-row download always starts at row 0.
        row_ = 0;
        VYRReadCameraState(h_, &status);
        if (Failed(VYRReadTimeLeft(h_, &timeLeftMs), "report the time left")) return;

        switch (status & VYR_STATE_MASK) {
            case VYR_STATE_IDLE:
                Post("Camera Idle");
                break;
            case VYR_STATE_WAITING_FOR_TRIGGER:
                Post("Waiting for trigger");
                break;
            case VYR_STATE_EXPOSING:
                Post(FormatGrabCountdown(GRAB_EXPOSING_FORMAT, timeLeftMs / 1000.0));
                break;
            default:
                Post("Reading CCD...");
                break;
        }

        // A camera without a status word is read as soon as its exposure time has run out.
        const bool ready =
            status == VYR_STATE_UNKNOWN ? timeLeftMs == 0 : (status & VYR_STATE_DATA_READY) != 0;
        if (ready) {
            // Video frames come in one piece; every other frame type is read row by row.
            state_ = p_.frameType == FRAME_VIDEO ? State::ReadFrame : State::ReadRows;
            return;
        }
        if (timeLeftMs > kPollSleepMs)
            clock_.sleepMs(kPollSleepMs);
        else if (timeLeftMs >= kPollMinimumMs)
            clock_.sleepMs(timeLeftMs);
        else
            clock_.sleepMs(kPollMinimumMs);
    }

    void ReadRows() {
        // One row per Step, so an abort is noticed between rows; once row_ passes the last row the
        // frame is complete.
        if (row_ >= p_.height) {
            Post("Downloaded.");
            state_ = State::Deliver;
            return;
        }
        // Progress goes out for every 16th row and the last: a height of 100 posts rows 0, 16,
        // ..., 96 and 99.
        if (row_ % 16 == 0 || row_ == p_.height - 1) Post(FormatText("Grabbing row %d", row_));
        // Rows lie one after another from the start of the buffer, width pixels each.
        std::uint16_t* rowStart = p_.buffer + static_cast<std::size_t>(row_) * p_.width;
        if (Failed(VYRReadImageRow(h_, rowStart, p_.width), "deliver an image row")) return;
        ++row_;
    }

    void ReadFrame() {
        const int bytes = p_.width * p_.height * 2;  // bounded by FrameIsUsable
        if (Failed(VYRReadVideoFrame(h_, p_.buffer, bytes), "deliver a video frame")) return;
        Post("Downloaded.");
        state_ = State::Deliver;
    }

    void Deliver() {
        ReadGpsTimes();
        Calibrate();
        if (p_.prepareFrame) p_.prepareFrame();
        // The worker waits here until the user-interface thread has handled the frame; any nonzero
        // reply becomes 1 in result_ and ends the grab through Abort at the next step.
        result_ = static_cast<int>(owner_.SendGrabStatus(GRAB_STATUS_FRAME, 0) != 0);
        if (p_.frameType == FRAME_FOCUS) {
            BeginPause();
        } else if (p_.frameType == FRAME_VIDEO) {
            state_ = State::Wait;  // the camera keeps streaming
        } else if (p_.sequenceMode == 0) {
            state_ = State::Done;
        } else {
            ++p_.seqCounter;
            // A seqCount of 0 never ends the sequence by count; with seqCount 5 the fifth frame
            // makes seqCounter 5 and goes to Done.
            if (p_.seqCount != 0 && p_.seqCounter >= p_.seqCount)
                state_ = State::Done;
            else
                BeginPause();
        }
        // Memory for the next frame is asked for now, before any pause, unless the grab ends here;
        // a refusal sets result_ and the next step aborts.
        if (state_ != State::Done && result_ == 0) ReadyForFrame();
    }

    bool ReadyForFrame() {
        if (!p_.readyForFrame || p_.readyForFrame()) return true;
        p_.noFrameMemory = 1;
        result_ = kWorkerFailure;
        return false;
    }

    // Before the frame is sent, so that it is shown, analysed and saved calibrated.
    void Calibrate() {
        // Reset first, so that no frame carries the previous frame's calibration result or note.
        p_.calibration = {};
        p_.calibrationNote.clear();
        if (!p_.calibrator) return;
        // With the cooler off the sensor's own temperature is what the masters must match.
        const double setTemp = std::isfinite(p_.setPoint) ? p_.setPoint : p_.sensorTemp;
        // The model field may have no terminator, so at most its size is taken.
        const std::string camera(p_.model, strnlen(p_.model, sizeof p_.model));
        const FrameInfo frame{camera,     p_.binX,  p_.binY,   p_.offsetX,
                              p_.offsetY, p_.width, p_.height, ExposedSeconds(p_),
                              setTemp};
        std::string note;
        // Dark, bias and TDI dark frames are passed to the calibrator as not light.
        const bool light = p_.frameType != FRAME_DARK && p_.frameType != FRAME_BIAS &&
                           p_.frameType != FRAME_TDI_DARK;
        const bool calibrated =
            p_.calibrator->Calibrate(frame, p_.buffer, p_.calibration, note, light);
        // A note with a true result reads as partly calibrated, with a false one as not
        // calibrated; no note leaves calibrationNote empty.
        if (!note.empty())
            p_.calibrationNote =
                FormatText(calibrated ? kFramePartlyCalibratedFormat : kFrameNotCalibratedFormat,
                           note.c_str());
    }

    void BeginPause() {
        pauseStartMs_ = clock_.nowMs();
        state_ = State::Pause;
    }

    // Counted in whole milliseconds so that the last sleep ends the pause exactly.
    void Pause() {
        // Example: delayMs 1000 begun at 5000 ms leaves 500 ms at 5500, so 150 ms is slept; at
        // 5850 it leaves 150, slept in one go.
        const std::int64_t leftMs = p_.delayMs - (clock_.nowMs() - pauseStartMs_);
        // When the delay is over and a hold is set, the worker idles here; the exchange makes the
        // message appear once per hold.
        if (leftMs <= 0 && p_.hold.load() != 0) {
            if (p_.holding.exchange(1) == 0) Post("Held for focusing...");
            clock_.sleepMs(kPauseSleepMs);
            return;
        }
        if (leftMs <= 0) {
            // Called before the next exposure begins, whether or not a hold came first.
            if (p_.awaitFrameRoom) p_.awaitFrameRoom();
            // After a hold the camera is set up again: the run that held it changed it.
            state_ = p_.holding.exchange(0) != 0 ? State::Setup : State::Expose;
            return;
        }
        Post(FormatGrabCountdown(GRAB_DELAYING_FORMAT, leftMs / 1000.0));
        clock_.sleepMs(leftMs > kPauseRestMs ? kPauseSleepMs : static_cast<int>(leftMs));
    }

    void Done() {
        // Done and Abort both send GRAB_STATUS_DONE and wait until it is handled before posting
        // the final text; the reply is not used.
        owner_.SendGrabStatus(GRAB_STATUS_DONE, 0);
        Post("Ready.");
        state_ = State::End;
    }

    void Abort() {
        Post("Aborting...");
        // The abort's own library result is neither checked nor recorded.
        VYRAbortExposure(h_);
        owner_.SendGrabStatus(GRAB_STATUS_DONE, 0);
        Post("Ready.");
        state_ = State::End;
    }

    void ClearGpsTimes() {
        std::memset(p_.gpsOpenTime, 0, sizeof p_.gpsOpenTime);
        std::memset(p_.gpsCloseTime, 0, sizeof p_.gpsCloseTime);
    }

    void ReadGpsTimes() {
        if (gps_ == VYR_NO_HANDLE) return;
        unsigned char reply[GPS_REPLY_BUFFER_SIZE] = {};
        reply[0] = GPS_TIME_REQUEST;
        // The request goes out with a length of one byte; the reply is then read into the same
        // zeroed buffer, asking for GPS_REPLY_SIZE bytes.
        int length = 1;
        bool ok = VYRPipeTransfer(gps_, 0x02, reply, &length) == 0;
        if (ok) {
            length = static_cast<int>(GPS_REPLY_SIZE);
            // A short reply would leave zeros that decode into a false time stamp.
            ok = VYRPipeTransfer(gps_, 0x82, reply, &length) == 0 &&
                 length >= static_cast<int>(GPS_REPLY_SIZE);
        }
        if (!ok) {
            // Without this a video frame would carry the previous frame's times.
            DropGps();
            ClearGpsTimes();
            p_.gpsStatus = 0;
            return;
        }
        const GpsReply decoded = DecodeGpsReply(reply);
        p_.gpsStatus = decoded.status;
        CopyGrabText(p_.gpsOpenTime, decoded.openTime);
        CopyGrabText(p_.gpsCloseTime, decoded.closeTime);
    }

    void DropGps() {
        // Resetting the handle makes a second call do nothing, and makes later ReadGpsTimes calls
        // return at once.
        if (gps_ == VYR_NO_HANDLE) return;
        VYRDisconnectDevice(gps_);
        gps_ = VYR_NO_HANDLE;
    }

    GrabParams& p_;
    IGrabStatusReceiver& owner_;
    const GrabClock& clock_;
    const CameraHandle h_;
    State state_ = State::Setup;
    int result_ = 0;
    // Counts every started exposure of the run, including those after a pause.
    int exposures_ = 0;
    int row_ = 0;
    // Taken from clock_.nowMs when a pause begins; only differences of that clock are used.
    std::int64_t pauseStartMs_ = 0;
    CameraHandle gps_ = VYR_NO_HANDLE;
};

}  // namespace

GrabClock RealGrabClock() {
    return {[] {
                // Milliseconds since the steady clock's epoch, an arbitrary origin; Pause only
                // subtracts two readings, so that is enough.
                return static_cast<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
            },
            [](int milliseconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            }};
}

int RunGrabWorker(GrabParams* block, const GrabClock& clock) {
    // Returns 0 either way; how the grab ended is reported through the block and the status calls.
    if (!block || !block->owner) return 0;
    GrabRun(*block, clock).Run();
    return 0;
}

int GrabWorker(GrabParams* block) {
    return RunGrabWorker(block, RealGrabClock());
}
