// SPDX-License-Identifier: GPL-3.0-or-later
// Temperature history, the cooling ramp and the sequence progress texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/CoolerControl.h"
#include "acquisition/CoolerRamp.h"
#include "acquisition/TemperatureHistory.h"
#include "base/SettingsStore.h"
#include "common/ScopedSettings.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

// Tests for the cooler-side acquisition code: the bounded temperature history and its CSV export,
// the CoolerRamp set-point stepping and warm-up limits, CoolerControl driving a simulated camera
// on a test-controlled clock, and the sequence progress texts. The pure tests call the types
// directly. The camera tests configure the VyrSim simulator, connect a handle, then let
// SendRampStep or CoolerControl talk to it. CoolerControl reads both its wall clock and its steady
// clock from fixture fields, so a test moves time by adding to them before each call. kNaN marks a
// missing reading.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the time and the sensor reading, leaving the other fields at their defaults.
TemperatureSample Sample(int64_t timeMs, double sensor) {
    TemperatureSample s;
    s.timeMs = timeMs;
    s.sensor = sensor;
    return s;
}

TEST(TemperatureHistory, KeepsTheNewestReadingsOldestFirstOnceFull) {
    TemperatureHistory history(3);
    // Adds times 0 to 4000 ms with sensors 0 to 4. Only 2, 3 and 4 stay, at 2000, 3000 and 4000
    // ms, so FirstAtOrAfter gives 0, 1, 2, and Size() when every kept time is earlier.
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
    // The capacity must be at least 43200 readings, which is 24 h at one reading per 2 s.
    EXPECT_GE(history.Capacity() * 2, 24u * 3600u);
    // Bounded: a week of readings at 2 s still keeps just the capacity.
    for (int64_t i = 0; i < 7 * 24 * 1800; ++i) history.Add(Sample(i * 2000, -10));
    EXPECT_EQ(history.Size(), history.Capacity());
    // A week at 2 s is 302400 readings. The last one kept is the newest, so old readings are
    // dropped rather than new ones refused.
    EXPECT_EQ(history.At(history.Size() - 1).timeMs, (7 * 24 * 1800 - 1) * 2000LL);
}

TEST(TemperatureHistory, CsvHasAHeaderAndEmptyFieldsForMissingValues) {
    TemperatureHistory history(4);
    // Fields in aggregate order are time, sensor, set-point, base and duty, matching the CSV
    // columns. Values are printed with two decimals, and NaN prints as an empty field.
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
    // Going from 20 C to -10 C in 0.5 C steps takes 30 / 0.5 = 60 ticks. The ramp goes inactive on
    // the tick that lands on the target.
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
    // The 3600 s tick would move 360 C. The step is clamped to the +5 C target and the ramp ends.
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
    // A base reading of -100 C or -200 C yields the fixed 20 C target instead of the base
    // temperature.
    EXPECT_DOUBLE_EQ(WarmUpTarget(-100.0), 20.0);
    EXPECT_DOUBLE_EQ(WarmUpTarget(-200.0), 20.0);
    // Sample limits: 40 C at 2 C/min needs 1200 s of ramp and gets 1800 s. 10 C at 10 C/min needs
    // 60 s and gets 120 s. 60 C at 0.5 C/min would need 7200 s and gets 3600 s.
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(-20, 20, 2.0), 1800.0);
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(10, 20, 10.0), 120.0);
    EXPECT_DOUBLE_EQ(WarmUpTimeLimitSeconds(-40, 20, 0.5), 3600.0);
}

class CoolerRampCamera : public ::testing::Test {
  protected:
    // Drops any earlier connection first, so one test can reconfigure the simulator and reopen
    // under another device name.
    void Open(const char* config, const char* name = "vyrcam0") {
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        ASSERT_EQ(VYRSimConfigure(config), 0);
        ASSERT_EQ(VYRConnectDevice(&camera_, name, VYR_DEVICE_CAMERA), 0);
    }
    void TearDown() override {
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure("");
    }
    // Channel 0 is the sensor; CoolerControlTest reads channel 1 as the base.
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
    // 3 C at 12 C/min is three 1 C steps on 5 s ticks.
    ramp.Start(start - 3.0, start, 12.0);  // 1 C per 5 s tick
    double previous = start;
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(SendRampStep(camera_, ramp, 5.0));
        const double sent = ramp.Current();
        EXPECT_NEAR(sent, start - 1.0 - tick, 1e-9);
        // However long the tick, the sensor stops at the step's set-point.
        for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double now = Sensor();
        // The 0.011 C margin allows for reading resolution. The last check limits each tick's drop
        // to one step, so the sensor never outruns the ramp.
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
    // The first send fails, returns false, and deactivates the ramp.
    EXPECT_FALSE(SendRampStep(camera_, ramp, 5.0));
    EXPECT_FALSE(ramp.Active());
    // With the ramp inactive, SendRampStep reports success without sending anything.
    EXPECT_TRUE(SendRampStep(camera_, ramp, 5.0));  // nothing more is sent
}

