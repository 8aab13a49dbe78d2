// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/GrabStatusQueue.h"

#include <chrono>

GrabStatusQueue::GrabStatusQueue() : uiThread_(std::this_thread::get_id()) {}

GrabStatusQueue::~GrabStatusQueue() {
    // A sender still waiting would wait forever; answer it as the abort path would.
    std::lock_guard<std::mutex> guard(lock_);
    for (Call& call : calls_)
        if (call.reply) call.reply->set_value(1);
}

void GrabStatusQueue::SetHandlers(TextHandler onText, StatusHandler onStatus) {
    onText_ = std::move(onText);
    onStatus_ = std::move(onStatus);
}

void GrabStatusQueue::SetWake(std::function<void()> wake) {
    wake_ = std::move(wake);
}

void GrabStatusQueue::PostGrabStatusText(std::string text) {
    Queue({GRAB_STATUS_TEXT, 0, std::move(text), nullptr});
}

void GrabStatusQueue::PostGrabStatus(int code, std::intptr_t value) {
    Queue({code, value, {}, nullptr});
}

std::intptr_t GrabStatusQueue::SendGrabStatus(int code, std::intptr_t value) {
    if (OnUserInterfaceThread()) {
        // Whatever was posted earlier must not be overtaken by this call.
        RunPending();
        return Run({code, value, {}, nullptr});
    }
    std::promise<std::intptr_t> reply;
    std::future<std::intptr_t> result = reply.get_future();
    Queue({code, value, {}, &reply});
    return result.get();
}

void GrabStatusQueue::Queue(Call call) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
    }
    arrived_.notify_all();
    if (wake_) wake_();
}

std::intptr_t GrabStatusQueue::Run(const Call& call) {
    if (call.code == GRAB_STATUS_TEXT) {
        if (onText_) onText_(call.text);
        return 0;
    }
    return onStatus_ ? onStatus_(call.code, call.value) : 0;
}

void GrabStatusQueue::RunPending() {
    for (;;) {
        Call call;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // One at a time and outside the lock: a handler may queue further calls or show a
        // modal message whose event loop runs RunPending again.
        const std::intptr_t result = Run(call);
        if (call.reply) call.reply->set_value(result);
    }
}

void GrabStatusQueue::ServeUntil(const std::function<bool()>& done) {
    for (;;) {
        RunPending();
        if (done()) return;
        std::unique_lock<std::mutex> guard(lock_);
        arrived_.wait_for(guard, std::chrono::milliseconds(20), [this] { return !calls_.empty(); });
    }
}
