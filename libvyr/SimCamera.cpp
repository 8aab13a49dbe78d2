// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libvyr/CallLog.h"
#include "libvyr/SimGps.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

// StartExposure and StartVideo multiply this by flushCount_ and by the full area's height. For
// example, 3 flushes of a 2000-row area delay the exposure by 3 × 2000 × 1e-6 s = 6 ms.
constexpr double kFlushSecondsPerRow = 1e-6;  // one fast vertical clock per row
// RowSeconds adds this to the window width, because each row's readout also clocks these pixels.
constexpr double kRowOverheadPixels = 16;     // serial register beyond the window
// RowSeconds adds this once for each of the binY rows shifted into one binned row.
constexpr double kVerticalShiftSeconds = 2e-6;
// Caps the dark signal that PrepareFrame adds for time spent idle without flushing.
constexpr double kMaxIdleDarkSeconds = 600;

// duration_cast truncates toward zero, so a fraction of a tick is lost.
std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

// Serial numbers are derived from this, so the same device name and seed always give the same
// serial.
uint32_t NameHash(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

// A device width or height of 0 means the model's own size, both in the scene's arguments and in
// the body below. Members are initialised in declaration order, which is why the scene repeats
// that rule instead of using the members set later.
SimCamera::SimCamera(const DeviceConfig& device, const ModelSpec& model, uint64_t seed,
                     std::shared_ptr<CoolerState> cooler)
    : model_(model),
      rowUsOverride_(device.rowUs),
      shutter_(device.shutter),
      cooler_(std::move(cooler)),
      scene_(model, model.borderLeft, model.borderTop, device.width ? device.width : model.width,
             device.height ? device.height : model.height,
             model.borderLeft + (device.width ? device.width : model.width) + model.borderRight,
             seed, device.name) {
    const int w = device.width ? device.width : model.width;
    const int h = device.height ? device.height : model.height;
    // Areas are left, top, right, bottom, with right and bottom exclusive. For example, borders 8
    // left and 4 top with 1024 × 1024 give imaging {8, 4, 1032, 1028}; full then adds the right
    // and bottom borders.
    imaging_ = {model.borderLeft, model.borderTop, model.borderLeft + w, model.borderTop + h};
    full_ = {0, 0, imaging_.right + model.borderRight, imaging_.bottom + model.borderBottom};
    // The window starts as the whole imaging area.
    winLeft_ = imaging_.left;
    winTop_ = imaging_.top;
    winWidth_ = w;
    winHeight_ = h;
    char serial[32];
    // The prefix is followed by five zero-padded digits taken from (hash ^ seed) % 100000.
    // snprintf cuts the whole text to 31 characters.
    std::snprintf(serial, sizeof serial, "%s-%05u", model.serialPrefix,
                  static_cast<unsigned>((NameHash(device.name) ^ seed) % 100000));
    serial_ = serial;
    name_ = device.name;
    // Idle dark for the first frame counts from construction.
    lastClear_ = Clock::now();
    // The thread reads the members as soon as it starts. renderer_ is declared last, so all other
    // members exist by then.
    renderer_ = std::thread([this] { RenderLoop(); });
}

// Calls on the device have ended when it is destroyed; a frame being rendered is finished first.
SimCamera::~SimCamera() {
    {
        // The flag is set under the lock so the render loop's wait predicate cannot miss it
        // between its check and its sleep.
        std::lock_guard lock(mutex_);
        stopRendering_ = true;
    }
    renderWake_.notify_all();
    // join returns only after any render in progress, so the scene and the buffers can be
    // destroyed afterwards.
    renderer_.join();
}

// The caller holds mutex_. A job that has not been taken yet is overwritten and never rendered.
// Its number is still counted as done once a later job finishes, through renderedBelow_.
void SimCamera::PostRender(RenderJob job) {
    job_ = std::move(job);
    renderWake_.notify_all();
}

// The mutex is held except while rendering, so the other calls are not held up by a render.
void SimCamera::RenderLoop() {
    Lock lock(mutex_);
    for (;;) {
        renderWake_.wait(lock, [this] { return stopRendering_ || job_.has_value(); });
        // Stopping takes priority over a pending job, which is then discarded.
        if (stopRendering_) return;
        RenderJob job = std::move(*job_);
        job_.reset();
        // The job is now a local, and scene_ is touched only by this thread, so rendering needs no
        // lock.
        lock.unlock();
        // A still frame's buffer is sized here: 32 MiB of fresh pages take a while too.
        if (!job.out)
            job.pixels.resize(size_t(job.request.geometry.width) * job.request.geometry.height);
        scene_.Render(job.request, job.number, job.out ? job.out : job.pixels.data());
        lock.lock();
        // Marks this number and every lower one as done, including jobs that were replaced in job_
        // before being taken.
        renderedBelow_ = job.number + 1;
        if (!job.out) {
            // A still frame that was aborted meanwhile is dropped.
            if (phase_ == Phase::Reading && job.number + 1 == frameNumber_) {
                // The swap puts the old frame_ buffer into job.pixels, which becomes spare_.
                // EndExposure hands spare_ to the next still job, so the two buffers alternate.
                frame_.swap(job.pixels);
                frameReady_ = true;
            }
            spare_ = std::move(job.pixels);
        }
        // Wakes readers waiting on frameReady_ or renderedBelow_.
        wake_.notify_all();
    }
}

// The bump makes current waits give up. closed_ makes WaitUntil fail on any later wait as well.
void SimCamera::Close() {
    closed_ = true;
    ++generation_;
    phase_ = Phase::Idle;
    wake_.notify_all();
}

int SimCamera::SelectMode(int index) {
    // mode_ indexes model_.modes in RowSeconds and PrepareFrame, so this range check keeps those
    // lookups in bounds.
    if (index < 0 || index >= model_.modeCount) return Fail(VYR_ERROR_ARGUMENT, "no such mode");
    mode_ = index;
    return 0;
}

int SimCamera::SetTdi(int rateUs, int reserved) {
    if (!model_.tdi) return Fail(VYR_ERROR_UNSUPPORTED, "model has no TDI");
    if (reserved != 0) return Fail(VYR_ERROR_ARGUMENT, "reserved argument must be 0");
    // A rate of 0 turns TDI off, and PrepareFrame then uses the set exposure and row times.
    if (rateUs < 0 || rateUs > 16000000)
        return Fail(VYR_ERROR_ARGUMENT, "TDI rate out of 0..16000000 us");
    tdiRateUs_ = rateUs;
    return 0;
}

int SimCamera::SetDarkMode(int dark) {
    if (dark != 0 && dark != 1) return Fail(VYR_ERROR_ARGUMENT, "dark must be 0 or 1");
    dark_ = dark == 1;
    return 0;
}

int SimCamera::DriveShutter(int value) {
    switch (value) {
        case VYR_SHUTTER_CLOSE:
        case VYR_SHUTTER_OPEN:
            // Closing is accepted even without a shutter; only opening needs one.
            if (value == VYR_SHUTTER_OPEN && !shutter_)
                return Fail(VYR_ERROR_UNSUPPORTED, "camera has no shutter");
            shutterHeld_ = value == VYR_SHUTTER_OPEN;
            // Driving the shutter also leaves trigger mode, so the next StartExposure exposes at
            // once.
            trigger_ = 0;
            return 0;
        case VYR_TRIGGER_LOW:
        case VYR_TRIGGER_HIGH:
        case VYR_EXPOSURE_CONTROL_LOW:
        case VYR_EXPOSURE_CONTROL_HIGH:
            // Without a software trigger the model has no trigger input either.
            if (!model_.softwareTrigger)
                return Fail(VYR_ERROR_UNSUPPORTED, "model has no trigger input");
            // Any nonzero trigger_ makes StartExposure wait in WaitTrigger.
            trigger_ = value;
            return 0;
        default:
            return Fail(VYR_ERROR_ARGUMENT, "unknown shutter value");
    }
}

int SimCamera::SetFlushCount(int count) {
    if (count < 0 || count > 1000) return Fail(VYR_ERROR_ARGUMENT, "flush count out of 0..1000");
    flushCount_ = count;
    return 0;
}

int SimCamera::SetBinX(int factor) {
    if (factor < 1 || factor > 255) return Fail(VYR_ERROR_ARGUMENT, "binning out of 1..255");
    binX_ = factor;
    return 0;
}

int SimCamera::SetBinY(int factor) {
    if (factor < 1 || factor > 255) return Fail(VYR_ERROR_ARGUMENT, "binning out of 1..255");
    binY_ = factor;
    return 0;
}

// Width and height count binned pixels, so the window spans width × binX sensor columns. For
// example, left 8, width 512 and binX 2 give right 1032, which must not exceed full_.right. The
// 64-bit products cannot overflow.
int SimCamera::CheckWindow(int left, int top, int width, int height, int binX, int binY) const {
    if (width <= 0 || height <= 0) return Fail(VYR_ERROR_ARGUMENT, "empty readout window");
    const int64_t right = int64_t(left) + int64_t(width) * binX;
    const int64_t bottom = int64_t(top) + int64_t(height) * binY;
    if (left < full_.left || top < full_.top || right > full_.right || bottom > full_.bottom)
        return Fail(VYR_ERROR_ARGUMENT, "readout window outside the full area");
    return 0;
}

int SimCamera::SetReadoutWindow(int left, int top, int right, int bottom) {
    // The span right − left becomes the binned width. Checking against full_.right and
    // full_.bottom first keeps the int casts below in range.
    const int64_t width = int64_t(right) - left, height = int64_t(bottom) - top;
    if (width <= 0 || height <= 0 || width > full_.right || height > full_.bottom)
        return Fail(VYR_ERROR_ARGUMENT, "readout window of no or too large size");
    // The window is checked against the current binning. PrepareFrame checks it again, because the
    // binning may change afterwards.
    if (int r = CheckWindow(left, top, int(width), int(height), binX_, binY_)) return r;
    winLeft_ = left;
    winTop_ = top;
    winWidth_ = int(width);
    winHeight_ = int(height);
    return 0;
}

int SimCamera::SetExposureMs(int ms) {
    if (ms < 0) return Fail(VYR_ERROR_ARGUMENT, "negative exposure");
    exposureMs_ = ms;
    return 0;
}

int SimCamera::SetIdleFlushing(int on) {
    if (on != 0 && on != 1) return Fail(VYR_ERROR_ARGUMENT, "idle flushing must be 0 or 1");
    idleFlushing_ = on == 1;
    return 0;
}

double SimCamera::RowSeconds(int width, int binY) const {
    // A configured row time of 0 or more replaces the model's timing and ignores width and
    // binning.
    if (rowUsOverride_ >= 0) return rowUsOverride_ * 1e-6;
    const ReadoutMode& mode = model_.modes[mode_];
    // For example, width 1024 at a pixel rate of 1 MHz with binY 1 gives (1024 + 16) / 1e6 + 2e-6
    // = 1.042 ms per row.
    return (width + kRowOverheadPixels) / mode.pixelRateHz + binY * kVerticalShiftSeconds;
}

// Captures the settings for the frame that starts now; binning may have changed since the
// window was set, so the window is checked again.
int SimCamera::PrepareFrame(Clock::time_point now) {
    if (int r = CheckWindow(winLeft_, winTop_, winWidth_, winHeight_, binX_, binY_)) return r;
    request_.geometry = {winLeft_, winTop_, winWidth_, winHeight_, binX_, binY_};
    request_.light = !dark_;
    request_.readNoiseE = model_.modes[mode_].readNoiseE;
    // This is the time since the sensor was last cleared, whether by a finished readout, an abort,
    // or idle flushing.
    double idle = std::chrono::duration<double>(now - lastClear_).count();
    // The idle dark is added only when nothing clears the sensor before the exposure. For example,
    // 20 minutes idle adds the cap of 600 s.
    request_.extraDarkS =
        (flushCount_ == 0 && !idleFlushing_) ? std::min(idle, kMaxIdleDarkSeconds) : 0.0;
    if (tdiRateUs_ > 0) {
        // Each row integrates while it is clocked across the whole imaging area.
        exposureS_ = double(imaging_.bottom - imaging_.top) * tdiRateUs_ * 1e-6;
        // Each binned row needs binY_ shifts at the TDI rate.
        rowS_ = tdiRateUs_ * 1e-6 * binY_;
    } else {
        exposureS_ = exposureMs_ / 1000.0;
        rowS_ = RowSeconds(winWidth_, binY_);
    }
    return 0;
}

int SimCamera::StartExposure(const SimConfig& faults) {
    const auto now = Clock::now();
    // Update runs first, so an exposure whose end has already passed moves to Reading before the
    // busy check.
    Update(now);
    if (phase_ != Phase::Idle) return Fail(VYR_ERROR_STATE, "camera is busy");
    if (faults.faultStart) return Fail(VYR_ERROR_DEVICE, "simulated start failure");
    if (int r = PrepareFrame(now)) return r;
    // Flushing delays the start of the exposure by the amount worked out above.
    const double flushS = flushCount_ * (full_.bottom - full_.top) * kFlushSecondsPerRow;
    exposureStart_ = now + Seconds(flushS);
    if (trigger_ != 0) {
        // FireTrigger sets exposureEnd_ later.
        phase_ = Phase::WaitTrigger;
    } else {
        exposureEnd_ = exposureStart_ + Seconds(exposureS_);
        phase_ = Phase::Exposing;
    }
    return 0;
}

int SimCamera::StartVideo() {
    if (!model_.video) return Fail(VYR_ERROR_UNSUPPORTED, "model has no video");
    const auto now = Clock::now();
    Update(now);
    if (phase_ != Phase::Idle) return Fail(VYR_ERROR_STATE, "camera is busy");
    if (int r = PrepareFrame(now)) return r;
    // Video always uses exposureMs_, replacing the TDI time set by PrepareFrame, and adds no idle
    // dark.
    exposureS_ = exposureMs_ / 1000.0;
    request_.extraDarkS = 0;
    // A frame needs its exposure and its readout, whichever is longer (they overlap).
    periodS_ = std::max(exposureS_, rowS_ * winHeight_);
    videoStart_ = now + Seconds(flushCount_ * (full_.bottom - full_.top) * kFlushSecondsPerRow);
    // -1 makes frame 0 the next one to deliver.
    lastVideoFrame_ = -1;
    phase_ = Phase::Video;
    return 0;
}

// Steady-clock times are converted to wall-clock times using two clock readings taken together, so
// the exposure log shows wall-clock times.
void SimCamera::Record(Clock::time_point open, Clock::time_point close) const {
    const auto steadyNow = Clock::now();
    const auto systemNow = std::chrono::system_clock::now();
    auto toSystem = [&](Clock::time_point t) {
        return systemNow +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(t - steadyNow);
    };
    RecordExposure(toSystem(open), toSystem(close));
}

void SimCamera::EndExposure(Clock::time_point end) {
    // An end before the start, for example during the flushes, gives a zero exposure instead of a
    // negative one.
    if (end < exposureStart_) end = exposureStart_;
    // In TDI mode the exposure stays the transit time computed in PrepareFrame.
    if (tdiRateUs_ == 0) exposureS_ = std::chrono::duration<double>(end - exposureStart_).count();
    request_.exposureS = exposureS_;
    request_.sensorTemp = cooler_->SensorTemperature(end);
    Record(exposureStart_, end);
    // frameNumber_ is incremented after posting, which is the basis of RenderLoop's test for the
    // current frame.
    PostRender({request_, frameNumber_++, nullptr, std::move(spare_)});
    // Stops the previous frame_ from being read as this frame.
    frameReady_ = false;
    phase_ = Phase::Reading;
    // Rows become readable one per rowS_, counted from the end of the exposure.
    readStart_ = end;
    rowsRead_ = 0;
}

// Nothing advances the state on its own. Each entry point calls this with the current time.
void SimCamera::Update(Clock::time_point now) {
    // Ending at exposureEnd_ rather than now keeps a late poll from lengthening the exposure.
    if (phase_ == Phase::Exposing && now >= exposureEnd_) EndExposure(exposureEnd_);
    // While idle flushing is on, the idle time stays at zero.
    if (idleFlushing_ && phase_ == Phase::Idle) lastClear_ = now;
}

int SimCamera::ReadState(const SimConfig& faults, unsigned int* status) {
    const auto now = Clock::now();
    Update(now);
    unsigned int s = VYR_STATE_IDLE;
    switch (phase_) {
        case Phase::Idle:
            break;
        case Phase::WaitTrigger:
            s = VYR_STATE_WAITING_FOR_TRIGGER;
            break;
        case Phase::Exposing:
            s = VYR_STATE_EXPOSING;
            break;
        case Phase::Reading:
            s = VYR_STATE_READING;
            // Data is ready once the frame is rendered and the time for its first row has passed.
            if (frameReady_ && now >= readStart_ + Seconds(rowS_)) s |= VYR_STATE_DATA_READY;
            break;
        case Phase::Video: {
            s = VYR_STATE_EXPOSING;
            double elapsed = std::chrono::duration<double>(now - videoStart_).count();
            // Frame k completes at (k + 1) × period, so elapsed / period − 1 is the newest
            // complete frame. For example, period 0.5 s and elapsed 1.2 s give 2 − 1 = 1, which is
            // above −1, so data is ready.
            bool ready = periodS_ <= 0 ||
                         (elapsed >= 0 && int64_t(elapsed / periodS_) - 1 > lastVideoFrame_);
            if (ready) s |= VYR_STATE_DATA_READY;
            break;
        }
    }
    *status = faults.faultStatusAllOnes ? VYR_STATE_UNKNOWN : s;
    return 0;
}

int SimCamera::ReadTimeLeft(int* ms) {
    const auto now = Clock::now();
    Update(now);
    // The flushes before the exposure count too: a caller without a status word reads the
    // frame as soon as this reaches 0.
    double left = 0;
    if (phase_ == Phase::WaitTrigger) {
        // While waiting for a trigger, this is the remaining flush time plus the full exposure, as
        // if the trigger came now.
        left =
            std::max(0.0, std::chrono::duration<double>(exposureStart_ - now).count()) + exposureS_;
    } else if (phase_ == Phase::Exposing) {
        left = std::chrono::duration<double>(exposureEnd_ - now).count();
    } else if (phase_ == Phase::Video && periodS_ > 0) {
        double elapsed = std::max(0.0, std::chrono::duration<double>(now - videoStart_).count());
        // This is the time to the next period boundary, when the next frame completes.
        left = periodS_ - std::fmod(elapsed, periodS_);
    }
    *ms = static_cast<int>(std::min(2.0e9, std::ceil(std::max(0.0, left) * 1000.0)));
    return 0;
}

// wait_until releases the lock while sleeping. The method returns true at once if the time has
// already passed, and false if an abort or close happened meanwhile.
bool SimCamera::WaitUntil(Lock& lock, Clock::time_point when) {
    const uint64_t generation = generation_;
    while (Clock::now() < when) {
        wake_.wait_until(lock, when);
        // Spurious wakes and notifications for other reasons go back to the clock check.
        if (generation_ != generation || closed_) return false;
    }
    return true;
}

int SimCamera::ReadImageRow(Lock& lock, const SimConfig& faults, unsigned short* row, int width) {
    // The lock is released while waiting for the row, so another reader may take it (or the
    // frame's last row) meanwhile; then start over with what is left.
    for (;;) {
        Update(Clock::now());
        if (phase_ != Phase::Reading) return Fail(VYR_ERROR_STATE, "no frame is being read");
        if (width != request_.geometry.width)
            return Fail(VYR_ERROR_ARGUMENT, "width differs from the window");
        // The fault compares against the index of the row about to be read.
        if (rowsRead_ == faults.faultReadRow)
            return Fail(VYR_ERROR_DEVICE, "simulated row failure");
        const int wanted = rowsRead_;
        const uint64_t frame = frameNumber_;
        if (!frameReady_) {
            const uint64_t generation = generation_;
            // The frame is not rendered yet. The wait ends when it is rendered, on an abort or
            // close, or when a new frame replaces it.
            wake_.wait(lock, [&] {
                return frameReady_ || generation_ != generation || frameNumber_ != frame;
            });
            if (generation_ != generation) return Fail(VYR_ERROR_ABORTED, "readout aborted");
            // The state may have changed meanwhile, so every check is repeated.
            continue;
        }
        // Row n becomes readable at readStart_ + (n + 1) × rowS_. For example, with 1 ms rows, row
        // 9 is readable 10 ms after the exposure ends.
        if (!WaitUntil(lock, readStart_ + Seconds(rowS_ * (wanted + 1))))
            return Fail(VYR_ERROR_ABORTED, "readout aborted");
        // The row is read only if the same frame is still being read and no other reader took this
        // row during the wait.
        if (phase_ == Phase::Reading && frameNumber_ == frame && rowsRead_ == wanted) break;
    }
    // frame_ holds height × width binned pixels, row after row.
    std::memcpy(row, frame_.data() + size_t(rowsRead_) * width, size_t(width) * sizeof(uint16_t));
    // After the last row the camera is idle again, and the idle-dark clock restarts.
    if (++rowsRead_ == request_.geometry.height) {
        phase_ = Phase::Idle;
        lastClear_ = Clock::now();
    }
    return 0;
}

int SimCamera::ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes) {
    if (phase_ != Phase::Video) return Fail(VYR_ERROR_STATE, "video is not running");
    const FrameGeometry& g = request_.geometry;
    // The buffer needs two bytes per pixel.
    if (int64_t(sizeBytes) < int64_t(g.width) * g.height * 2)
        return Fail(VYR_ERROR_ARGUMENT, "buffer too small");
    int64_t index = lastVideoFrame_ + 1;
    if (periodS_ > 0) {
        // Wait for the next frame if none is ready, then deliver the newest (late reads skip
        // frames).
        if (!WaitUntil(lock, videoStart_ + Seconds(periodS_ * (index + 1))))
            return Fail(VYR_ERROR_ABORTED, "video aborted");
        double elapsed = std::chrono::duration<double>(Clock::now() - videoStart_).count();
        // For example, with period 0.1 s and a read at 0.55 s, int(5.5) − 1 = 4, so frames before
        // 4 are skipped.
        index = std::max(index, int64_t(elapsed / periodS_) - 1);
    }
    // A frame closes at its period boundary. With a zero period, frames have no timing and close
    // now.
    const auto close = periodS_ > 0 ? videoStart_ + Seconds(periodS_ * (index + 1)) : Clock::now();
    Record(close - Seconds(exposureS_), close);
    request_.exposureS = exposureS_;
    request_.sensorTemp = cooler_->SensorTemperature(close);
    lastVideoFrame_ = index;
    const uint64_t number = frameNumber_++;
    const uint64_t generation = generation_;
    PostRender({request_, number, buffer, {}});
    // The buffer is the caller's: whatever happens meanwhile, wait until the renderer is done
    // with it (or has dropped the job for a newer one).
    wake_.wait(lock, [&] { return renderedBelow_ > number; });
    // An abort or close during the render is reported as aborted, although the buffer may already
    // hold the frame.
    if (generation_ != generation) return Fail(VYR_ERROR_ABORTED, "video aborted");
    return 0;
}

