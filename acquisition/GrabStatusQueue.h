// SPDX-License-Identifier: GPL-3.0-or-later
// Carries status calls of the grab worker and of the panel to the user-interface thread.
//
// Posted texts and codes are queued and run later, in order; a sent code is queued too, and the
// sender waits until the user-interface thread has run it and hands back its result. A call
// made on the user-interface thread itself runs at once. The user interface arranges for
// RunPending to be called on its thread through the wake hook; code that must wait for the
// worker (closing, changing the camera) uses ServeUntil, which keeps the worker's sent frames
// served so that neither side waits on the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/GrabStatus.h"

class GrabStatusQueue : public IGrabStatusReceiver {
  public:
    using TextHandler = std::function<void(const std::string& text)>;
    using StatusHandler = std::function<std::intptr_t(int code, std::intptr_t value)>;

    // The constructing thread is taken as the user-interface thread.
    GrabStatusQueue();
    ~GrabStatusQueue() override;

    void SetHandlers(TextHandler onText, StatusHandler onStatus);
    // Called from the queuing thread after each call was queued.
    void SetWake(std::function<void()> wake);

    void PostGrabStatusText(std::string text) override;
    void PostGrabStatus(int code, std::intptr_t value) override;
    std::intptr_t SendGrabStatus(int code, std::intptr_t value) override;

    // User-interface thread: runs every queued call in the order it arrived.
    void RunPending();
    // User-interface thread: runs queued calls as they arrive until done() holds.
    void ServeUntil(const std::function<bool()>& done);

    bool OnUserInterfaceThread() const { return std::this_thread::get_id() == uiThread_; }

  private:
    struct Call {
        int code = 0;  // GRAB_STATUS_TEXT carries text
        std::intptr_t value = 0;
        std::string text;
        std::promise<std::intptr_t>* reply = nullptr;  // set for sent codes
    };

    void Queue(Call call);
    std::intptr_t Run(const Call& call);

    const std::thread::id uiThread_;
    TextHandler onText_;
    StatusHandler onStatus_;
    std::function<void()> wake_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Call> calls_;
};
