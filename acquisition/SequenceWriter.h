// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the frames of a sequence on a thread of its own, one after another in the order they
// were queued, so that a frame's file never holds up the user-interface thread.
//
// Queuing never blocks the thread that queues; the one that produces the frames waits for room
// (WaitForRoom) before it takes the next, so a disk slower than the camera holds the camera back
// instead of filling memory with frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/PixelBuffer.h"

class CImagePlane;

class SequenceWriter {
  public:
    struct Result {
        std::string name;
        int nextStart = 0;  // the sequence number that follows the frame
        bool written = false;
        // Why the frame was not written, for the operator; empty when the writer has said it
        // itself, or when the frame was dropped after an earlier failure.
        std::string message;
    };

    // Writes a frame's file; false with the operator's message when it could not.
    using WriteFile = std::function<bool(const std::string& name, const CImagePlane& frame,
                                         std::string& message)>;

    // Frames held at once, queued or being written: 96 MiB at 16 megapixels.
    static constexpr std::size_t kMaxHeldFrames = 3;

    // finished runs on the writer's thread after each frame; it should wake the thread that
    // collects the results. write defaults to the program's file writer.
    explicit SequenceWriter(std::function<void()> finished, WriteFile write = {});
    // Writes every frame still queued before it returns.
    ~SequenceWriter();
    SequenceWriter(const SequenceWriter&) = delete;
    SequenceWriter& operator=(const SequenceWriter&) = delete;

    // Queues a frame for name. After a failure frames are not written (a full disk would refuse
    // them too) until ClearFailure.
    void Queue(std::string name, std::unique_ptr<CImagePlane> frame, int nextStart);
    // Returns once fewer than kMaxHeldFrames frames are held, so that one more may be queued, or
    // when abort is set.
    void WaitForRoom(const std::atomic<int>& abort);
    // The pixels of the last frame written when they were count pixels, for the next frame's
    // copy: a fresh buffer of a whole frame costs more than the copy itself. Null otherwise.
    PixelBuffer<std::uint16_t> TakeSpare(std::size_t count);
    // The results of the frames finished since the last call, in queued order.
    std::vector<Result> TakeResults();
    // Nothing queued, nothing being written and no result left to take.
    bool Idle();
    bool Failed();
    void ClearFailure();

  private:
    struct Job {
        std::string name;
        std::unique_ptr<CImagePlane> frame;
        int nextStart = 0;
    };
    void Run();

    std::function<void()> finished_;
    WriteFile write_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    PixelBuffer<std::uint16_t> spare_;
    std::size_t spareCount_ = 0;
    bool writing_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything it uses exists
};
