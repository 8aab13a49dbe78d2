// SPDX-License-Identifier: GPL-3.0-or-later
// The grab worker and the user-interface thread call the library at the same time.
#include <algorithm>
#include <atomic>

#include "tests/libvyr/VyrTestSupport.h"

namespace vyrtest {
namespace {

using VyrThreads = VyrCamera;

TEST_F(VyrThreads, WorkerExposesWhileTheInterfaceThreadPollsAndCommands) {
    Open(std::string(kSmallConfig) + "vyrcam0.row_us = 50\n");
    std::atomic<bool> done{false};
    std::atomic<int> uiCalls{0};
    std::thread ui([&] {
        double value;
        unsigned int status;
        char text[VYR_MODE_NAME_SIZE];
        int i = 0;
        while (!done) {
            EXPECT_EQ(VYRMeasureTemperature(h, 0, &value), 0);
            EXPECT_EQ(VYRMeasureTemperature(h, 1, &value), 0);
            EXPECT_EQ(VYRReadCoolerDuty(h, &value), 0);
            EXPECT_EQ(VYRReadCameraState(h, &status), 0);
            EXPECT_EQ(VYRReadModelName(h, text), 0);
            EXPECT_EQ(VYRSetIdleFlushing(h, i & 1), 0);
            EXPECT_EQ(VYRSelectMode(h, i % 3), 0);
            EXPECT_EQ(VYRFireTrigger(h), 0);
            if (i % 7 == 0) {
                EXPECT_EQ(VYRFinishExposure(h), 0);
            }
            if (i % 11 == 0) {
                EXPECT_EQ(VYRSetCoolerTarget(h, -5.0 - i % 10), 0);
            }
            ++i;
            ++uiCalls;
        }
    });
    // The worker side: the grab sequence, many times over.
    std::vector<unsigned short> row(kImgWidth);
    for (int frame = 0; frame < 20; ++frame) {
        ASSERT_EQ(VYRSetTDI(h, 0, 0), 0);
        ASSERT_EQ(VYRSetDarkMode(h, frame & 1), 0);
        ASSERT_EQ(VYRDriveShutter(h, 0), 0);
        ASSERT_EQ(VYRSetBinX(h, 1), 0);
        ASSERT_EQ(VYRSetBinY(h, 1), 0);
        ASSERT_EQ(
            VYRSetReadoutWindow(h, kImgLeft, kImgTop, kImgLeft + kImgWidth, kImgTop + kImgHeight),
            0);
        ASSERT_EQ(VYRSetExposureMs(h, 5), 0);
        ASSERT_EQ(VYRSetFlushCount(h, frame == 0 ? 2 : 0), 0);
        ASSERT_EQ(VYRStartExposure(h), 0);
        ASSERT_TRUE(WaitReady());
        for (int r = 0; r < kImgHeight; ++r)
            ASSERT_EQ(VYRReadImageRow(h, row.data(), kImgWidth), 0);
    }
    done = true;
    ui.join();
    EXPECT_GT(uiCalls.load(), 0);
}

// The first frame of a full-size camera builds its scene, about half a second. The frame is not
// ready until then, so a temperature read between two status reads that both still show "reading,
// no data" was answered during the build, not after it.
TEST_F(VyrThreads, TemperatureIsReadWhileTheFirstFullFrameIsBuilt) {
    Open("cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.row_us = 0\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_READING);
    double temperature = 0;
    EXPECT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &temperature), 0);
    EXPECT_EQ(State(), VYR_STATE_READING);
    // The frame then arrives as usual.
    ASSERT_TRUE(WaitReady(120s));
    std::vector<unsigned short> row(4096);
    EXPECT_EQ(VYRReadImageRow(h, row.data(), 4096), 0);
    EXPECT_GT(Mean(row), 0);
}

// A still frame whose render is still running when it is aborted is dropped: a waiting row read
// returns the abort, and the next frame reads in full.
TEST_F(VyrThreads, AbortDuringTheFirstFullFrameBuildEndsTheWaitingRead) {
    Open("cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.row_us = 0\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    ASSERT_EQ(State(), VYR_STATE_READING);
    std::atomic<int> result{0};
    std::thread worker([&] {
        std::vector<unsigned short> row(4096);
        result = VYRReadImageRow(h, row.data(), 4096);
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(VYRAbortExposure(h), 0);
    worker.join();
    EXPECT_EQ(result.load(), VYR_ERROR_ABORTED);
    ASSERT_EQ(VYRSetReadoutWindow(h, 48, 20, 48 + 64, 20 + 48), 0);
    // It waits for the dropped build to end: a scene build cannot be cut short.
    ASSERT_EQ(VYRStartExposure(h), 0);
    ASSERT_TRUE(WaitReady(120s));
    EXPECT_GT(Mean(ReadRows(64, 48)), 0);
}

TEST_F(VyrThreads, DisconnectFromAnotherThreadEndsAWaitingRead) {
    Open(std::string(kSmallConfig) + "vyrcam0.row_us = 5000000\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    std::atomic<int> result{0};
    std::thread worker([&] {
        unsigned short row[kImgWidth];
        result = VYRReadImageRow(h, row, kImgWidth);
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(VYRDisconnectDevice(h), 0);
    worker.join();
    EXPECT_NE(result.load(), 0);
    unsigned int status;
    EXPECT_NE(VYRReadCameraState(h, &status), 0);
    h = VYR_NO_HANDLE;
}

TEST_F(VyrThreads, TwoReadersShareTheRowsOfOneFrame) {
    // Both readers wait for the only row; the one that wakes second finds none left.
    Open("vyrcam0.size = 64x1\nvyrcam0.row_us = 200000\n");
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    std::vector<unsigned short> rows[2] = {std::vector<unsigned short>(64),
                                           std::vector<unsigned short>(64)};
    int results[2] = {-1, -1};
    std::thread readers[2];
    for (int i = 0; i < 2; ++i)
        readers[i] = std::thread([&, i] { results[i] = VYRReadImageRow(h, rows[i].data(), 64); });
    for (auto& t : readers) t.join();
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], VYR_ERROR_STATE);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
}

TEST_F(VyrThreads, ConnectionsScansAndGpsFromTwoThreads) {
    Close();
    auto cycle = [](const char* name, int code) {
        for (int i = 0; i < 30; ++i) {
            CameraHandle x;
            ASSERT_EQ(VYRConnectDevice(&x, name, code), 0);
            unsigned char buffer[64] = {0x14};
            int length = 1;
            if (code == VYR_DEVICE_GPS) {
                EXPECT_EQ(VYRPipeTransfer(x, 0x02, buffer, &length), 0);
            } else {
                double t;
                EXPECT_EQ(VYRMeasureTemperature(x, 0, &t), 0);
            }
            VYRBeginDeviceScan(VYR_DEVICE_CAMERA);
            int c;
            char n[VYR_DEVICE_NAME_SIZE];
            for (int r = VYRFirstScannedDevice(&c, n, n); r == 0;
                 r = VYRNextScannedDevice(&c, n, n)) {
            }
            VYREndDeviceScan();
            ASSERT_EQ(VYRDisconnectDevice(x), 0);
        }
    };
    std::thread other(cycle, "vyrgps0", VYR_DEVICE_GPS);
    cycle("vyrcam1", VYR_DEVICE_CAMERA);
    other.join();
}

}  // namespace
}  // namespace vyrtest
