// SPDX-License-Identifier: GPL-3.0-or-later
// One connected simulated camera: its settings and its exposure state machine, which runs in
// real time against the steady clock. Every method expects the caller to hold Mutex(). Frames
// are rendered on the camera's own thread without that lock: building a large scene takes half
// a second, and status and temperature calls must not wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libvyr/CameraDevice.h"
#include "libvyr/SimConfig.h"
#include "libvyr/SimCooler.h"
#include "libvyr/SimModels.h"
#include "libvyr/SimScene.h"

namespace vyrsim {

class SimCamera {
  public:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;

    SimCamera(const DeviceConfig& device, const ModelSpec& model, uint64_t seed,
              std::shared_ptr<CoolerState> cooler);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    std::mutex& Mutex() { return mutex_; }
    // Ends every wait; later calls fail.
    void Close();
    bool Closed() const { return closed_; }

    const ModelSpec& Model() const { return model_; }
    const std::string& Serial() const { return serial_; }
    const std::string& Name() const { return name_; }
    Area FullArea() const { return full_; }
    Area ImagingArea() const { return imaging_; }

    int ModeIndex() const { return mode_; }
    int SelectMode(int index);
    int SetTdi(int rateUs, int reserved);
    int SetDarkMode(int dark);
    int DriveShutter(int value);
    int SetFlushCount(int count);
    int SetBinX(int factor);
    int SetBinY(int factor);
    int SetReadoutWindow(int left, int top, int right, int bottom);
    int SetExposureMs(int ms);
    int SetIdleFlushing(int on);

    int StartExposure(const SimConfig& faults);
    int StartVideo();
    int ReadState(const SimConfig& faults, unsigned int* status);
    int ReadTimeLeft(int* ms);
    int ReadImageRow(Lock& lock, const SimConfig& faults, unsigned short* row, int width);
    int ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes);
    int Abort();
    int FinishExposure();
    int FireTrigger();

    CoolerState& Cooler() { return *cooler_; }

  private:
    enum class Phase { Idle, WaitTrigger, Exposing, Reading, Video };

    // A frame for the render thread: into the caller's buffer (video) or into pixels (a still
    // frame, which becomes frame_ once rendered if it is still the one being read).
    struct RenderJob {
        FrameRequest request;
        uint64_t number = 0;
        uint16_t* out = nullptr;
        std::vector<uint16_t> pixels;
    };
    void PostRender(RenderJob job);
    void RenderLoop();

    void Update(Clock::time_point now);
    void EndExposure(Clock::time_point end);
    int CheckWindow(int left, int top, int width, int height, int binX, int binY) const;
    int PrepareFrame(Clock::time_point now);
    double RowSeconds(int width, int binY) const;
    void Record(Clock::time_point open, Clock::time_point close) const;
    bool WaitUntil(Lock& lock, Clock::time_point when);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
    uint64_t generation_ = 0;  // bumped by abort and close so waiting reads give up

    const ModelSpec& model_;
    std::string name_;
    std::string serial_;
    Area full_, imaging_;
    int rowUsOverride_;
    bool shutter_;
    std::shared_ptr<CoolerState> cooler_;
    SceneRenderer scene_;

    // Settings, applied at the next start.
    int mode_ = 0;
    int tdiRateUs_ = 0;
    bool dark_ = false;
    bool shutterHeld_ = false;
    int trigger_ = 0;
    int flushCount_ = 0;
    int binX_ = 1, binY_ = 1;
    int winLeft_, winTop_, winWidth_, winHeight_;
    int exposureMs_ = 100;
    bool idleFlushing_ = false;

    // The running exposure or readout.
    Phase phase_ = Phase::Idle;
    FrameRequest request_;
    double rowS_ = 0;
    double exposureS_ = 0;
    Clock::time_point exposureStart_, exposureEnd_, readStart_;
    Clock::time_point lastClear_;
    int rowsRead_ = 0;
    std::vector<uint16_t> frame_;
    uint64_t frameNumber_ = 0;
    // Video.
    Clock::time_point videoStart_;
    double periodS_ = 0;
    int64_t lastVideoFrame_ = -1;

    // Rendering. The scene belongs to the render thread; the rest is guarded by mutex_.
    std::condition_variable renderWake_;
    std::optional<RenderJob> job_;  // posted, not yet taken; a newer one replaces it
    uint64_t renderedBelow_ = 0;    // every job numbered below this one has been done or dropped
    bool frameReady_ = false;       // frame_ holds the still frame being read
    std::vector<uint16_t> spare_;   // the previous frame's buffer, reused
    bool stopRendering_ = false;
    std::thread renderer_;  // last, so that it starts once everything above exists
};

}  // namespace vyrsim
