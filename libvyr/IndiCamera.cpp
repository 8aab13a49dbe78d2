// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/IndiCamera.h"

#include <fitsio.h>
#include <libindi/basedevice.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "libvyr/CallLog.h"
#include "libvyr/IndiClient.h"
#include "libvyr/SimConfig.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

using Clock = IndiClient::Clock;

constexpr const char* kOnlyModeName = "Normal";

// Reads a 2-D image from FITS data in memory; CFITSIO applies BZERO, so 16-bit unsigned data
// arrives as it was taken.
int DecodeFits(std::vector<char>& data, int& width, int& height, std::vector<uint16_t>& pixels) {
    // By CFITSIO's convention, a call made with a nonzero status does nothing. So the calls can
    // run in a row, and the status is checked once.
    fitsfile* f = nullptr;
    int status = 0;
    void* memory = data.data();
    size_t size = data.size();
    fits_open_memfile(&f, "indi.fits", READONLY, &memory, &size, 0, nullptr, &status);
    int naxis = 0;
    long axes[3] = {0, 0, 0};
    fits_get_img_dim(f, &naxis, &status);
    // Asking for three axes makes a 3-D file report naxis 3, and the check below refuses it.
    fits_get_img_size(f, 3, axes, &status);
    // The 65536 bound keeps width times height within int and size_t arithmetic.
    if (status == 0 &&
        (naxis != 2 || axes[0] < 1 || axes[1] < 1 || axes[0] > 65536 || axes[1] > 65536))
        status = BAD_NAXIS;
    if (status == 0) {
        width = static_cast<int>(axes[0]);
        height = static_cast<int>(axes[1]);
        pixels.assign(size_t(width) * height, 0);
        int anyNull = 0;
        // TUSHORT makes CFITSIO convert to unsigned 16-bit, applying any BZERO and BSCALE.
        fits_read_img(f, TUSHORT, 1, long(pixels.size()), nullptr, pixels.data(), &anyNull,
                      &status);
    }
    // A separate status keeps the close from overwriting the read's result. If the open failed, f
    // stays null and nothing is closed.
    int closeStatus = 0;
    if (f) fits_close_file(f, &closeStatus);
    return status;
}

// A frame of the stream newer than the seen ones, of the window's size in 8 or 16 bits per pixel
// (frames left over from an earlier window are skipped).
bool NewVideoFrame(const IndiDevice& d, size_t pixels, uint64_t seen) {
    // The payload length tells the depth. For a 100 x 50 window, 5000 bytes is an 8-bit frame and
    // 10000 bytes a 16-bit one; any other length is skipped.
    return d.streamFrames > seen && d.streamFormat == ".stream" &&
           (d.streamFrame.size() == pixels || d.streamFrame.size() == 2 * pixels);
}

class IndiCamera : public CameraDevice {
  public:
    // The window starts as the whole sensor at offset 0 and binning 1.
    IndiCamera(std::shared_ptr<IndiClient> client, std::string device, int maxX, int maxY)
        : client_(std::move(client)), device_(std::move(device)), width_(maxX), height_(maxY) {}

    // Wakes waits on the shared client, so threads blocked in WaitForServer check again.
    ~IndiCamera() override { client_->Wake(); }

    std::mutex& Mutex() override { return mutex_; }
    void Close() override {
        // Stop() runs first, so an exposure or stream under way is ended on the device and pending
        // reads return aborted.
        Stop();
        closed_ = true;
    }
    bool Closed() const override { return closed_; }

    int ReadModelName(std::string& name) override {
        name = device_;
        return 0;
    }
    int ReadSerialText(std::string&) override {
        return Fail(VYR_ERROR_UNSUPPORTED, "INDI cameras report no serial text");
    }
    // INDI reports one sensor size, so the full area and the imaging area are the same.
    int ReadFullArea(Area& area) override { return ReadImagingArea(area); }
    int ReadImagingArea(Area& area) override {
        const Limits l = ReadLimits();
        // Zero comes back when the device or CCD_INFO is absent from the client's table.
        if (l.maxX <= 0 || l.maxY <= 0)
            return Fail(VYR_ERROR_DEVICE, "no CCD_INFO from the device");
        area = {0, 0, l.maxX, l.maxY};
        return 0;
    }
    // INDI has no common property for readout modes: the camera has the driver's one.
    int ReadModeName(int index, std::string& name) override {
        if (index != 0) return Fail(VYR_ERROR_ARGUMENT, "no such mode");
        name = kOnlyModeName;
        return 0;
    }
    int ReadModeIndex(int* index) override {
        *index = 0;
        return 0;
    }
    int SelectMode(int index) override {
        return index == 0 ? 0 : Fail(VYR_ERROR_ARGUMENT, "no such mode");
    }
    int CheckVideoSupport() override {
        // Checked on each call, so a property described after connecting still counts.
        return HasProperty("CCD_VIDEO_STREAM")
                   ? 0
                   : Fail(VYR_ERROR_UNSUPPORTED, "the device has no video stream");
    }

