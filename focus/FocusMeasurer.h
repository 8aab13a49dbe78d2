// SPDX-License-Identifier: GPL-3.0-or-later
// Measures frames for the Focus window on a thread of its own, so that neither the grab nor the
// user-interface thread ever waits for a measurement. The caller hands in a frame, which is
// copied; when a measurement is still running, the new frame replaces the one waiting behind
// it (the newest wins) and the replaced one is never measured.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "focus/StarMeasure.h"
#include "image/PixelBuffer.h"

// What the caller wants to know again when the result comes back.
struct FocusFrameTag {
    const void* Source = nullptr;  // the image the frame came from
    uint64_t Serial = 0;           // increasing per hand-over
    int Run = 0;                   // the focus or video run; 0: none
    int RunFrame = 0;              // frame number within the run, from 1; 0: not a run frame
    uint16_t ClipLevel = 0;        // the camera's largest value when known; 0: the settings'
};

struct FocusResult {
    FocusFrameTag Tag;
    ImageRect Area;  // what was measured, in the frame's pixels
    bool Measured = false;
    StarMeasurement Measurement;  // star positions in the frame's pixels
    double Seconds = 0;           // time the measurement took
};

class FocusMeasurer {
  public:
    // Called on the measuring thread, once per measured frame.
    using ResultHandler = std::function<void(FocusResult&&)>;

    explicit FocusMeasurer(ResultHandler handler, StarMeasureSettings settings = {});
    // Finishes a running measurement, drops a waiting frame and ends the thread.
    ~FocusMeasurer();
    FocusMeasurer(const FocusMeasurer&) = delete;
    FocusMeasurer& operator=(const FocusMeasurer&) = delete;

    // Copies area (empty: the whole frame; cut to the frame) out of image and queues it. False
    // when nothing is left to measure or no memory for the copy. Never waits for a measurement.
    bool Submit(const PixelView& image, const ImageRect& area, const FocusFrameTag& tag);

    // Has buffers for frames of this many pixels made on the measuring thread, so that the
    // first copy of a run does not pay for fresh memory either.
    void Reserve(size_t pixels);

    // Blocks until no frame waits and none is measured (tests, shutdown of a caller).
    void WaitIdle();
    // Frames replaced before they were measured.
    uint64_t Dropped() const;

  private:
    struct Buffer {
        PixelBuffer<uint16_t> Pixels;
        size_t Capacity = 0;  // pixels
    };
    struct Frame {
        FocusFrameTag Tag;
        ImageRect Area;
        int Width = 0;
        int Height = 0;
        Buffer Copy;
    };

    void Run();
    // Makes spare buffers of capacity until two are there; called with the lock held, which it
    // releases while allocating.
    void RefillSpares(std::unique_lock<std::mutex>& lock, size_t capacity);

    ResultHandler handler_;
    const StarMeasureSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Frame> waiting_;
    // Buffers of measured or dropped frames. The measuring thread keeps two of the last size
    // ready, so that the caller's copy never pays for fresh memory after the first frame.
    std::vector<Buffer> spare_;
    size_t reserve_ = 0;  // pixels asked for by Reserve, not yet made
    bool busy_ = false;
    bool stop_ = false;
    uint64_t dropped_ = 0;
    std::thread thread_;
};
