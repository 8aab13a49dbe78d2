// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ProfilingTimer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/OperatorHooks.h"

namespace {

// The counter is incremented before use, so the first timer gets id 1.
std::atomic<int> lastTimerId{0};

// The frequency is the clock's ticks per second; a nanosecond period gives 1000000000.
ProfilingCounter SteadyCounter() {
    return {[] {
                return static_cast<int64_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count());
            },
            static_cast<int64_t>(std::chrono::steady_clock::period::den /
                                 std::chrono::steady_clock::period::num)};
}

std::mutex counterLock;

// The counter is a function-local static that is created on first use with the steady clock.
ProfilingCounter& CounterSlot() {
    static ProfilingCounter counter = SteadyCounter();
    return counter;
}

ProfilingCounter CurrentCounter() {
    std::lock_guard<std::mutex> guard(counterLock);
    // A copy is returned, so the read function runs outside the lock.
    return CounterSlot();
}

}  // namespace

ProfilingCounter InstallProfilingCounter(ProfilingCounter counter) {
    // An empty read function or a frequency of zero or less is replaced by the steady clock, so
    // the division in Stop never divides by zero.
    if (!counter.read || counter.frequency <= 0) counter = SteadyCounter();
    std::lock_guard<std::mutex> guard(counterLock);
    // After the swap, counter holds the previous counter, which is returned.
    std::swap(CounterSlot(), counter);
    return counter;
}

ProfilingTimer::ProfilingTimer(std::string name)
    : name_(std::move(name)), id_(lastTimerId.fetch_add(1) + 1) {
    if (!name_.empty()) DebugOutput(FormatText("P%d[%s]: Begin\n", id_, name_.c_str()));
    ProfilingCounter counter = CurrentCounter();
    frequency_ = counter.frequency;
    start_ = counter.read();
}

void ProfilingTimer::Stop() {
    // The end is read from the counter installed now; the start was read from the counter
    // installed at construction.
    int64_t end = CurrentCounter().read();
    // Whole milliseconds first, as integers: 1234.9 ms reports 1.234 s.
    int64_t milliseconds = (end - start_) * 1000 / frequency_;
    // For example, 1234 ticks at 1000 ticks per second give 1234 ms, which is reported as 1.234.
    double seconds = static_cast<double>(milliseconds) / 1000.0;
    if (name_.empty())
        DebugOutput(FormatText("P%d: End <%g>\n", id_, seconds));
    else
        DebugOutput(FormatText("P%d[%s]: End <%g>\n", id_, name_.c_str(), seconds));
}