    int SetTdi(int, int) override { return Fail(VYR_ERROR_UNSUPPORTED, "INDI has no TDI"); }
    int SetDarkMode(int dark) override {
        if (dark != 0 && dark != 1) return Fail(VYR_ERROR_ARGUMENT, "dark must be 0 or 1");
        dark_ = dark == 1;
        return 0;
    }
    // The driver works its shutter for each frame type; holding it open and trigger inputs have
    // no common property.
    int DriveShutter(int value) override {
        switch (value) {
            case VYR_SHUTTER_CLOSE:
                // Closing is what the driver's frame types already do, so it succeeds without
                // sending anything.
                return 0;
            case VYR_SHUTTER_OPEN:
            case VYR_TRIGGER_LOW:
            case VYR_TRIGGER_HIGH:
            case VYR_EXPOSURE_CONTROL_LOW:
            case VYR_EXPOSURE_CONTROL_HIGH:
                return Fail(VYR_ERROR_UNSUPPORTED,
                            "INDI cameras offer no shutter or trigger control");
            default:
                return Fail(VYR_ERROR_ARGUMENT, "unknown shutter value");
        }
    }
    // The driver flushes before each exposure on its own; the count is accepted and kept.
    int SetFlushCount(int count) override {
        if (count < 0 || count > 1000)
            return Fail(VYR_ERROR_ARGUMENT, "flush count out of 0..1000");
        // Kept only; nothing in this class sends it.
        flushCount_ = count;
        return 0;
    }
    int SetBinX(int factor) override { return SetBin(factor, "HOR_BIN", binX_); }
    int SetBinY(int factor) override { return SetBin(factor, "VER_BIN", binY_); }
    int SetReadoutWindow(int left, int top, int right, int bottom) override {
        // The sizes are worked in 64 bits, so right minus left cannot overflow for any int pair.
        const int64_t width = int64_t(right) - left, height = int64_t(bottom) - top;
        if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
            return Fail(VYR_ERROR_ARGUMENT, "readout window of no or too large size");
        // Width and height are binned pixels, and CheckWindow applies the current binning.
        // StartExposure and StartVideo check again with the binning in force then.
        if (int r = CheckWindow(left, top, int(width), int(height), binX_, binY_)) return r;
        left_ = left;
        top_ = top;
        width_ = int(width);
        height_ = int(height);
        return 0;
    }
    int SetExposureMs(int ms) override {
        if (ms < 0) return Fail(VYR_ERROR_ARGUMENT, "negative exposure");
        const Limits l = ReadLimits();
        const double s = ms / 1000.0;
        // A bias (0 ms) skips the check. The range only counts when the driver reports a maximum.
        // With 0.001..3600 s, 5 ms passes and 4000000 ms is refused.
        if (ms > 0 && l.maxExposureS > 0 && (s < l.minExposureS || s > l.maxExposureS))
            return Fail(VYR_ERROR_ARGUMENT, "exposure outside the device's range");
        exposureMs_ = ms;
        return 0;
    }
    int SetIdleFlushing(int) override {
        return Fail(VYR_ERROR_UNSUPPORTED, "INDI has no background flushing control");
    }

