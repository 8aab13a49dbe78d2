// SPDX-License-Identifier: GPL-3.0-or-later
// A named scoped timer whose Begin and End lines go to the debug output. Identifiers come from
// one process-wide counter, so timers may be created on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The high-resolution counter the timers read: a tick source and its ticks per second.
struct ProfilingCounter {
    std::function<int64_t()> read;
    int64_t frequency = 0;
};

// Replaces the counter (tests install a controllable one) and returns the previous one.
// An empty read function restores the steady clock.
ProfilingCounter InstallProfilingCounter(ProfilingCounter counter);

class ProfilingTimer {
  public:
    // Takes the next identifier, writes "P<id>[<name>]: Begin" unless the name is empty, and
    // starts counting.
    explicit ProfilingTimer(std::string name);
    ProfilingTimer(const ProfilingTimer&) = delete;
    ProfilingTimer& operator=(const ProfilingTimer&) = delete;

    // Writes the elapsed seconds since construction, truncated to whole milliseconds.
    // Only Stop reports: a timer left without Stop (an operation that gave up) says nothing.
    void Stop();

    int Id() const { return id_; }

  private:
    std::string name_;
    int id_;
    int64_t frequency_;
    int64_t start_;
};
