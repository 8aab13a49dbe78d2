// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SecondThread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class SecondThread {
  public:
    SecondThread() : thread_([this] { Serve(); }) {}
    // stopping_ is set under the lock so Serve cannot miss it between checking its predicate and
    // waiting; Serve sees it at its next wait, after any running task.
    ~SecondThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Held by the caller that gives the thread its work.
    std::mutex reserved;

    void Start(const std::function<void()>* task) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Only the pointer is kept: the function must live until Wait returns, which
            // RunOnTwoThreads ensures by waiting before it returns.
            task_ = task;
        }
        wake_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return task_ == nullptr; });
    }

  private:
    void Serve() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            // One condition variable serves both directions, so each waiter rechecks its own
            // predicate after notify_all.
            wake_.wait(guard, [this] { return stopping_ || task_ != nullptr; });
            if (stopping_) return;
            const std::function<void()>* task = task_;
            // The task runs without the lock, so a long task holds up nothing that takes lock_.
            guard.unlock();
            (*task)();
            guard.lock();
            task_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    const std::function<void()>* task_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything it uses exists
};

SecondThread& TheSecondThread() {
    static SecondThread second;
    return second;
}

}  // namespace

void RunOnTwoThreads(const std::function<void()>& first, const std::function<void()>& second,
                     const std::function<void()>& last) {
    SecondThread& helper = TheSecondThread();
    // try_to_lock rather than waiting: a call made from inside first, already on the second
    // thread, would otherwise wait on itself.
    std::unique_lock<std::mutex> reserved(helper.reserved, std::try_to_lock);
    if (!reserved.owns_lock()) {
        first();
        second();
        if (last) last();
        return;
    }
    helper.Start(&first);
    second();
    helper.Wait();
    // last runs with reserved still held, so no other caller can reuse the second thread's storage
    // before last has read it.
    if (last) last();
}