    int StartExposure() override;
    int StartVideo() override;
    int ReadState(unsigned int* status) override;
    int ReadTimeLeft(int* ms) override;
    int ReadImageRow(Lock& lock, unsigned short* row, int width) override;
    int ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes) override;
    int Abort() override {
        Stop();
        return 0;
    }
    int FinishExposure() override {
        return Fail(VYR_ERROR_UNSUPPORTED, "INDI cannot end an exposure early");
    }
    int FireTrigger() override {
        return Fail(VYR_ERROR_UNSUPPORTED, "INDI has no software trigger");
    }

    int SetCoolerTarget(double setPoint) override;
    int MeasureTemperature(int channel, double* value) override;
    int ReadCoolerDuty(double* percent) override;
    // The largest value of the driver's sample size.
    int ReadSaturationLevel(int* level) override {
        // Without the device or element, 16 bits is assumed.
        const int bits = client_->Read([&](const IndiDevices& devices) {
            auto d = devices.find(device_);
            const IndiNumber* n =
                d == devices.end() ? nullptr : d->second.FindNumber("CCD_INFO", "CCD_BITSPERPIXEL");
            // A depth of 12 gives 4095. A depth of 16 or more, or one below 1, gives 65535.
            return n ? int(n->value) : 16;
        });
        *level = bits >= 1 && bits < 16 ? (1 << bits) - 1 : 65535;
        return 0;
    }

  private:
    enum class Phase { Idle, Exposing, Reading, Video };

    // Ends a running exposure or video stream on the device and every wait on ours.
    void Stop() {
        if (!client_->Lost()) {
            // Only the activity under way is stopped; an idle or reading camera sends nothing.
            if (phase_ == Phase::Exposing)
                client_->SendSwitch(device_, "CCD_ABORT_EXPOSURE", "ABORT");
            else if (phase_ == Phase::Video)
                client_->SendSwitch(device_, "CCD_VIDEO_STREAM", "STREAM_OFF");
        }
        phase_ = Phase::Idle;
        // Bumping the generation makes every WaitForServer that started earlier return
        // VYR_ERROR_ABORTED once it wakes.
        ++generation_;
        client_->Wake();
    }

    bool HasProperty(const char* property) {
        return client_->Read([&](const IndiDevices& devices) {
            auto d = devices.find(device_);
            return d != devices.end() && d->second.Find(property) != nullptr;
        });
    }

    struct Limits {
        int maxX = 0, maxY = 0;
        int maxBinX = 1, maxBinY = 1;
        double minExposureS = 0, maxExposureS = 0;
    };

    // Missing properties leave their defaults: a zero size, binning up to 1, and an exposure range
    // of 0..0, which the callers treat as no range.
    Limits ReadLimits() {
        return client_->Read([&](const IndiDevices& devices) {
            Limits l;
            auto d = devices.find(device_);
            if (d == devices.end()) return l;
            const IndiDevice& dev = d->second;
            if (auto* n = dev.FindNumber("CCD_INFO", "CCD_MAX_X")) l.maxX = int(n->value);
            if (auto* n = dev.FindNumber("CCD_INFO", "CCD_MAX_Y")) l.maxY = int(n->value);
            if (auto* n = dev.FindNumber("CCD_BINNING", "HOR_BIN")) l.maxBinX = int(n->max);
            if (auto* n = dev.FindNumber("CCD_BINNING", "VER_BIN")) l.maxBinY = int(n->max);
            if (auto* n = dev.FindNumber("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE")) {
                l.minExposureS = n->min;
                l.maxExposureS = n->max;
            }
            return l;
        });
    }

    int SetBin(int factor, const char* element, int& out) {
        const Limits l = ReadLimits();
        const bool horizontal = std::strcmp(element, "HOR_BIN") == 0;
        // A driver that reports no binning still allows factor 1.
        const int max = std::max(1, horizontal ? l.maxBinX : l.maxBinY);
        if (factor < 1 || factor > max)
            return Fail(VYR_ERROR_ARGUMENT, "binning out of the device's range");
        // A driver may refuse a factor inside its range; it is asked now, so that the refusal
        // comes with the setting and not with the image. A running exposure keeps its binning:
        // the start sends the setting again and the image size tells.
        if (phase_ == Phase::Idle && HasProperty("CCD_BINNING")) {
            // The other axis keeps its current factor, so the driver is asked about the pair that
            // would be in force.
            const int x = horizontal ? factor : binX_, y = horizontal ? binY_ : factor;
            if (int r = AskBinning(x, y)) return r;
        }
        out = factor;
        return 0;
    }

    // Sends the binning and waits for the driver's verdict on it; one the device has already
    // taken is not asked again.
    int AskBinning(int x, int y) {
        const bool taken = client_->Read([&](const IndiDevices& d) {
            auto it = d.find(device_);
            const IndiProperty* p = it == d.end() ? nullptr : it->second.Find("CCD_BINNING");
            const IndiNumber* h =
                it == d.end() ? nullptr : it->second.FindNumber("CCD_BINNING", "HOR_BIN");
            const IndiNumber* v =
                it == d.end() ? nullptr : it->second.FindNumber("CCD_BINNING", "VER_BIN");
            // Only an OK state with both factors already equal counts as taken, so a pending or
            // refused setting is asked again.
            return p && p->state == IPS_OK && h && v && int(h->value) == x && int(v->value) == y;
        });
        if (taken) return 0;
        // The time is taken before sending, so an update stamped at or after it is known to answer
        // this request.
        const auto sent = Clock::now();
        client_->SendNumbers(device_, "CCD_BINNING", {{"HOR_BIN", x}, {"VER_BIN", y}});
        IPState state = IPS_IDLE;
        const bool answered = client_->WaitUntil(
            sent + Seconds(client_->TimeoutSeconds()), [&](const IndiDevices& d) {
                auto it = d.find(device_);
                const IndiProperty* p = it == d.end() ? nullptr : it->second.Find("CCD_BINNING");
                // Busy states and updates older than the send are skipped, so a stale OK from an
                // earlier setting is not taken as the verdict.
                if (!p || p->updated < sent || p->state == IPS_BUSY) return false;
                state = p->state;
                return true;
            });
        // The wait also ends when the server is lost, so this is checked before reading the
        // outcome.
        if (int r = Alive()) return r;
        if (!answered) return Fail(VYR_ERROR_DEVICE, "the device did not answer the binning");
        // Any state other than ALERT, OK or IDLE, is taken as acceptance.
        if (state == IPS_ALERT) return Fail(VYR_ERROR_ARGUMENT, "the device refuses this binning");
        return 0;
    }

    // The window in binned pixels at (left, top) in sensor pixels must lie on the sensor.
    int CheckWindow(int left, int top, int width, int height, int binX, int binY) {
        const Limits l = ReadLimits();
        if (width <= 0 || height <= 0) return Fail(VYR_ERROR_ARGUMENT, "empty readout window");
        // The right edge is in sensor pixels. With a sensor 4000 wide, left 100 and bin 2, width
        // 1000 ends at 2100 and is accepted, while width 2000 ends at 4100 and is refused.
        const int64_t right = int64_t(left) + int64_t(width) * binX;
        const int64_t bottom = int64_t(top) + int64_t(height) * binY;
        if (left < 0 || top < 0 || right > l.maxX || bottom > l.maxY)
            return Fail(VYR_ERROR_ARGUMENT, "readout window outside the sensor");
        return 0;
    }

    // Waits without the device lock, so that an abort gets through, until ready(devices) holds,
    // the deadline passes or the server is lost (0, with met telling which), or until this
    // camera is aborted or closed (VYR_ERROR_ABORTED). Wakes for another camera on the same
    // server wait on. ready runs on the client's snapshot and must not read this camera.
    template <class F>
    int WaitForServer(Lock& lock, Clock::time_point deadline, F&& ready, bool& met) {
        // Captured under the lock; a later Stop() changes it and ends this wait as aborted.
        const uint64_t generation = generation_;
        for (;;) {
            // Read while still holding the lock and passed to the wait, so a wake between the
            // unlock and the wait is not missed.
            const uint64_t wakes = client_->Wakes();
            lock.unlock();
            met = client_->WaitUntil(deadline, wakes, ready);
            // The lock is taken again before any member is read, since abort and close change them
            // under it.
            lock.lock();
            if (closed_ || generation_ != generation) return Fail(VYR_ERROR_ABORTED, "aborted");
            // Otherwise the wake was for another camera on the same client, and the wait resumes
            // with the same deadline.
            if (met || Clock::now() >= deadline || client_->Lost()) return 0;
        }
    }

    int Alive() {
        return client_->Lost() ? Fail(VYR_ERROR_DEVICE, "connection to the INDI server lost") : 0;
    }

    // Moves a running exposure on from what the server has told: image arrived, failed, or
    // still counting down (leftS_).
    int Update();

    std::mutex mutex_;
    std::shared_ptr<IndiClient> client_;
    const std::string device_;
    bool closed_ = false;
    uint64_t generation_ = 0;  // bumped by abort and close so a waiting read gives up

    // Settings, sent at the next start.
    bool dark_ = false;
    int flushCount_ = 0;
    int binX_ = 1, binY_ = 1;
    // left_ and top_ are sensor pixels, and width_ and height_ binned pixels, as CheckWindow
    // treats them.
    int left_ = 0, top_ = 0, width_, height_;
    // The frame size asked for at the start; the window may change for the next one meanwhile.
    int startWidth_ = 0, startHeight_ = 0;
    int exposureMs_ = 100;

    // The running exposure and its image.
    Phase phase_ = Phase::Idle;
    // The device's image count when the exposure was started; a higher count means the image for
    // this exposure has come.
    uint64_t imagesAtStart_ = 0;
    Clock::time_point start_, expectedEnd_;
    double leftS_ = 0;
    int frameWidth_ = 0, frameHeight_ = 0, rowsRead_ = 0;
    std::vector<uint16_t> frame_;

    // The running video stream: frames up to this count have been delivered or skipped.
    uint64_t streamFramesSeen_ = 0;
    double videoExposureS_ = 0;

    // Uses the size at the start, so a window changed during the stream does not make its frames
    // look stale.
    bool VideoFrameReady(const IndiDevice& d) const {
        return NewVideoFrame(d, size_t(startWidth_) * startHeight_, streamFramesSeen_);
    }
};

