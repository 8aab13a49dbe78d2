// Temperature history, the cooling ramp and the sequence progress texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/CoolerRamp.h"
#include "acquisition/TemperatureHistory.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TemperatureSample Sample(int64_t timeMs, double sensor) {
    TemperatureSample s;
    s.timeMs = timeMs;
    s.sensor = sensor;
    return s;
}

TEST(TemperatureHistory, KeepsTheNewestReadingsOldestFirstOnceFull) {
    TemperatureHistory history(3);
    for (int i = 0; i < 5; ++i) history.Add(Sample(1000 * i, i));
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_EQ(history.Capacity(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(history.At(i).sensor, 2.0 + i);
    EXPECT_EQ(history.FirstAtOrAfter(0), 0u);
    EXPECT_EQ(history.FirstAtOrAfter(3000), 1u);
    EXPECT_EQ(history.FirstAtOrAfter(3001), 2u);
    EXPECT_EQ(history.FirstAtOrAfter(9000), 3u);
    history.Clear();
    EXPECT_EQ(history.Size(), 0u);
    history.Add(Sample(7, 7));
    EXPECT_EQ(history.At(0).sensor, 7.0);
}

TEST(TemperatureHistory, DefaultHoldsADayAtTheShortestInterval) {
    TemperatureHistory history;
    EXPECT_GE(history.Capacity() * 2, 24u * 3600u);
    // Bounded: a week of readings at 2 s still keeps just the capacity.
    for (int64_t i = 0; i < 7 * 24 * 1800; ++i) history.Add(Sample(i * 2000, -10));
    EXPECT_EQ(history.Size(), history.Capacity());
    EXPECT_EQ(history.At(history.Size() - 1).timeMs, (7 * 24 * 1800 - 1) * 2000LL);
}

TEST(TemperatureHistory, CsvHasAHeaderAndEmptyFieldsForMissingValues) {
    TemperatureHistory history(4);
    TemperatureSample full{1765801234567, -20.04, -20.0, 18.96, 57.9};
    history.Add(full);
    TemperatureSample bare{1765801239567, 12.5, kNaN, kNaN, kNaN};
    history.Add(bare);
    EXPECT_EQ(history.CsvText(),
              "time,sensor_C,setpoint_C,base_C,duty_percent\n"
              "2025-12-15T12:20:34.567Z,-20.04,-20.00,18.96,57.90\n"
              "2025-12-15T12:20:39.567Z,12.50,,,\n");
}

TEST(CoolerRamp, StepsAtTheRateUntilTheTarget) {
    CoolerRamp ramp;
    ramp.Start(-10.0, 20.0, 6.0);  // 6 C per minute: 0.5 C per 5 s tick
    ASSERT_TRUE(ramp.Active());
    std::vector<double> sent;
    while (ramp.Active() && sent.size() < 100) sent.push_back(ramp.Step(5.0));
    ASSERT_EQ(sent.size(), 60u);
    EXPECT_DOUBLE_EQ(sent.front(), 19.5);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_NEAR(sent[i - 1] - sent[i], 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(sent.back(), -10.0);
    // Warming runs the other way, and a late tick never overshoots.
    ramp.Start(5.0, -10.0, 6.0);
    EXPECT_DOUBLE_EQ(ramp.Step(5.0), -9.5);
    EXPECT_DOUBLE_EQ(ramp.Step(3600.0), 5.0);
    EXPECT_FALSE(ramp.Active());
}

TEST(CoolerRamp, RateZeroOrReachedTargetMeansNoRamp) {
    struct Case {
        double target, sensor, rate;
    } cases[] = {{-10, 20, 0}, {-10, 20, -1}, {-10, -10, 5}, {-10, kNaN, 5}};
    for (const Case& c : cases) {
        CoolerRamp ramp;
        ramp.Start(c.target, c.sensor, c.rate);
        EXPECT_FALSE(ramp.Active()) << c.rate;
        EXPECT_DOUBLE_EQ(ramp.Step(5.0), c.target);
    }
}

TEST(CoolerRamp, WarmUpTargetAndTimeLimit) {
    EXPECT_DOUBLE_EQ(WarmUpTarget(18.5), 18.5);
    EXPECT_DOUBLE_EQ(WarmUpTarget(-100.0), 20.0);
    EXPECT_DOUBLE_EQ(WarmUpTarget(-200.0), 20.0);
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(-20, 20, 2.0), 1800.0);
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(10, 20, 10.0), 120.0);
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(-40, 20, 0.5), 3600.0);
}

class CoolerRampCamera : public ::testing::Test {
  protected:
    void Open(const char* config) {
        ASSERT_EQ(VYRSimConfigure(config), 0);
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
    }
    void TearDown() override {
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure("");
    }
    double Sensor() {
        double t = 0;
        EXPECT_EQ(VYRMeasureTemperature(camera_, 0, &t), 0);
        return t;
    }
    CameraHandle camera_ = VYR_NO_HANDLE;
};

TEST_F(CoolerRampCamera, TheSensorFollowsTheStepsNeverFasterThanTheRate) {
    Open("vyrcam0.size = 64x48\ncooler.rate = 1000\nambient = 20\n");
    const double start = Sensor();
    CoolerRamp ramp;
    ramp.Start(start - 3.0, start, 12.0);  // 1 C per 5 s tick
    double previous = start;
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(SendRampStep(camera_, ramp, 5.0));
        const double sent = ramp.Current();
        EXPECT_NEAR(sent, start - 1.0 - tick, 1e-9);
        // However long the tick, the sensor stops at the step's set-point.
        for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double now = Sensor();
        EXPECT_GE(now, sent - 0.011) << tick;
        EXPECT_LE(now, sent + 0.1) << tick;  // and it has followed
        EXPECT_LE(previous - now, 1.0 + 0.011) << tick;
        previous = now;
    }
    EXPECT_FALSE(ramp.Active());
}

TEST_F(CoolerRampCamera, AFailingSetPointStopsTheRamp) {
    Open("vyrcam0.size = 64x48\nfault.setpoint = 1\n");
    CoolerRamp ramp;
    ramp.Start(-10.0, 20.0, 6.0);
    EXPECT_FALSE(SendRampStep(camera_, ramp, 5.0));
    EXPECT_FALSE(ramp.Active());
    EXPECT_TRUE(SendRampStep(camera_, ramp, 5.0));  // nothing more is sent
}

TEST(SequenceProgress, TextsForALimitedAndAnUnlimitedSequence) {
    struct Case {
        int done, total;
        double elapsed, exposure, delay, readout;
        const char* text;
        double fraction;
    } cases[] = {
        // 3 frames of 10 s, 5 s apart, readout still unknown: 40 s in all.
        {0, 3, 0.0, 10, 5, -1, "Frame 1 of 3, 00:00:40 left", 0.0},
        // The first readout took 2 s: 3 x 12 + 2 x 5 = 46 s.
        {1, 3, 12.0, 10, 5, 2, "Frame 2 of 3, 00:00:34 left", 1.0 / 3},
        {2, 3, 29.0, 10, 5, 2, "Frame 3 of 3, 00:00:17 left", 2.0 / 3},
        {3, 3, 50.0, 10, 5, 2, "Frame 3 of 3, 00:00:00 left", 1.0},
        {6, 0, 3725.4, 600, 0, 2, "Frame 7, 01:02:05 elapsed", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SequenceProgressText(c.done, c.total, c.elapsed, c.exposure, c.delay, c.readout),
                  c.text);
        EXPECT_DOUBLE_EQ(SequenceProgressFraction(c.done, c.total), c.fraction);
    }
}

}  // namespace
