// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/SequenceWriter.h"

#include <chrono>
#include <utility>

#include "files/PlaneFile.h"
#include "image/ImagePlane.h"

// An empty write falls back to WritePlaneFile. thread_ is the last member, so Run starts only
// after every other member is built.
SequenceWriter::SequenceWriter(std::function<void()> finished, WriteFile write)
    : finished_(std::move(finished)),
      write_(write ? std::move(write) : WriteFile(WritePlaneFile)),
      thread_([this] { Run(); }) {}

// stopping_ is set under the lock so Run cannot miss it. Run drains the remaining jobs before it
// returns, so join waits until every queued frame is handled.
SequenceWriter::~SequenceWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

// The lock is released before the notify, so the writer thread wakes without blocking on the mutex
// at once.
void SequenceWriter::Queue(std::string name, std::unique_ptr<CImagePlane> frame, int nextStart) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back({std::move(name), std::move(frame), nextStart});
    }
    queued_.notify_one();
}

// The frame being written counts as held. With kMaxHeldFrames 3, this returns once queued plus
// writing is 2 or fewer.
void SequenceWriter::WaitForRoom(const std::atomic<int>& abort) {
    std::unique_lock<std::mutex> guard(lock_);
    // The abort flag has no notification of its own: it is looked at every few milliseconds.
    while (jobs_.size() + (writing_ ? 1 : 0) >= kMaxHeldFrames && abort.load() == 0)
        written_.wait_for(guard, std::chrono::milliseconds(20));
}

// The spare is moved out, so it is handed over once. A buffer of a different pixel count yields
// null and the caller allocates.
PixelBuffer<std::uint16_t> SequenceWriter::TakeSpare(std::size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!spare_ || spareCount_ != count) return nullptr;
    return std::move(spare_);
}

std::vector<SequenceWriter::Result> SequenceWriter::TakeResults() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(results_, {});
}

bool SequenceWriter::Idle() {
    std::lock_guard<std::mutex> guard(lock_);
    return jobs_.empty() && !writing_ && results_.empty();
}

bool SequenceWriter::Failed() {
    std::lock_guard<std::mutex> guard(lock_);
    return failed_;
}

void SequenceWriter::ClearFailure() {
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = false;
}

// The lock is held throughout, except during the file write and the finished_ callback, so Queue
// and the other calls are never held up by the disk.
void SequenceWriter::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        queued_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with every frame written
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        Result result{job.name, job.nextStart, false, {}};
        // After a failure each job is still popped and reported, unwritten and with an empty
        // message, without touching the disk.
        if (!failed_) {
            writing_ = true;
            guard.unlock();
            // Through a temporary name: a crash or a full disk never leaves a truncated frame.
            result.written = write_(job.name, *job.frame, result.message);
            // The count is read before the pixels are moved out of the frame; the buffer then
            // becomes the spare for TakeSpare.
            const std::size_t count = job.frame->PixelCount();
            PixelBuffer<std::uint16_t> pixels = std::move(job.frame->Pixels);
            job.frame.reset();
            guard.lock();
            spare_ = std::move(pixels);
            spareCount_ = count;
            writing_ = false;
            // A failure stays set until ClearFailure, even when later jobs arrive.
            failed_ = !result.written;
        }
        results_.push_back(std::move(result));
        written_.notify_all();
        // finished_ runs without the lock, so it can call TakeResults or Idle without deadlocking.
        guard.unlock();
        if (finished_) finished_();
        guard.lock();
    }
}