int IndiCamera::StartExposure() {
    // Update() first, so an exposure that has just finished or failed no longer blocks a new
    // start.
    if (int r = Update()) return r;
    if (phase_ != Phase::Idle) return Fail(VYR_ERROR_STATE, "camera is busy");
    if (int r = Alive()) return r;
    // Checked again, since binning may have changed after the window was set.
    if (int r = CheckWindow(left_, top_, width_, height_, binX_, binY_)) return r;
    const Limits l = ReadLimits();
    // Writing CCD_EXPOSURE starts the exposure, so every setting goes out first; the driver
    // handles them in order.
    const bool bias = exposureMs_ == 0;
    // A bias frame uses the device's shortest exposure, or 0 when it reports none.
    const double seconds = bias ? std::max(l.minExposureS, 0.0) : exposureMs_ / 1000.0;
    const bool hasBinning = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        return d != devices.end() && d->second.Find("CCD_BINNING") != nullptr;
    });
    // Binning is resent even if taken, so the exposure runs with this camera's factors.
    if (hasBinning)
        client_->SendNumbers(device_, "CCD_BINNING", {{"HOR_BIN", binX_}, {"VER_BIN", binY_}});
    // CCD_FRAME is in unbinned pixels: a window 500 wide at bin 2 asks for 1000.
    client_->SendNumbers(device_, "CCD_FRAME",
                         {{"X", left_},
                          {"Y", top_},
                          {"WIDTH", double(width_) * binX_},
                          {"HEIGHT", double(height_) * binY_}});
    client_->SendSwitch(device_, "CCD_FRAME_TYPE",
                        bias    ? "FRAME_BIAS"
                        : dark_ ? "FRAME_DARK"
                                : "FRAME_LIGHT");
    // The count is read before CCD_EXPOSURE goes out, so any image after this point is newer. An
    // image that comes before the send would count as this exposure's.
    imagesAtStart_ = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        return d == devices.end() ? uint64_t(0) : d->second.images;
    });
    client_->SendNumbers(device_, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", seconds}});
    // Update() compares the arriving image with these sizes, not with the window, which may change
    // meanwhile.
    startWidth_ = width_;
    startHeight_ = height_;
    start_ = Clock::now();
    // The local estimate of the end, used for the countdown and the timeout until the server
    // reports.
    expectedEnd_ = start_ + Seconds(seconds);
    leftS_ = seconds;
    phase_ = Phase::Exposing;
    return 0;
}

int IndiCamera::StartVideo() {
    if (int r = Update()) return r;
    if (phase_ != Phase::Idle) return Fail(VYR_ERROR_STATE, "camera is busy");
    if (int r = Alive()) return r;
    if (!HasProperty("CCD_VIDEO_STREAM"))
        return Fail(VYR_ERROR_UNSUPPORTED, "the device has no video stream");
    if (int r = CheckWindow(left_, top_, width_, height_, binX_, binY_)) return r;
    const double seconds = exposureMs_ / 1000.0;
    const IndiNumber range = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        const IndiNumber* n = d == devices.end() ? nullptr
                                                 : d->second.FindNumber("STREAMING_EXPOSURE",
                                                                        "STREAMING_EXPOSURE_VALUE");
        return n ? *n : IndiNumber{};
    });
    // A missing property comes back as a default IndiNumber, and the range only counts when its
    // maximum exceeds its minimum.
    const bool hasExposure = range.max > range.min;
    // Only too long an exposure is refused; too short a one is raised to the minimum when sent.
    if (hasExposure && seconds > range.max)
        return Fail(VYR_ERROR_ARGUMENT, "exposure outside the device's video range");
    const Limits l = ReadLimits();
    if (HasProperty("CCD_BINNING"))
        client_->SendNumbers(device_, "CCD_BINNING", {{"HOR_BIN", binX_}, {"VER_BIN", binY_}});
    if (HasProperty("CCD_STREAM_FRAME")) {
        // The stream is cut, in binned pixels, from the whole sensor's frame: drivers differ in
        // whether they stream the image frame or the whole sensor, and both agree on this one.
        client_->SendNumbers(device_, "CCD_FRAME",
                             {{"X", 0}, {"Y", 0}, {"WIDTH", l.maxX}, {"HEIGHT", l.maxY}});
        // The offsets are in binned pixels: left 100 at bin 2 gives X 50.
        client_->SendNumbers(
            device_, "CCD_STREAM_FRAME",
            {{"X", left_ / binX_}, {"Y", top_ / binY_}, {"WIDTH", width_}, {"HEIGHT", height_}});
    } else {
        client_->SendNumbers(device_, "CCD_FRAME",
                             {{"X", left_},
                              {"Y", top_},
                              {"WIDTH", double(width_) * binX_},
                              {"HEIGHT", double(height_) * binY_}});
    }
    // Raw frames keep the pixels as the driver has them; the others are JPEG.
    if (HasProperty("CCD_STREAM_ENCODER"))
        client_->SendSwitch(device_, "CCD_STREAM_ENCODER", "RAW");
    // The encoder is switched to RAW only where the property exists. The frame's byte length tells
    // its depth in NewVideoFrame.
    if (hasExposure)
        client_->SendNumbers(device_, "STREAMING_EXPOSURE",
                             {{"STREAMING_EXPOSURE_VALUE", std::max(seconds, range.min)}});
    // The counter is read before STREAM_ON, so only frames after the start are taken.
    streamFramesSeen_ = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        return d == devices.end() ? uint64_t(0) : d->second.streamFrames;
    });
    client_->SendSwitch(device_, "CCD_VIDEO_STREAM", "STREAM_ON");
    startWidth_ = width_;
    startHeight_ = height_;
    // This is the exposure actually asked for, after raising it to the driver's minimum; it paces
    // ReadTimeLeft and the frame deadline.
    videoExposureS_ = hasExposure ? std::max(seconds, range.min) : seconds;
    start_ = Clock::now();
    phase_ = Phase::Video;
    return 0;
}