int SimCamera::Abort() {
    // lastClear_ is reset only when something was actually running.
    if (phase_ != Phase::Idle) {
        phase_ = Phase::Idle;
        lastClear_ = Clock::now();
    }
    // The generation is bumped even when the camera is already idle, so any waiting reader gives
    // up.
    ++generation_;
    wake_.notify_all();
    return 0;
}

int SimCamera::FinishExposure() {
    if (!model_.finishExposure)
        return Fail(VYR_ERROR_UNSUPPORTED, "model cannot end an exposure early");
    const auto now = Clock::now();
    Update(now);
    // In any phase other than Exposing this changes nothing and still returns 0.
    if (phase_ == Phase::Exposing) EndExposure(std::max(now, exposureStart_));
    return 0;
}

int SimCamera::FireTrigger() {
    if (!model_.softwareTrigger)
        return Fail(VYR_ERROR_UNSUPPORTED, "model has no software trigger");
    const auto now = Clock::now();
    Update(now);
    if (phase_ == Phase::WaitTrigger) {
        // A trigger that arrives during the flushes starts the exposure when the flushes end.
        exposureStart_ = std::max(now, exposureStart_);
        exposureEnd_ = exposureStart_ + Seconds(exposureS_);
        phase_ = Phase::Exposing;
    } else if (phase_ == Phase::Exposing &&
               (trigger_ == VYR_EXPOSURE_CONTROL_LOW || trigger_ == VYR_EXPOSURE_CONTROL_HIGH)) {
        // Under external exposure control the second edge ends the exposure.
        EndExposure(std::max(now, exposureStart_));
    }
    return 0;
}

}  // namespace vyrsim
