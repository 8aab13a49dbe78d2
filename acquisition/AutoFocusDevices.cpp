// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/AutoFocusDevices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "acquisition/CameraCapabilities.h"

namespace {

// Interval between position reads while MoveFocuser waits for a move to end.
constexpr auto kMovePoll = std::chrono::milliseconds(20);

// Puts what failed in front of the library's text for the result code, giving the run's error
// message.
std::string FocuserFailure(const char* what, int result) {
    return std::string(what) + ": " + CameraResultText(result);
}

}  // namespace

// Takes the larger of the left and top edges and the smaller of the right and bottom edges. If
// that cut is empty because the region lies outside the imaging area, the whole imaging area is
// used. Example: an imaging area ending at right 1000 and a region from left 900 to right 1200
// give a cut from 900 to 1000.
ImageRect AutoFocusArea(CameraHandle camera, const AutoFocusSettings& settings,
                        const ImageRect& region) {
    ImageRect area;
    if (VYRReadImagingArea(camera, &area.left, &area.top, &area.right, &area.bottom) != 0 ||
        area.Width() <= 0 || area.Height() <= 0)
        return {};
    if (!settings.useRegion || region.Width() <= 0 || region.Height() <= 0) return area;
    const ImageRect cut{std::max(region.left, area.left), std::max(region.top, area.top),
                        std::min(region.right, area.right), std::min(region.bottom, area.bottom)};
    return cut.Width() > 0 && cut.Height() > 0 ? cut : area;
}

CameraAutoFocusDevices::CameraAutoFocusDevices(const AutoFocusSetup& setup,
                                               const AutoFocusSettings& settings,
                                               const std::atomic<bool>& abort)
    : setup_(setup),
      abort_(abort),
      measurer_([this](FocusResult&& result) { measured_ = std::move(result); }) {
    // Binning below 1 is treated as 1, so the divisions below never divide by zero or by a
    // negative value.
    const int bin = std::max(settings.binning, 1);
    request_.frameType = FRAME_NORMAL;
    // Seconds are rounded to whole milliseconds: 2.5 s gives 2500 and 0.0004 s gives 0.
    request_.exposureMs = static_cast<int>(std::lround(settings.exposureSeconds * 1000.0));
    request_.binX = request_.binY = bin;
    request_.offsetX = setup.area.left;
    request_.offsetY = setup.area.top;
    // Width and height are in binned pixels, and any remainder is dropped: a 1001-pixel-wide area
    // at bin 2 asks for 500.
    request_.width = setup.area.Width() / bin;
    request_.height = setup.area.Height() / bin;
    request_.count = 1;
}

bool CameraAutoFocusDevices::FocuserPosition(int& position, std::string& error) {
    int moving = 0;
    // The moving flag is read but not used here; only the position is reported.
    if (int r = VYRReadFocuserPosition(setup_.focuser, &position, &moving)) {
        error = FocuserFailure("the focuser's position could not be read", r);
        return false;
    }
    return true;
}

bool CameraAutoFocusDevices::MoveFocuser(int position, std::string& error) {
    if (int r = VYRMoveFocuserTo(setup_.focuser, position)) {
        error = FocuserFailure("the focuser refused the move", r);
        return false;
    }
    // The timeout starts once the move has been accepted. abort_ is not checked in this loop, so a
    // move is waited for until it stops or the deadline passes.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(setup_.moveTimeoutSeconds);
    for (;;) {
        int at = 0, moving = 0;
        if (int r = VYRReadFocuserPosition(setup_.focuser, &at, &moving)) {
            error = FocuserFailure("the focuser's position could not be read", r);
            return false;
        }
        if (!moving) {
            // Example: a move to 5000 that stops at 4999 succeeds, but one that stops at 4998
            // fails.
            if (std::abs(at - position) <= 1) return true;  // a step off is no failure
            error = "the focuser stopped at " + std::to_string(at);
            return false;
        }
        // The deadline is checked only while the focuser still reports moving. A move that is read
        // as stopped succeeds even if it stopped after the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            error = "the focuser did not arrive in time";
            return false;
        }
        std::this_thread::sleep_for(kMovePoll);
    }
}

void CameraAutoFocusDevices::FocuserLimits(int& minimum, int& maximum) {
    // When the limits cannot be read, the base class's limits are used instead.
    if (VYRReadFocuserLimits(setup_.focuser, &minimum, &maximum) != 0)
        IAutoFocusDevices::FocuserLimits(minimum, maximum);
}

bool CameraAutoFocusDevices::TakeFrame(AutoFocusFrame& frame, std::string& error) {
    bool submitted = false;
    const bool taken = TakeFrames(
        setup_.camera, request_, abort_,
        [&](const TakenFrame& taken) {
            const PixelView view{taken.pixels, taken.width, taken.height,
                                 static_cast<size_t>(taken.width)};
            FocusFrameTag tag;
            tag.ClipLevel = setup_.clipLevel;
            // The whole view is measured (empty rect) at the setup's clip level. A false from
            // Submit is reported below as a lack of memory.
            submitted = measurer_.Submit(view, ImageRect{}, tag);
            return true;
        },
        error, status_);
    if (!taken) return false;
    if (!submitted) {
        error = "there is not enough memory to measure the frame";
        return false;
    }
    // Waiting here ensures the measurer's callback has finished writing measured_ before it is
    // read.
    measurer_.WaitIdle();
    // A frame that could not be measured counts as zero stars and zero HFR, not as a failure.
    frame.stars = measured_.Measured ? measured_.Measurement.StarCount : 0;
    frame.hfr = measured_.Measured ? measured_.Measurement.MedianHfr : 0;
    return true;
}