int IndiCamera::ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes) {
    if (phase_ != Phase::Video) return Fail(VYR_ERROR_STATE, "video is not running");
    if (int r = Alive()) return r;
    const size_t pixels = size_t(startWidth_) * startHeight_;
    // Two bytes per pixel even for 8-bit frames, which are widened: 100 x 50 needs 10000 bytes.
    if (sizeBytes < 0 || size_t(sizeBytes) < 2 * pixels)
        return Fail(VYR_ERROR_ARGUMENT, "buffer too small");
    // Waits for a frame not yet delivered; the newest one is taken, so a late reader skips the
    // frames in between.
    const uint64_t seen = streamFramesSeen_;
    // Copies, because the lambda runs without the camera lock and must not read this camera.
    const std::string device = device_;
    // One exposure plus the client's timeout, counted from this call.
    const auto deadline = Clock::now() + Seconds(videoExposureS_ + client_->TimeoutSeconds());
    std::vector<char> frame;
    uint64_t count = 0;
    bool ready = false;
    if (int r = WaitForServer(
            lock, deadline,
            [&](const IndiDevices& devices) {
                auto d = devices.find(device);
                if (d == devices.end() || !NewVideoFrame(d->second, pixels, seen)) return false;
                frame = d->second.streamFrame;
                count = d->second.streamFrames;
                return true;
            },
            ready))
        return r;
    if (int r = Alive()) return r;
    if (!ready) return Fail(VYR_ERROR_DEVICE, "no video frame from the INDI server in time");
    // The counter never goes back, even if the snapshot's count is not above the current one.
    streamFramesSeen_ = std::max(streamFramesSeen_, count);
    // Each 8-bit value is multiplied by 257, so 0 stays 0, 128 becomes 32896 and 255 becomes
    // 65535.
    if (frame.size() == pixels) {
        // Drivers send 8-bit frames for display; they span the 16-bit range here.
        for (size_t i = 0; i < pixels; ++i)
            buffer[i] = static_cast<unsigned short>(static_cast<unsigned char>(frame[i]) * 257);
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
        // Byte pairs are little-endian: 0x34 then 0x12 gives 0x1234.
        for (size_t i = 0; i < pixels; ++i)
            buffer[i] = static_cast<unsigned short>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return 0;
}

int IndiCamera::Update() {
    // Only a running exposure has anything to update; video and reading are left as they are.
    if (phase_ != Phase::Exposing) return 0;
    struct Seen {
        uint64_t images = 0;
        IPState state = IPS_IDLE;
        double left = 0;
        Clock::time_point updated;
        std::vector<char> image;
        std::string format;
    };
    // The image is copied only once its count is higher, so polling during the countdown does not
    // copy large data.
    Seen seen = client_->Read([&](IndiDevices& devices) {
        Seen s;
        auto d = devices.find(device_);
        if (d == devices.end()) return s;
        s.images = d->second.images;
        if (const IndiProperty* p = d->second.Find("CCD_EXPOSURE")) {
            s.state = p->state;
            s.updated = p->updated;
            if (auto it = p->numbers.find("CCD_EXPOSURE_VALUE"); it != p->numbers.end())
                s.left = it->second.value;
        }
        if (s.images > imagesAtStart_) {
            s.image = d->second.image;
            s.format = d->second.imageFormat;
        }
        return s;
    });
    const auto now = Clock::now();
    if (seen.images > imagesAtStart_) {
        // Idle is set before the checks, so a bad image leaves the camera ready for the next
        // start.
        phase_ = Phase::Idle;
        if (seen.format != ".fits") return Fail(VYR_ERROR_DEVICE, "image not in FITS form");
        if (DecodeFits(seen.image, frameWidth_, frameHeight_, frame_) != 0)
            return Fail(VYR_ERROR_DEVICE, "image data not readable");
        // A driver that did not take the window or binning must not pass off another frame.
        if (frameWidth_ != startWidth_ || frameHeight_ != startHeight_)
            return Fail(VYR_ERROR_DEVICE, "image size differs from the request");
        // Rows are now served from frame_ by ReadImageRow.
        phase_ = Phase::Reading;
        rowsRead_ = 0;
        return 0;
    }
    // A lost connection ends the exposure without sending an abort.
    if (int r = Alive()) {
        phase_ = Phase::Idle;
        return r;
    }
    // An ALERT counts only when it came after the start, so a state left from an earlier exposure
    // does not fail this one.
    if (seen.state == IPS_ALERT && seen.updated > start_) {
        phase_ = Phase::Idle;
        return Fail(VYR_ERROR_DEVICE, "the device reports the exposure failed");
    }
    // The timeout counts from the end of the exposure, and for an image on its way over a slow
    // link from the last bytes that came: a transfer fails only once it stalls.
    const auto timeout = Seconds(client_->TimeoutSeconds());
    // With a 10 s exposure and a 5 s timeout, the exposure is aborted after 15 s, unless image
    // data came within the last 5 s.
    if (now > expectedEnd_ + timeout && !client_->ImageArriving(timeout)) {
        client_->SendSwitch(device_, "CCD_ABORT_EXPOSURE", "ABORT");
        phase_ = Phase::Idle;
        return Fail(VYR_ERROR_DEVICE, "no image from the INDI server in time");
    }
    // The server counts down about once a second; between its updates the count runs on here.
    double left = std::chrono::duration<double>(expectedEnd_ - now).count();
    // Once the server has reported, its remaining time is aged by the time since its update: 7.0 s
    // reported 0.4 s ago gives 6.6. A non-busy state means 0. The clamp's upper bound is the
    // previous value, so 6.9 after 6.6 stays 6.6.
    if (seen.updated > start_) {
        left = seen.state == IPS_BUSY
                   ? seen.left - std::chrono::duration<double>(now - seen.updated).count()
                   : 0.0;
    }
    // The countdown never runs backwards when a server update lags behind our estimate.
    leftS_ = std::clamp(left, 0.0, leftS_);
    return 0;
}

int IndiCamera::ReadState(unsigned int* status) {
    if (int r = Update()) return r;
    if (int r = Alive()) return r;
    switch (phase_) {
        case Phase::Idle:
            *status = VYR_STATE_IDLE;
            break;
        // An exposure whose countdown has reached 0 but whose image has not come reads as reading
        // out.
        case Phase::Exposing:
            *status = leftS_ > 0 ? VYR_STATE_EXPOSING : VYR_STATE_READING;
            break;
        // The decoded frame is ready row by row, so both bits are set.
        case Phase::Reading:
            *status = VYR_STATE_READING | VYR_STATE_DATA_READY;
            break;
        case Phase::Video:
            *status = VYR_STATE_EXPOSING;
            // Data is flagged only when a new frame of the start size is waiting.
            if (client_->Read([&](const IndiDevices& devices) {
                    auto d = devices.find(device_);
                    return d != devices.end() && VideoFrameReady(d->second);
                }))
                *status |= VYR_STATE_DATA_READY;
            break;
    }
    return 0;
}

int IndiCamera::ReadTimeLeft(int* ms) {
    if (int r = Update()) return r;
    if (int r = Alive()) return r;
    double left = phase_ == Phase::Exposing ? leftS_ : 0.0;
    if (phase_ == Phase::Video) {
        // Until the next frame: one exposure after the last one came (or the stream began).
        const Clock::time_point last = client_->Read([&](const IndiDevices& devices) {
            auto d = devices.find(device_);
            // Counted from the start or the last frame, whichever is later. A frame left from an
            // earlier stream therefore does not shorten the first wait.
            return d == devices.end() || d->second.streamFrames == 0
                       ? start_
                       : std::max(start_, d->second.streamFrameTime);
        });
        // Never negative, even when a frame is late. The millisecond value is rounded up and
        // capped at 2e9 to fit an int, so 0.0001 s reads as 1 ms.
        left = std::max(
            0.0,
            std::chrono::duration<double>(last + Seconds(videoExposureS_) - Clock::now()).count());
    }
    *ms = static_cast<int>(std::min(2.0e9, std::ceil(left * 1000.0)));
    return 0;
}

int IndiCamera::ReadImageRow(Lock& lock, unsigned short* row, int width) {
    // Rows of a finished exposure can be read without waiting; only an exposure still running
    // enters the loop.
    if (int r = Update()) return r;
    // Update() ends the wait once the image came, or failed to come in time.
    while (phase_ == Phase::Exposing) {
        const uint64_t images = imagesAtStart_;
        const std::string device = device_;
        // The 50 ms past the end of the timeout make the wait end after Update()'s own timeout
        // point, so the following Update() can abort the exposure instead of looping at once.
        const auto deadline = std::max(expectedEnd_, Clock::now()) +
                              Seconds(client_->TimeoutSeconds()) + std::chrono::milliseconds(50);
        bool arrived = false;
        if (int r = WaitForServer(
                lock, deadline,
                [&](const IndiDevices& devices) {
                    auto d = devices.find(device);
                    return d != devices.end() && d->second.images > images;
                },
                arrived))
            return r;
        // Update() may leave the phase at Exposing while an image is still arriving, and the loop
        // then waits again with a new deadline.
        if (int r = Update()) return r;
    }
    if (phase_ != Phase::Reading) return Fail(VYR_ERROR_STATE, "no frame is being read");
    if (width != frameWidth_) return Fail(VYR_ERROR_ARGUMENT, "width differs from the window");
    // Rows are handed out top to bottom in order; width equals frameWidth_ after the check above.
    std::memcpy(row, frame_.data() + size_t(rowsRead_) * width, size_t(width) * sizeof(uint16_t));
    // After the last row the camera is idle and can start again.
    if (++rowsRead_ == frameHeight_) phase_ = Phase::Idle;
    return 0;
}

int IndiCamera::SetCoolerTarget(double setPoint) {
    if (int r = Alive()) return r;
    struct Cooler {
        bool found = false;
        IndiNumber value;
        bool hasSwitch = false;
    };
    Cooler c = client_->Read([&](const IndiDevices& devices) {
        Cooler out;
        auto d = devices.find(device_);
        if (d == devices.end()) return out;
        if (auto* n = d->second.FindNumber("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE")) {
            out.value = *n;
            out.found = true;
        }
        out.hasSwitch = d->second.Find("CCD_COOLER") != nullptr;
        return out;
    });
    if (!c.found) return Fail(VYR_ERROR_UNSUPPORTED, "the device has no cooler");
    // The range is enforced only when the driver reports one.
    if (c.value.max > c.value.min && (setPoint < c.value.min || setPoint > c.value.max))
        return Fail(VYR_ERROR_ARGUMENT, "set-point outside the device's range");
    // The cooler is switched on before the target is sent, where the driver has the switch.
    if (c.hasSwitch) client_->SendSwitch(device_, "CCD_COOLER", "COOLER_ON");
    client_->SendNumbers(device_, "CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", setPoint}});
    return 0;
}