// The cooler as the temperature timer drives it, on a clock the test moves.
class CoolerControlTest : public CoolerRampCamera {
  protected:
    // Both clocks read fixture fields, so only Tick and the tests advance time seen by
    // CoolerControl.
    CoolerControl cooler_{[this] { return wallMs_; }, [this] { return steady_; }};
    ScopedSettings settings_;
    int64_t wallMs_ = 1765800000000;
    double steady_ = 100.0;

    // One tick of timer 1, `seconds` after the last.
    bool Tick(double seconds) {
        steady_ += seconds;
        wallMs_ += static_cast<int64_t>(seconds * 1000);
        // The duty read may fail. OnReading receives that as dutyRead, while both temperature
        // reads are expected to succeed.
        double sensor = 0, base = -200, duty = 0;
        EXPECT_EQ(VYRMeasureTemperature(camera_, 0, &sensor), 0);
        EXPECT_EQ(VYRMeasureTemperature(camera_, 1, &base), 0);
        const bool dutyRead = VYRReadCoolerDuty(camera_, &duty) == 0;
        return cooler_.OnReading(camera_, sensor, base, dutyRead, duty);
    }
};

TEST_F(CoolerControlTest, WithoutARampTheSetPointGoesOutAtOnceAndEveryReadingIsKept) {
    Open("vyrcam0.size = 64x48\n");
    ASSERT_TRUE(Tick(5));
    ASSERT_EQ(cooler_.History().Size(), 1u);
    // Before any Apply, readings are still stored, with a NaN set-point.
    EXPECT_TRUE(std::isnan(cooler_.History().At(0).setpoint)) << "no set-point applied yet";
    EXPECT_TRUE(std::isfinite(cooler_.History().At(0).base));
    EXPECT_TRUE(std::isfinite(cooler_.History().At(0).duty));
    // No CoolerRampRate is written in this test, and the set-point is sent at once with no ramp.
    ASSERT_EQ(cooler_.Apply(camera_, -10.0), 0);
    EXPECT_FALSE(cooler_.RampActive());
    ASSERT_TRUE(Tick(5));
    EXPECT_EQ(cooler_.History().At(1).setpoint, -10.0);
    EXPECT_EQ(cooler_.History().At(1).timeMs - cooler_.History().At(0).timeMs, 5000);
    cooler_.CameraClosed();
    // Closing the camera forgets the set-point in force.
    EXPECT_TRUE(std::isnan(cooler_.SetPointInForce()));
}

TEST_F(CoolerControlTest, ARampHoldsTheSensorThenStepsAtTheRate) {
    Open("vyrcam0.size = 64x48\ncooler.rate = 1000\nambient = 20\n");
    WriteSettingDouble("Grab", "CoolerRampRate", 12.0);  // 1 C per 5 s
    double start = 0;
    ASSERT_EQ(VYRMeasureTemperature(camera_, 0, &start), 0);
    // Asking for 2.5 C below the sensor starts a ramp that first holds the current sensor
    // temperature. Each 5 s tick then sends 1 C lower: start-1, start-2, then the clamped
    // start-2.5, after which the ramp ends.
    ASSERT_EQ(cooler_.Apply(camera_, start - 2.5), 0);
    EXPECT_TRUE(cooler_.RampActive());
    EXPECT_DOUBLE_EQ(cooler_.SetPointInForce(), start);
    std::vector<double> sent;
    for (int i = 0; i < 5 && cooler_.RampActive(); ++i) {
        ASSERT_TRUE(Tick(5));
        sent.push_back(cooler_.SetPointInForce());
    }
    EXPECT_EQ(sent, (std::vector<double>{start - 1, start - 2, start - 2.5}));
    // Each reading records the set-point that was in force when it was made.
    const TemperatureHistory& h = cooler_.History();
    // The third reading was taken before that tick sent start-2.5, so it stores start-2.
    EXPECT_DOUBLE_EQ(h.At(h.Size() - 1).setpoint, start - 2);
}

TEST_F(CoolerControlTest, AFailingSetPointStopsTheRampAtOnce) {
    Open("vyrcam0.size = 64x48\n");
    WriteSettingDouble("Grab", "CoolerRampRate", 6.0);
    ASSERT_EQ(cooler_.Apply(camera_, -20.0), 0);
    ASSERT_TRUE(cooler_.RampActive());
    // Reconfiguring the simulator mid-ramp makes the next set-point send fail.
    ASSERT_EQ(VYRSimConfigure("vyrcam0.size = 64x48\nfault.setpoint = 1\n"), 0);
    EXPECT_FALSE(Tick(5));
    EXPECT_FALSE(cooler_.RampActive());
    // A failed send leaves no set-point in force, and a later Apply reports the error at once.
    EXPECT_TRUE(std::isnan(cooler_.SetPointInForce()));
    // And the first send of a new ramp fails as plainly.
    EXPECT_NE(cooler_.Apply(camera_, -20.0), 0);
    EXPECT_FALSE(cooler_.RampActive());
}

