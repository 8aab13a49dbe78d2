#include "focus/FocusMeasurer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

FocusMeasurer::FocusMeasurer(ResultHandler handler, StarMeasureSettings settings)
    : handler_(std::move(handler)), settings_(settings), thread_([this] { Run(); }) {}

FocusMeasurer::~FocusMeasurer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

bool FocusMeasurer::Submit(const PixelView& image, const ImageRect& area,
                           const FocusFrameTag& tag) {
    if (!image.Pixels || image.Width <= 0 || image.Height <= 0) return false;
    ImageRect cut = area.IsEmpty() ? ImageRect{0, 0, image.Width, image.Height} : area;
    cut.left = std::max(cut.left, 0);
    cut.top = std::max(cut.top, 0);
    cut.right = std::min(cut.right, image.Width);
    cut.bottom = std::min(cut.bottom, image.Height);
    if (cut.right <= cut.left || cut.bottom <= cut.top) return false;

    Frame frame;
    frame.Tag = tag;
    frame.Area = cut;
    frame.Width = cut.right - cut.left;
    frame.Height = cut.bottom - cut.top;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            frame.Pixels = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // The copy is the caller's only cost; it happens outside the lock so that the measuring
    // thread can hand back its result meanwhile.
    frame.Pixels.resize(static_cast<size_t>(frame.Width) * frame.Height);
    for (int y = 0; y < frame.Height; ++y)
        std::memcpy(frame.Pixels.data() + static_cast<size_t>(y) * frame.Width,
                    image.Pixels + static_cast<size_t>(cut.top + y) * image.Stride + cut.left,
                    static_cast<size_t>(frame.Width) * sizeof(uint16_t));
    {
        std::lock_guard lock(mutex_);
        if (waiting_) {
            ++dropped_;
            spare_.push_back(std::move(waiting_->Pixels));
        }
        waiting_ = std::move(frame);
    }
    wake_.notify_one();
    return true;
}

void FocusMeasurer::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !waiting_ && !busy_; });
}

uint64_t FocusMeasurer::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void FocusMeasurer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || waiting_; });
        if (stop_) return;
        Frame frame = std::move(*waiting_);
        waiting_.reset();
        busy_ = true;
        lock.unlock();

        FocusResult result;
        result.Tag = frame.Tag;
        result.Area = frame.Area;
        const auto start = std::chrono::steady_clock::now();
        const PixelView view{frame.Pixels.data(), frame.Width, frame.Height,
                             static_cast<size_t>(frame.Width)};
        result.Measured = MeasureStars(view, ImageRect{}, settings_, result.Measurement);
        result.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Positions in the frame's pixels, not the copied area's.
        for (MeasuredStar& star : result.Measurement.Stars) {
            star.X += frame.Area.left;
            star.Y += frame.Area.top;
        }
        if (handler_) handler_(std::move(result));

        lock.lock();
        spare_.push_back(std::move(frame.Pixels));
        // At most two buffers circulate: the one being measured and the one waiting.
        if (spare_.size() > 2) spare_.resize(2);
        busy_ = false;
        if (!waiting_) idle_.notify_all();
    }
}
