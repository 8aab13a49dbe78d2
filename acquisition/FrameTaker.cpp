// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/FrameTaker.h"

#include <cstring>

#include "acquisition/CameraCapabilities.h"
#include "acquisition/GrabStatus.h"
#include "acquisition/GrabWorker.h"
#include "base/OperatorHooks.h"
#include "image/PixelBuffer.h"

namespace {

// Runs on the worker's (the caller's) thread, so the frame is read where it lies. The
// worker posts a text at least every poll, which is where an abort is passed on.
class TakerReceiver : public IGrabStatusReceiver {
  public:
    // Only references are held, so the block, flag, sink and callback must outlive the receiver;
    // TakeFrames keeps all of them for the worker's whole run.
    TakerReceiver(GrabParams& block, const std::atomic<bool>& abort, const TakenFrameSink& sink,
                  const std::function<void(const std::string&)>& status)
        : block_(block), abort_(abort), sink_(sink), status_(status) {}

    // Each status text is a chance to copy the caller's abort flag into the block, where the
    // worker looks for it.
    void PostGrabStatusText(std::string text) override {
        PassAbort();
        if (status_) status_(text);
    }
    // Posted codes are ignored; only sent frame codes produce frames.
    void PostGrabStatus(int, std::intptr_t) override {}
    // Only GRAB_STATUS_FRAME on an unaborted block makes a TakenFrame; every other code returns 0.
    // Its pixels point into block_.buffer.
    std::intptr_t SendGrabStatus(int code, std::intptr_t) override {
        PassAbort();
        if (code != GRAB_STATUS_FRAME || block_.abort.load() != 0) return 0;
        TakenFrame frame;
        frame.pixels = block_.buffer;
        frame.width = block_.width;
        frame.height = block_.height;
        // Frames are numbered from 1 in the order they arrive.
        frame.number = ++frames_;
        frame.exposedSeconds = ExposedSeconds(block_);
        frame.sensorTemp = block_.sensorTemp;
        frame.startTime = block_.startTime;
        // stopped_ is never cleared, so once the sink declines, this and every later frame code
        // returns 1.
        if (!sink_(frame)) stopped_ = true;
        // A non-zero result ends the worker's run at once.
        return stopped_ ? 1 : 0;
    }

    int Frames() const { return frames_; }
    bool Stopped() const { return stopped_; }

  private:
    // The copy goes one way only: the block's abort is set, never cleared, here.
    void PassAbort() {
        if (abort_.load()) block_.abort.store(1);
    }

    GrabParams& block_;
    const std::atomic<bool>& abort_;
    const TakenFrameSink& sink_;
    const std::function<void(const std::string&)>& status_;
    int frames_ = 0;
    bool stopped_ = false;
};

}  // namespace

bool TakeFrames(CameraHandle camera, const FrameRequest& request, const std::atomic<bool>& abort,
                const TakenFrameSink& sink, std::string& error,
                const std::function<void(const std::string&)>& status) {
    error.clear();
    // An unusable request is refused before any memory is allocated.
    if (request.width <= 0 || request.height <= 0 || request.count <= 0 || !sink) {
        error = "the frame request is not usable";
        return false;
    }
    // The product is taken in size_t, so width * height cannot overflow int.
    const std::size_t pixels = static_cast<std::size_t>(request.width) * request.height;
    // One buffer serves every frame of the run; the sink sees each frame in it only during its
    // call.
    PixelBuffer<std::uint16_t> buffer = AllocatePixelBuffer<std::uint16_t>(pixels);
    if (!buffer) {
        error = "there is not enough memory for the frame";
        return false;
    }
    GrabParams block;
    TakerReceiver receiver(block, abort, sink, status);
    // owner routes the worker's status calls to this receiver.
    block.owner = &receiver;
    block.camera = camera;
    block.buffer = buffer.get();
    block.width = request.width;
    block.height = request.height;
    block.offsetX = request.offsetX;
    block.offsetY = request.offsetY;
    block.binX = request.binX;
    block.binY = request.binY;
    block.exposureMs = request.exposureMs;
    block.flushes = request.flushes;
    block.frameType = request.frameType;
    // Sequence mode is used only when more than one frame is asked for.
    block.sequenceMode = request.count > 1 ? 1 : 0;
    block.seqCount = request.count;
    // The worker runs on this thread and returns when its run ends.
    RunGrabWorker(&block, RealGrabClock());

    // An abort that reaches the camera mid-readout makes its call fail: that is the abort's doing.
    if (abort.load() && receiver.Frames() < request.count && !receiver.Stopped()) {
        // This is tested before the camera's failure, so a failure the abort caused is reported as
        // "aborted".
        error = kFramesAbortedText;
        return false;
    }
    if (block.failedResult != 0) {
        // failedStep is read only up to its field size.
        const std::string step(block.failedStep,
                               strnlen(block.failedStep, sizeof block.failedStep));
        error = FormatText("the camera could not %s (%s)", step.c_str(),
                           CameraResultText(block.failedResult));
        return false;
    }
    // A run the sink stopped counts as success even with fewer frames than asked.
    if (receiver.Stopped() || receiver.Frames() == request.count) return true;
    // The worker ended short without a failure: "aborted" when the flag was set by then, else no
    // frame arrived.
    error = abort.load() ? kFramesAbortedText : "the camera did not deliver the frame";
    return false;
}