TEST_F(CoolerControlTest, WarmUpHeadsForTheBaseAndEndsDoneOrAtItsTimeLimit) {
    Open("vyrcam0.size = 64x48\ncooler.rate = 1000\nambient = 20\n");
    EXPECT_FALSE(cooler_.WarmUpWanted()) << "setting off";
    WriteSettingInt("Grab", "WarmUpBeforeDisconnect", 1);
    // Warm-up is wanted only with the setting on and after this controller has applied a
    // set-point; the test waits 200 ms after Apply before expecting it.
    EXPECT_FALSE(cooler_.WarmUpWanted()) << "cooler never set by us";
    ASSERT_EQ(cooler_.Apply(camera_, -5.0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(cooler_.WarmUpWanted());
    WriteSettingDouble("Grab", "CoolerRampRate", 60.0);
    ASSERT_TRUE(cooler_.StartWarmUp(camera_));
    EXPECT_GT(cooler_.WarmUpTarget(), 20.0) << "the heat sink sits above ambient";
    CoolerControl::WarmUp state = CoolerControl::WarmUp::Running;
    // Each round adds 5 s to the steady clock and sleeps 100 ms so the simulated temperature
    // moves. Up to 20 rounds are allowed to reach Done.
    for (int i = 0; i < 20 && state == CoolerControl::WarmUp::Running; ++i) {
        steady_ += 5;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = cooler_.WarmUpTick(camera_);
    }
    EXPECT_EQ(state, CoolerControl::WarmUp::Done);
    EXPECT_EQ(cooler_.WarmUpFraction(), 1.0) << "done is all the way";

    // A camera without a base sensor heads for +20 C, which a 10 C room never lets it reach:
    // the time limit ends the warm-up.
    Open("vyrcam1.size = 32x24\nambient = 10\n", "vyrcam1");
    ASSERT_EQ(cooler_.Apply(camera_, -5.0), 0);
    ASSERT_TRUE(cooler_.StartWarmUp(camera_));
    EXPECT_EQ(cooler_.WarmUpTarget(), 20.0);
    EXPECT_EQ(cooler_.WarmUpTick(camera_), CoolerControl::WarmUp::Running);
    // The 10 C room keeps the sensor below the 20 C target, so only passing the time limit ends
    // the run.
    steady_ += cooler_.WarmUpLimitSeconds() + 1;
    EXPECT_EQ(cooler_.WarmUpTick(camera_), CoolerControl::WarmUp::TimedOut);
    // A camera that stops answering: failed at once.
    ASSERT_TRUE(cooler_.StartWarmUp(camera_));
    ASSERT_EQ(VYRSimConfigure("vyrcam1.size = 32x24\nfault.temperature = 1\n"), 0);
    // Failed comes from the first tick whose temperature read fails, with no wait for the limit.
    EXPECT_EQ(cooler_.WarmUpTick(camera_), CoolerControl::WarmUp::Failed);
}

TEST(SequenceProgress, TextsForALimitedAndAnUnlimitedSequence) {
    struct Case {
        int done, total;
        double elapsed, exposure, delay;
        SequenceFrameTimes frames;
        const char* text;
        double fraction;
    } cases[] = {
        // 3 frames of 10 s, 5 s apart, readout still unknown: 40 s in all.
        {0, 3, 0.0, 10, 5, {}, "Frame 1 of 3, 00:00:40 left", 0.0},
        // The first frame was in after 13 s: two more of 5 + 13 s.
        {1, 3, 13.0, 10, 5, {13, 13}, "Frame 2 of 3, 00:00:36 left", 1.0 / 3},
        {1, 3, 20.0, 10, 5, {13, 13}, "Frame 2 of 3, 00:00:29 left", 1.0 / 3},
        // The second came 20 s after the first (saving and readout took longer): that period.
        {2, 3, 33.0, 10, 5, {13, 33}, "Frame 3 of 3, 00:00:20 left", 2.0 / 3},
        {2, 3, 60.0, 10, 5, {13, 33}, "Frame 3 of 3, 00:00:00 left", 2.0 / 3},
        {3, 3, 50.0, 10, 5, {13, 50}, "Frame 3 of 3, 00:00:00 left", 1.0},
        {6, 0, 3725.4, 600, 0, {602, 3602}, "Frame 7, 01:02:05 elapsed", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SequenceProgressText(c.done, c.total, c.elapsed, c.exposure, c.delay, c.frames),
                  c.text);
        EXPECT_DOUBLE_EQ(SequenceProgressFraction(c.done, c.total), c.fraction);
    }
}

}  // namespace
