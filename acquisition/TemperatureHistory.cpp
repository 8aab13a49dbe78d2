// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/TemperatureHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

// Capacity is at least 1, so the modulo in Add and At never divides by zero.
TemperatureHistory::TemperatureHistory(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

// For example, with capacity 3 holding A, B, C and first_ 0, adding D overwrites slot 0 and sets
// first_ to 1, so At(0) becomes B.
void TemperatureHistory::Add(const TemperatureSample& sample) {
    if (count_ < ring_.size()) {
        ring_[(first_ + count_) % ring_.size()] = sample;
        ++count_;
    } else {
        ring_[first_] = sample;
        first_ = (first_ + 1) % ring_.size();
    }
}

// The ring's storage is kept; old samples simply become unreachable.
void TemperatureHistory::Clear() {
    first_ = 0;
    count_ = 0;
}

// No bounds check: i must be below Size().
const TemperatureSample& TemperatureHistory::At(size_t i) const {
    return ring_[(first_ + i) % ring_.size()];
}

// Lower-bound binary search: for times 1000, 2000, 3000 and timeMs 2500 it returns 2, and for 4000
// it returns 3 (Size()).
size_t TemperatureHistory::FirstAtOrAfter(int64_t timeMs) const {
    // Readings arrive in time order, so the kept ones are sorted.
    size_t low = 0, high = count_;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (At(mid).timeMs < timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

namespace {

void AppendValue(std::string& out, double value) {
    out += ',';
    // A NaN leaves the field empty after its comma.
    if (std::isnan(value)) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    out += text;
}

void AppendTime(std::string& out, int64_t timeMs) {
    // Floors for negative times: -1 ms gives seconds -1 and millis 999.
    const int64_t seconds = timeMs >= 0 ? timeMs / 1000 : (timeMs - 999) / 1000;
    const int millis = static_cast<int>(timeMs - seconds * 1000);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    out += text;
}

}  // namespace

std::string TemperatureHistory::CsvText() const {
    std::string out = "time,sensor_C,setpoint_C,base_C,duty_percent\n";
    // Reserves about 56 characters per line.
    out.reserve(out.size() + count_ * 56);
    for (size_t i = 0; i < count_; ++i) {
        const TemperatureSample& s = At(i);
        AppendTime(out, s.timeMs);
        AppendValue(out, s.sensor);
        AppendValue(out, s.setpoint);
        AppendValue(out, s.base);
        AppendValue(out, s.duty);
        out += '\n';
    }
    return out;
}
