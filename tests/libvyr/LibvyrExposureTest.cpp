// SPDX-License-Identifier: GPL-3.0-or-later
// Exposures in real time: states, countdown, row readout, frame content, video, TDI, triggers.
#include <algorithm>
#include <cmath>

#include "tests/libvyr/VyrTestSupport.h"

namespace vyrtest {
namespace {

using VyrExposure = VyrCamera;

// Population standard deviation: the sum of squared deviations is divided by the count, not by the
// count minus one.
double StdDev(const std::vector<unsigned short>& v) {
    double m = Mean(v), sum = 0;
    for (unsigned short x : v) sum += (x - m) * (x - m);
    return std::sqrt(sum / v.size());
}

TEST_F(VyrExposure, CountsDownThenReadsRowByRowThenIdles) {
    // row_us = 1000 makes each row take 1 ms, so the readout time can be measured.
    Open(std::string(kSmallConfig) + "vyrcam0.row_us = 1000\n");
    ASSERT_EQ(VYRSetExposureMs(h, 300), 0);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_NE(VYRStartExposure(h), 0) << "already exposing";
    EXPECT_EQ(State(), VYR_STATE_EXPOSING);
    // TimeLeft counts down in milliseconds from 300, and the lower bound of 200 allows for delay
    // before this first poll.
    int first = TimeLeft();
    EXPECT_GT(first, 200);
    EXPECT_LE(first, 300);
    std::this_thread::sleep_for(100ms);
    int later = TimeLeft();
    EXPECT_LT(later, first);
    EXPECT_GT(later, 0);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(TimeLeft(), 0);
    // The mask drops any flag bits the state carries while rows are being read.
    EXPECT_EQ(State() & VYR_STATE_MASK, VYR_STATE_READING);

    // Timed from the start: a slow poll may find rows already digitised when it sees the data.
    auto frame = ReadRows(kImgWidth, kImgHeight);
    // 300 + 48 * 1 = 348 ms. The bound counts from before the start, so it holds however late the
    // polling was.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 348ms)
        << "300 ms exposure, then 48 rows at 1 ms each";
    // After the last row the camera returns to idle by itself.
    EXPECT_EQ(State(), VYR_STATE_IDLE);
}

TEST_F(VyrExposure, FramesAreDeterministicForASeed) {
    // Each call reconnects with the given seed, so the first frames of equal seeds must match.
    auto firstFrame = [&](const std::string& seed) {
        Open(std::string(kSmallConfig) + seed);
        EXPECT_EQ(VYRSetExposureMs(h, 20), 0);
        return Expose();
    };
    auto a = firstFrame("seed = 5\n");
    auto b = firstFrame("seed = 5\n");
    auto c = firstFrame("seed = 6\n");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    ASSERT_EQ(VYRSetExposureMs(h, 20), 0);
    // This is the second frame of the seed 6 connection, and it must differ from that connection's
    // first frame.
    EXPECT_NE(Expose(), c) << "each frame has its own noise";
}

TEST_F(VyrExposure, BiasFrameHoldsBiasAndReadNoiseOnly) {
    // An exposure of 0 ms gives a bias frame: a mean of 1000 ADU, with noise of 7 / 1.4 = 5 ADU.
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    auto frame = Expose();
    EXPECT_NEAR(Mean(frame), 1000.0, 2.0);
    EXPECT_NEAR(StdDev(frame), 7.0 / 1.4, 1.0);  // High Quality read noise over the gain
}

TEST_F(VyrExposure, DarkModeKeepsStarsAndSkyOutAndOverscanHoldsNoSignal) {
    // The same seed and frame number give the same noise, so light and dark differ by light only.
    auto frameOf = [&](int dark) {
        Open(kSmallConfig);
        // The window covers the full area, overscan included, so the overscan rows can be
        // compared.
        EXPECT_EQ(VYRSetReadoutWindow(h, 0, 0, kFullWidth, kFullHeight), 0);
        EXPECT_EQ(VYRSetDarkMode(h, dark), 0);
        EXPECT_EQ(VYRSetExposureMs(h, 300), 0);
        return Expose(kFullWidth, kFullHeight);
    };
    auto light = frameOf(0), dark = frameOf(1);
    auto lightImg = ImagingPart(light), darkImg = ImagingPart(dark);
    EXPECT_GT(Mean(lightImg), Mean(darkImg) + 3.0) << "sky of 6 e- per pixel and stars";
    int brightest = 0;
    for (size_t i = 0; i < lightImg.size(); ++i)
        brightest = std::max(brightest, lightImg[i] - darkImg[i]);
    EXPECT_GT(brightest, 100) << "a star";
    // Overscan rows above the imaging area read alike in both.
    std::vector<unsigned short> lightTop(light.begin(), light.begin() + kFullWidth * kImgTop);
    std::vector<unsigned short> darkTop(dark.begin(), dark.begin() + kFullWidth * kImgTop);
    EXPECT_EQ(lightTop, darkTop);
    EXPECT_NEAR(Mean(lightTop), 1000.0, 2.0);
}

TEST_F(VyrExposure, DarkCurrentGrowsWithTemperature) {
    auto darkMean = [&](const char* ambient) {
        Open(std::string(kSmallConfig) + ambient);
        EXPECT_EQ(VYRSetDarkMode(h, 1), 0);
        EXPECT_EQ(VYRSetFlushCount(h, 2), 0);
        EXPECT_EQ(VYRSetExposureMs(h, 400), 0);
        auto f = Expose();
        std::sort(f.begin(), f.end());
        // The median of the sorted frame stays near the typical pixel even when some pixels are
        // hot.
        return double(f[f.size() / 2]);  // median: hot pixels aside
    };
    double cold = darkMean("ambient = -20\n"), warm = darkMean("ambient = 40\n");
    EXPECT_NEAR(cold, 1000.0, 2.0);
    // The dark frame at 40 degrees must read more than 6 ADU above the one at -20 degrees, which
    // stays at the 1000 ADU bias.
    EXPECT_GT(warm, cold + 6.0) << "about 40 e- per second per pixel at 40 degrees";
}

TEST_F(VyrExposure, BinningSumsChargeAndClipsAtTheSaturationLevel) {
    auto binned = [&](int binX, int binY, const std::string& extra) {
        Open(std::string(kSmallConfig) + extra);
        EXPECT_EQ(VYRSetBinX(h, binX), 0);
        EXPECT_EQ(VYRSetBinY(h, binY), 0);
        // The window starts at the imaging corner and spans kImgWidth / binX by kImgHeight / binY
        // binned pixels, so each binning reads the same part of the sensor.
        EXPECT_EQ(VYRSetReadoutWindow(h, kImgLeft, kImgTop, kImgLeft + kImgWidth / binX,
                                      kImgTop + kImgHeight / binY),
                  0);
        EXPECT_EQ(VYRSetExposureMs(h, 400), 0);
        return Expose(kImgWidth / binX, kImgHeight / binY);
    };
    auto signal = [](const std::vector<unsigned short>& f) {
        double sum = 0;
        for (unsigned short v : f) sum += v - 1000.0;  // above the bias
        return sum;
    };
    auto f1 = binned(1, 1, ""), f2 = binned(2, 2, "");
    EXPECT_GT(signal(f1), 10000.0);
    // The total signal above bias over all pixels must stay within 8% when binning 2 x 2.
    EXPECT_NEAR(signal(f2) / signal(f1), 1.0, 0.08) << "2 x 2 binning keeps the total signal";
    // Each binned pixel sums four, so its mean rise must exceed three times the unbinned rise,
    // which leaves room for noise.
    EXPECT_GT(Mean(f2) - 1000.0, 3.0 * (Mean(f1) - 1000.0));

    // A hot sensor: 32 x 24 binned pixels overflow and read full scale exactly.
    auto full = binned(32, 24, "ambient = 60\n");
    // 32 x 24 binning of the imaging area must leave 4 binned pixels, each one clipped at 65535.
    ASSERT_EQ(full.size(), 4u);
    EXPECT_TRUE(std::all_of(full.begin(), full.end(), [](unsigned short v) { return v == 65535; }));
    int level = 0;
    EXPECT_EQ(VYRReadSaturationLevel(h, &level), 0);
    EXPECT_EQ(level, 65535);

    // A camera whose full well ends lower clips there, and says so.
    auto lower = binned(32, 24, "ambient = 60\nvyrcam0.max_adu = 40000\n");
    EXPECT_TRUE(
        std::all_of(lower.begin(), lower.end(), [](unsigned short v) { return v == 40000; }));
    EXPECT_EQ(VYRReadSaturationLevel(h, &level), 0);
    EXPECT_EQ(level, 40000);
}

TEST_F(VyrExposure, FinishEndsTheExposureEarly) {
    // A 60 s exposure is finished after 30 ms: the frame is ready within 500 ms, and its mean
    // stays close to the bias.
    ASSERT_EQ(VYRSetExposureMs(h, 60000), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(VYRFinishExposure(h), 0);
    ASSERT_TRUE(WaitReady(500ms));
    auto frame = ReadRows(kImgWidth, kImgHeight);
    EXPECT_NEAR(Mean(frame), 1000.0, 3.0) << "a 30 ms exposure, not a minute";
}

TEST_F(VyrExposure, AbortEndsExposureAndReadout) {
    ASSERT_EQ(VYRSetExposureMs(h, 60000), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    // An abort while exposing leaves the camera idle with no time left and no rows to read.
    ASSERT_EQ(VYRAbortExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
    EXPECT_EQ(TimeLeft(), 0);
    unsigned short row[kImgWidth];
    EXPECT_NE(VYRReadImageRow(h, row, kImgWidth), 0);

    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(VYRReadImageRow(h, row, kImgWidth), 0);
    // An abort during readout discards the remaining rows, and a new exposure may start at once.
    ASSERT_EQ(VYRAbortExposure(h), 0);
    EXPECT_NE(VYRReadImageRow(h, row, kImgWidth), 0);
    EXPECT_EQ(VYRStartExposure(h), 0) << "a new exposure after the abort";
}

TEST_F(VyrExposure, AbortWakesAReadWaitingForItsRow) {
    // With row_us of 5 s the first row is 5 s away, so the reader blocks. The abort must wake it
    // with VYR_ERROR_ABORTED.
    Open(std::string(kSmallConfig) + "vyrcam0.row_us = 5000000\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    int result = 0;
    std::thread reader([&] {
        unsigned short row[kImgWidth];
        result = VYRReadImageRow(h, row, kImgWidth);
    });
    // 50 ms gives the reader time to block in its call before the abort.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(VYRAbortExposure(h), 0);
    reader.join();
    EXPECT_EQ(result, VYR_ERROR_ABORTED);
}

TEST_F(VyrExposure, SoftwareTriggerStartsAWaitingExposure) {
    ASSERT_EQ(VYRDriveShutter(h, VYR_TRIGGER_HIGH), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 50), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    std::this_thread::sleep_for(100ms);
    // While waiting for the trigger the camera reports the whole 50 ms as left. The trigger starts
    // the exposure at once, as the state check right after it shows.
    EXPECT_EQ(State(), VYR_STATE_WAITING_FOR_TRIGGER);
    EXPECT_EQ(TimeLeft(), 50);
    ASSERT_EQ(VYRFireTrigger(h), 0);
    EXPECT_EQ(State(), VYR_STATE_EXPOSING);
    ASSERT_TRUE(WaitReady());
    ReadRows(kImgWidth, kImgHeight);

    // Back to normal: starts at once.
    ASSERT_EQ(VYRDriveShutter(h, VYR_SHUTTER_CLOSE), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_EXPOSING);
}

TEST_F(VyrExposure, ExternalExposureControlEndsAtTheSecondEdge) {
    // The first trigger starts the exposure and the second ends it, so the 60 s setting does not
    // apply and the frame is ready within 500 ms.
    ASSERT_EQ(VYRDriveShutter(h, VYR_EXPOSURE_CONTROL_LOW), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 60000), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_WAITING_FOR_TRIGGER);
    ASSERT_EQ(VYRFireTrigger(h), 0);
    EXPECT_EQ(State(), VYR_STATE_EXPOSING);
    ASSERT_EQ(VYRFireTrigger(h), 0);
    ASSERT_TRUE(WaitReady(500ms));
}

TEST_F(VyrExposure, StatusFaultReportsAllOnesAndRowFaultFailsThatRow) {
    Open(std::string(kSmallConfig) + "fault.status = allones\nfault.read_row = 5\n");
    ASSERT_EQ(VYRSetExposureMs(h, 10), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    // An all-ones status reads as VYR_STATE_UNKNOWN, so the wait polls TimeLeft instead of the
    // state.
    EXPECT_EQ(State(), VYR_STATE_UNKNOWN);
    while (TimeLeft() > 0) std::this_thread::sleep_for(2ms);
    std::vector<unsigned short> row(kImgWidth);
    for (int r = 0; r < 5; ++r) ASSERT_EQ(VYRReadImageRow(h, row.data(), kImgWidth), 0) << r;
    // Rows 0 to 4 read, row 5 fails, and it keeps failing when read again.
    EXPECT_NE(VYRReadImageRow(h, row.data(), kImgWidth), 0);
    EXPECT_NE(VYRReadImageRow(h, row.data(), kImgWidth), 0) << "the row stays failed";

    ASSERT_EQ(VYRSimConfigure((std::string(kSmallConfig) + "fault.start = 1").c_str()), 0);
    // The abort ends the stuck readout, and with fault.start the next start must fail.
    VYRAbortExposure(h);
    EXPECT_NE(VYRStartExposure(h), 0);
}

TEST_F(VyrExposure, WithoutAStatusWordTheTimeLeftCoversTheFlushes) {
    // A bias frame after 1000 flushes of 76 rows: the frame is ready only when they are done.
    Open(std::string(kSmallConfig) + "fault.status = allones\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRSetFlushCount(h, 1000), 0);
    // 1000 flushes of 76 rows each come before the exposure. With no status word, TimeLeft has to
    // cover them.
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_GT(TimeLeft(), 0) << "still flushing";
    while (TimeLeft() > 0) std::this_thread::sleep_for(2ms);
    std::vector<unsigned short> row(kImgWidth);
    for (int r = 0; r < kImgHeight; ++r)
        ASSERT_EQ(VYRReadImageRow(h, row.data(), kImgWidth), 0) << "row " << r;
    EXPECT_EQ(TimeLeft(), 0);

    // Waiting for a trigger after the flushes: the flushes and the whole exposure are left.
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    ASSERT_EQ(VYRDriveShutter(h, VYR_TRIGGER_LOW), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    // The time left covers the flushes as well as the 100 ms exposure, so it is above 100.
    EXPECT_GT(TimeLeft(), 100);
}

TEST_F(VyrExposure, IdleSensorCollectsDarkChargeUnlessFlushed) {
    // At 60 degrees the sensor collects dark charge during the 300 ms sleep. A flush count of 0
    // leaves that charge in the bias frame unless idle flushing has cleared it.
    auto biasAfterIdle = [&](int idleFlushing) {
        Open(std::string(kSmallConfig) + "ambient = 60\n");
        EXPECT_EQ(VYRSetIdleFlushing(h, idleFlushing), 0);
        EXPECT_EQ(VYRSetFlushCount(h, 0), 0);
        EXPECT_EQ(VYRSetExposureMs(h, 0), 0);
        std::this_thread::sleep_for(300ms);
        return Mean(Expose());
    };
    EXPECT_NEAR(biasAfterIdle(1), 1000.0, 2.0);
    EXPECT_GT(biasAfterIdle(0), 1040.0) << "about 110 e- collected in 0.3 s at 60 degrees";
}

TEST_F(VyrExposure, VideoDeliversAFrameEveryExposureTime) {
    // The buffer is one imaging frame, and its size is passed in bytes.
    unsigned short frame[kImgWidth * kImgHeight];
    EXPECT_NE(VYRReadVideoFrame(h, frame, sizeof frame), 0) << "no video running";
    ASSERT_EQ(VYRSetExposureMs(h, 40), 0);
    // Frames are due a period apart from the start of the video, so the bound counts from there.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(VYRStartVideo(h), 0);
    EXPECT_NE(VYRStartExposure(h), 0) << "busy streaming";
    // The state stays at exposing until the first frame is ready.
    EXPECT_EQ(State(), VYR_STATE_EXPOSING) << "no frame yet";
    EXPECT_GT(TimeLeft(), 0);
    std::vector<std::vector<unsigned short>> frames;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitReady());
        ASSERT_EQ(VYRReadVideoFrame(h, frame, sizeof frame), 0);
        frames.emplace_back(frame, frame + kImgWidth * kImgHeight);
    }
    // Three frames at 40 ms each come to 120 ms, and 115 ms allows for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 115ms);
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    ASSERT_EQ(VYRAbortExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
    EXPECT_NE(VYRReadVideoFrame(h, frame, sizeof frame), 0);
}

TEST_F(VyrExposure, TdiIntegratesOverTheSensorThenDeliversRowsAtTheRate) {
    Open(std::string(kSmallConfig) + "vyrcam0.row_us = 1000000\n");  // TDI sets its own row time
    ASSERT_EQ(VYRSetExposureMs(h, 60000), 0);                        // ignored in TDI
    // At 1000 µs per row, 48 rows integrate in 48 ms and then read out at the same rate. That is
    // about 96 ms, hence the bound of at least 90 ms.
    ASSERT_EQ(VYRSetTDI(h, 1000, 0), 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(VYRStartExposure(h), 0);
    int left = TimeLeft();
    EXPECT_LE(left, 48);  // 48 rows of 1 ms
    EXPECT_GT(left, 30);
    ASSERT_TRUE(WaitReady());
    auto frame = ReadRows(kImgWidth, kImgHeight);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 90ms);
    // Finishing in under 3 s shows that the row_us of 1 s was not used.
    EXPECT_LT(took, 3s);
    ASSERT_EQ(VYRSetTDI(h, 0, 0), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 500), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_GT(TimeLeft(), 400) << "TDI off: the exposure time counts again";
}

TEST_F(VyrExposure, SlowTdiRatesOnATallSensorReportTheWholeIntegrationTime) {
    // The sensor is 64 x 4096 with row_us = 0. TimeLeft must equal the rate times 4096 rows: 1 s
    // gives 4096000 ms, and 16 s gives 65536000 ms. In microseconds the second product,
    // 65536000000, exceeds a 32-bit int.
    Open("vyrcam0.size = 64x4096\nvyrcam0.row_us = 0\n");
    struct Case {
        int rateUs;
        int expectedMs;
    };
    for (const Case c : {Case{1000000, 4096000}, Case{16000000, 65536000}}) {
        ASSERT_EQ(VYRSetTDI(h, c.rateUs, 0), 0);
        ASSERT_EQ(VYRStartExposure(h), 0);
        int left = TimeLeft();
        EXPECT_LE(left, c.expectedMs) << c.rateUs;
        EXPECT_GT(left, c.expectedMs - 1000) << c.rateUs;
        EXPECT_EQ(State(), VYR_STATE_EXPOSING) << c.rateUs;
        ASSERT_EQ(VYRAbortExposure(h), 0);
    }
    // Ended early, the frame is rendered with the whole integration time (hours of charge).
    ASSERT_EQ(VYRSetTDI(h, 16000000, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    ASSERT_EQ(VYRFinishExposure(h), 0);
    // Finishing early moves the camera straight into readout.
    EXPECT_EQ(State() & VYR_STATE_MASK, VYR_STATE_READING);
}

}  // namespace
}  // namespace vyrtest