int IndiCamera::MeasureTemperature(int channel, double* value) {
    if (int r = Alive()) return r;
    // The base channel is answered without asking the server.
    if (channel == VYR_TEMPERATURE_BASE) {
        // INDI reports no heat-sink temperature: the library's value for "no base sensor".
        *value = VYR_NO_BASE_TEMPERATURE;
        return 0;
    }
    bool found = false;
    IndiNumber n = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        const IndiNumber* p =
            d == devices.end() ? nullptr
                               : d->second.FindNumber("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE");
        found = p != nullptr;
        return p ? *p : IndiNumber{};
    });
    // The value is rounded to hundredths of a degree.
    if (!found) return Fail(VYR_ERROR_UNSUPPORTED, "the device reports no temperature");
    *value = std::round(n.value * 100.0) / 100.0;
    return 0;
}

int IndiCamera::ReadCoolerDuty(double* percent) {
    if (int r = Alive()) return r;
    bool found = false;
    IndiNumber n = client_->Read([&](const IndiDevices& devices) {
        auto d = devices.find(device_);
        const IndiNumber* p = d == devices.end()
                                  ? nullptr
                                  : d->second.FindNumber("CCD_COOLER_POWER", "CCD_COOLER_VALUE");
        found = p != nullptr;
        return p ? *p : IndiNumber{};
    });
    // The value is rounded to tenths of a percent.
    if (!found) return Fail(VYR_ERROR_UNSUPPORTED, "the device reports no cooler power");
    *percent = std::round(n.value * 10.0) / 10.0;
    return 0;
}

}  // namespace

