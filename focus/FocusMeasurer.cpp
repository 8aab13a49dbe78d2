// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/FocusMeasurer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// The thread starts in the initializer list; thread_ is the last member declared, so every other
// member is already constructed when Run first reads them.
FocusMeasurer::FocusMeasurer(ResultHandler handler, StarMeasureSettings settings)
    : handler_(std::move(handler)), settings_(settings), thread_([this] { Run(); }) {}

FocusMeasurer::~FocusMeasurer() {
    {
        std::lock_guard lock(mutex_);
        // Run checks stop_ only when it waits, so a measurement already under way runs to its end
        // and its result still reaches the handler before join returns.
        stop_ = true;
        // The waiting frame and its buffer are freed here rather than parked among the spares,
        // since nothing will measure it.
        waiting_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

bool FocusMeasurer::Submit(const PixelView& image, const ImageRect& area,
                           const FocusFrameTag& tag) {
    if (!image.Pixels || image.Width <= 0 || image.Height <= 0) return false;
    // Example: area {-10, -10, 100, 100} on a 64 x 48 image is cut to {0, 0, 64, 48}; an area
    // wholly outside gives right <= left and returns false.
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
    // Widened before the multiply, so that large frames such as 50000 x 50000 do not overflow int.
    const size_t count = static_cast<size_t>(frame.Width) * frame.Height;
    {
        std::lock_guard lock(mutex_);
        // The first spare that is large enough is taken, even a much larger one; smaller spares
        // stay in the list.
        for (size_t i = 0; i < spare_.size(); ++i) {
            if (spare_[i].Capacity < count) continue;
            frame.Copy = std::move(spare_[i]);
            spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Only when no spare fits does the caller's thread pay for fresh memory; a failed allocation
    // queues nothing.
    if (frame.Copy.Capacity < count) {
        frame.Copy.Pixels = AllocatePixelBuffer<uint16_t>(count);
        if (!frame.Copy.Pixels) return false;
        frame.Copy.Capacity = count;
    }
    // The copy is the caller's only cost; it happens outside the lock so that the measuring
    // thread can hand back its result meanwhile.
    for (int y = 0; y < frame.Height; ++y)
        std::memcpy(frame.Copy.Pixels.get() + static_cast<size_t>(y) * frame.Width,
                    image.Pixels + static_cast<size_t>(cut.top + y) * image.Stride + cut.left,
                    static_cast<size_t>(frame.Width) * sizeof(uint16_t));
    {
        std::lock_guard lock(mutex_);
        // The newer frame replaces the older, unmeasured one, whose buffer goes straight back to
        // the spares for the next copy.
        if (waiting_) {
            ++dropped_;
            spare_.push_back(std::move(waiting_->Copy));
        }
        waiting_ = std::move(frame);
    }
    wake_.notify_one();
    return true;
}

void FocusMeasurer::Reserve(size_t pixels) {
    {
        std::lock_guard lock(mutex_);
        reserve_ = std::max(reserve_, pixels);
    }
    wake_.notify_one();
}

void FocusMeasurer::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !waiting_ && !busy_ && reserve_ == 0; });
}

uint64_t FocusMeasurer::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void FocusMeasurer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || waiting_ || reserve_ > 0; });
        if (stop_) return;
        // Woken by Reserve alone: reserve_ is cleared before allocating, so a Reserve made while
        // RefillSpares has the lock released is seen on the next pass.
        if (!waiting_) {
            const size_t capacity = reserve_;
            reserve_ = 0;
            busy_ = true;
            RefillSpares(lock, capacity);
            busy_ = false;
            // RefillSpares releases the lock, so a frame may have arrived meanwhile; idle is
            // signalled only when none did.
            if (!waiting_) idle_.notify_all();
            continue;
        }
        Frame frame = std::move(*waiting_);
        waiting_.reset();
        busy_ = true;
        // The lock is released before measuring, so Submit, and a handler that calls Submit, never
        // block on the measurement.
        lock.unlock();

        FocusResult result;
        result.Tag = frame.Tag;
        result.Area = frame.Area;
        const auto start = std::chrono::steady_clock::now();
        const PixelView view{frame.Copy.Pixels.get(), frame.Width, frame.Height,
                             static_cast<size_t>(frame.Width)};
        StarMeasureSettings settings = settings_;
        if (frame.Tag.ClipLevel > 0) settings.SaturationLevel = frame.Tag.ClipLevel;
        // An empty rectangle measures the whole copy, which already holds only the cut area.
        result.Measured = MeasureStars(view, ImageRect{}, settings, result.Measurement);
        result.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Positions in the frame's pixels, not the copied area's.
        for (MeasuredStar& star : result.Measurement.Stars) {
            star.X += frame.Area.left;
            star.Y += frame.Area.top;
        }
        // The handler runs without the lock held.
        if (handler_) handler_(std::move(result));

        // Two buffers of this size circulate: one for the next copy, one for the frame that
        // waits while another is measured. Fresh ones are made here, off the caller's thread.
        const size_t capacity = frame.Copy.Capacity;
        lock.lock();
        spare_.push_back(std::move(frame.Copy));
        RefillSpares(lock, capacity);
        busy_ = false;
        if (!waiting_) idle_.notify_all();
    }
}

void FocusMeasurer::RefillSpares(std::unique_lock<std::mutex>& lock, size_t capacity) {
    // Spares smaller than the last frame are dropped and larger ones are kept: after a 1000-pixel
    // frame, an 800-pixel spare goes and a 2000-pixel one stays.
    std::erase_if(spare_, [capacity](const Buffer& b) { return b.Capacity < capacity; });
    while (spare_.size() < 2 && !stop_) {
        lock.unlock();
        Buffer extra{AllocatePixelBuffer<uint16_t>(capacity), capacity};
        lock.lock();
        if (!extra.Pixels) break;
        spare_.push_back(std::move(extra));
    }
    // At most two spares are kept, however many dropped frames returned theirs.
    if (spare_.size() > 2) spare_.resize(2);
}
