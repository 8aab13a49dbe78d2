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

// What the caller wants to know again when the result comes back.
struct FocusFrameTag {
    const void* Source = nullptr;  // the image the frame came from
    uint64_t Serial = 0;           // increasing per hand-over
    int Run = 0;                   // the focus or video run; 0: none
    int RunFrame = 0;              // frame number within the run, from 1; 0: not a run frame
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
    // when nothing is left to measure. Never waits for a measurement.
    bool Submit(const PixelView& image, const ImageRect& area, const FocusFrameTag& tag);

    // Blocks until no frame waits and none is measured (tests, shutdown of a caller).
    void WaitIdle();
    // Frames replaced before they were measured.
    uint64_t Dropped() const;

  private:
    struct Frame {
        FocusFrameTag Tag;
        ImageRect Area;
        int Width = 0;
        int Height = 0;
        std::vector<uint16_t> Pixels;
    };

    void Run();

    ResultHandler handler_;
    const StarMeasureSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Frame> waiting_;
    std::vector<std::vector<uint16_t>> spare_;  // buffers of measured or dropped frames
    bool busy_ = false;
    bool stop_ = false;
    uint64_t dropped_ = 0;
    std::thread thread_;
};