std::shared_ptr<IndiClient> IndiBackend::Client() {
    // The configuration is taken before locking, so one call works on one consistent server
    // address and timeout.
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    std::lock_guard lock(mutex_);
    failure_.clear();
    // No server configured means no client and no failure text.
    if (config->indiServer.empty()) return nullptr;
    // An open client is reused while it serves the configured address; a changed address or a lost
    // connection makes a new one.
    if (client_ && client_->Address() == config->indiServer && !client_->Lost()) return client_;
    auto client = std::make_shared<IndiClient>(config->indiServer, config->indiTimeoutS);
    {
        // starting_ sits behind its own mutex, so CancelStart can reach the client while this
        // thread holds mutex_ during Start().
        std::lock_guard starting(startingMutex_);
        starting_ = client;
    }
    const bool started = client->Start();
    {
        std::lock_guard starting(startingMutex_);
        starting_.reset();
    }
    // A client that failed to start is dropped, but its failure text is still kept and logged.
    client_ = started ? client : nullptr;
    failure_ = client->Failure();
    if (!failure_.empty()) LogNote(failure_.c_str());
    if (client_) {
        // Only weak references are kept, and the expired ones are pruned, so this list never keeps
        // a client alive.
        std::erase_if(started_, [](const std::weak_ptr<IndiClient>& c) { return c.expired(); });
        started_.push_back(client_);
        // For a process that ends without closing the library: the client library makes tables
        // of its own while the first server describes its devices, so a handler registered now
        // runs before they are destroyed and lets every connection go.
        static std::once_flag exitHandler;
        // Registered once per process, however many clients start.
        std::call_once(exitHandler, [] { std::atexit([] { VYRCloseLibrary(); }); });
    }
    return client_;
}

void IndiBackend::CancelStart() {
    std::lock_guard lock(startingMutex_);
    if (starting_) starting_->Cancel();
}

void IndiBackend::Release() {
    // Strong references are gathered under the lock, and the clients are stopped after it is
    // released.
    std::vector<std::shared_ptr<IndiClient>> live;
    {
        std::lock_guard lock(mutex_);
        for (const std::weak_ptr<IndiClient>& c : started_)
            if (auto client = c.lock()) live.push_back(std::move(client));
        started_.clear();
        client_.reset();
    }
    // Stopped first, so that a client still held elsewhere no longer calls back; the last
    // reference usually goes here.
    for (const std::shared_ptr<IndiClient>& client : live) client->Stop();
}

void IndiBackend::List(std::vector<ScanEntry>& list, int code, unsigned interface,
                       const char* kind) {
    std::shared_ptr<IndiClient> client = Client();
    if (!client) return;
    // The description names the server address, so entries from different servers can be told
    // apart.
    const std::string description = std::string(kind) + " on " + client->Address();
    client->Read([&](const IndiDevices& devices) {
        for (const auto& [name, device] : devices)
            if (device.Offers(interface)) list.push_back({code, name, description});
        return 0;
    });
}

