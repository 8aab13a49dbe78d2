// SPDX-License-Identifier: GPL-3.0-or-later
// Every cooler reading the temperature timer makes, kept for the life of the program in a ring
// of fixed size, so a night's history costs a fixed couple of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct TemperatureSample {
    // Milliseconds since the Unix epoch, UTC.
    int64_t timeMs = 0;
    double sensor = 0;
    // The set-point in force when the reading was made; NaN when none is applied.
    double setpoint = std::numeric_limits<double>::quiet_NaN();
    // NaN when the camera reports no base temperature.
    double base = std::numeric_limits<double>::quiet_NaN();
    // Cooler drive in percent; NaN when the camera cannot report it.
    double duty = std::numeric_limits<double>::quiet_NaN();
};

class TemperatureHistory {
  public:
    // 24 hours at the shortest read interval (2 s) the settings allow.
    static constexpr size_t kDefaultCapacity = 24 * 3600 / 2;

    explicit TemperatureHistory(size_t capacity = kDefaultCapacity);

    // Adds a reading; once full, the oldest one makes room.
    void Add(const TemperatureSample& sample);
    void Clear();

    size_t Size() const { return count_; }
    size_t Capacity() const { return ring_.size(); }
    // The i-th kept reading, oldest first.
    const TemperatureSample& At(size_t i) const;
    // Index of the first kept reading made at or after timeMs (Size() when none).
    size_t FirstAtOrAfter(int64_t timeMs) const;

    // "time,sensor_C,setpoint_C,base_C,duty_percent" and one line per reading, oldest first;
    // the time in ISO 8601 UTC with milliseconds, missing values left empty.
    std::string CsvText() const;

  private:
    std::vector<TemperatureSample> ring_;
    size_t first_ = 0;
    size_t count_ = 0;
};