void IndiBackend::ListCameras(std::vector<ScanEntry>& list) {
    List(list, VYR_DEVICE_CAMERA, INDI::BaseDevice::CCD_INTERFACE, "INDI camera");
}

void IndiBackend::ListWheels(std::vector<ScanEntry>& list) {
    List(list, VYR_DEVICE_FILTER_WHEEL, INDI::BaseDevice::FILTER_INTERFACE, "INDI filter wheel");
}

void IndiBackend::ListFocusers(std::vector<ScanEntry>& list) {
    List(list, VYR_DEVICE_FOCUSER, INDI::BaseDevice::FOCUSER_INTERFACE, "INDI focuser");
}

std::string IndiBackend::ListFailure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

int ConnectIndiDevice(IndiClient& client, const std::string& name, unsigned interface,
                      const std::function<bool(const IndiDevice&)>& ready) {
    const auto connectedNow = [](const IndiDevice& d) {
        const IndiProperty* c = d.Find("CONNECTION");
        // The device counts as connected only when CONNECTION is OK and its CONNECT switch is on.
        return c && c->state == IPS_OK && c->switches.count("CONNECT") && c->switches.at("CONNECT");
    };
    bool offered = false, connected = false;
    client.Read([&](const IndiDevices& devices) {
        auto d = devices.find(name);
        offered = d != devices.end() && d->second.Offers(interface);
        connected = offered && connectedNow(d->second);
        return 0;
    });
    if (!offered) return Fail(VYR_ERROR_NOT_FOUND, "no such device");
    // An already connected device is not asked again, and it still has to pass the ready test.
    if (!connected) client.SendSwitch(name, "CONNECTION", "CONNECT");
    // One deadline covers both the connection wait and the wait for the remaining properties.
    const auto deadline = Clock::now() + Seconds(client.TimeoutSeconds());
    const bool done = client.WaitUntil(deadline, [&](const IndiDevices& devices) {
        auto d = devices.find(name);
        return d != devices.end() && connectedNow(d->second) && ready(d->second);
    });
    // A timeout leaves any CONNECT request sent; nothing here disconnects.
    if (!done) return Fail(VYR_ERROR_DEVICE, "INDI device did not connect");
    // Optional properties (video, cooler power) may follow the ones waited for.
    if (!client.WaitDescribed(deadline)) return Fail(VYR_ERROR_DEVICE, "INDI server lost");
    return 0;
}

std::shared_ptr<IndiClient> IndiBackend::ClientFor(int& failure) {
    failure = 0;
    // With no server configured, the answer is not-found, so the caller may try another backend.
    if (CurrentConfig()->indiServer.empty()) failure = Fail(VYR_ERROR_NOT_FOUND, "no such device");
    std::shared_ptr<IndiClient> client = failure ? nullptr : Client();
    if (!failure && !client) failure = Fail(VYR_ERROR_DEVICE, "INDI server not reachable");
    return client;
}

int IndiBackend::Open(const std::string& name, int deviceCode, std::unique_ptr<CameraDevice>& out) {
    if (CurrentConfig()->indiServer.empty()) return Fail(VYR_ERROR_NOT_FOUND, "no such device");
    // A name typed by the operator is also tried here; other device kinds are left to other
    // backends.
    if (deviceCode != VYR_DEVICE_CAMERA && deviceCode != kTypedNameCode)
        return Fail(VYR_ERROR_NOT_FOUND, "device code does not match");
    int failure = 0;
    std::shared_ptr<IndiClient> client = ClientFor(failure);
    if (failure) return failure;
    int maxX = 0, maxY = 0;
    if (int r = ConnectIndiDevice(*client, name, INDI::BaseDevice::CCD_INTERFACE,
                                  [&](const IndiDevice& d) {
                                      const IndiNumber* x = d.FindNumber("CCD_INFO", "CCD_MAX_X");
                                      const IndiNumber* y = d.FindNumber("CCD_INFO", "CCD_MAX_Y");
                                      // The camera is accepted only once it reports a positive
                                      // sensor size and has both properties that StartExposure
                                      // writes.
                                      if (!x || !y || x->value < 1 || y->value < 1 ||
                                          !d.Find("CCD_EXPOSURE") || !d.Find("CCD_FRAME"))
                                          return false;
                                      maxX = int(x->value);
                                      maxY = int(y->value);
                                      return true;
                                  }))
        return r;

    // Images come to us, whole and uncompressed, as FITS.
    client->ReceiveImages(name);
    // Each check reads the client's current table, so properties described since connecting count.
    const auto has = [&](const char* property) {
        return client->Read([&](const IndiDevices& devices) {
            return devices.count(name) && devices.at(name).Find(property) != nullptr;
        });
    };
    if (has("UPLOAD_MODE")) client->SendSwitch(name, "UPLOAD_MODE", "UPLOAD_CLIENT");
    if (has("CCD_COMPRESSION")) client->SendSwitch(name, "CCD_COMPRESSION", "INDI_DISABLED");
    if (has("CCD_TRANSFER_FORMAT")) client->SendSwitch(name, "CCD_TRANSFER_FORMAT", "FORMAT_FITS");
    // The sensor size found while connecting becomes the camera's initial window.
    out = std::make_unique<IndiCamera>(client, name, maxX, maxY);
    return 0;
}

IndiBackend& TheIndiBackend() {
    // The backend is created on first use and never destroyed, so it still exists when the exit
    // handler registered in Client() runs.
    static IndiBackend* backend = new IndiBackend;
    return *backend;
}

}  // namespace vyrsim
