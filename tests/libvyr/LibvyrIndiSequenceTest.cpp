// SPDX-License-Identifier: GPL-3.0-or-later
// A 3-frame sequence from the INDI CCD simulator through the public API, the way the grab worker
// takes it, written by the FITS writer and judged by fitsverify and by its header.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "IndiServer.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"

namespace {

using namespace std::chrono_literals;

// Reads one header key as a double and reports a failed open or read through EXPECT, naming the
// key; the value then stays at -999. CFITSIO calls do nothing when they get a nonzero status, so
// an open that fails also skips the read, and the status checked is the first error. The close
// gets its own status so that it cannot change the one reported.
double HeaderValue(const std::string& path, const char* key) {
    fitsfile* f = nullptr;
    int status = 0;
    double value = -999;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    fits_read_key(f, TDOUBLE, key, &value, nullptr, &status);
    int ignored = 0;
    if (f) fits_close_file(f, &ignored);
    EXPECT_EQ(status, 0) << key;
    return value;
}

TEST(IndiSequence, ThreeFramesBecomeValidFitsFilesWithTheCamerasValues) {
    if (!vyrtest::IndiInstalled())
        GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
    vyrtest::IndiServer server;
    server.Start();
    ASSERT_EQ(VYRSimConfigure(
                  ("sim.cameras = off\nindi.server = " + server.Address() + "\nindi.timeout = 3\n")
                      .c_str()),
              0);
    CameraHandle h = VYR_NO_HANDLE;
    // The server may not have loaded the simulator yet, so the connection is retried every 200 ms
    // for up to 15 s.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (VYRConnectDevice(&h, vyrtest::kIndiCamera, VYR_DEVICE_CAMERA) != 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    // The loop ends on a connection or at the deadline; this check tells which.
    ASSERT_NE(h, VYR_NO_HANDLE);
    // Faster than real time: the frames' timing is not what is tested here.
    ASSERT_TRUE(server.SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1"));
    ASSERT_TRUE(server.SetProperty("POLLING_PERIOD.PERIOD_MS=100"));

    constexpr int kWidth = 100, kHeight = 80, kBin = 2, kExposureMs = 300;
    ASSERT_EQ(VYRSetDarkMode(h, 0), 0);
    ASSERT_EQ(VYRDriveShutter(h, VYR_SHUTTER_CLOSE), 0);
    ASSERT_EQ(VYRSetBinX(h, kBin), 0);
    ASSERT_EQ(VYRSetBinY(h, kBin), 0);
    // Right and bottom are given as origin plus size: 20,10 to 120,90. Each row read below
    // therefore holds kWidth samples, and there are kHeight rows.
    ASSERT_EQ(VYRSetReadoutWindow(h, 20, 10, 20 + kWidth, 10 + kHeight), 0);
    ASSERT_EQ(VYRSetExposureMs(h, kExposureMs), 0);
    TempDir dir;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // Only the first frame of the sequence asks for a flush; the other two ask for none.
        ASSERT_EQ(VYRSetFlushCount(h, n == 1 ? 1 : 0), 0);
        ASSERT_EQ(VYRStartExposure(h), 0);
        CImagePlane plane;
        // The temperatures are measured while the frame exposes and go straight into the plane
        // that is written. The CCD-TEMP check below compares the header with this value.
        ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &plane.CcdTemperature), 0);
        ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_BASE, &plane.HeatsinkTemperature), 0);
        unsigned status = 0;
        const auto readyBy = std::chrono::steady_clock::now() + 10s;
        // Polls until DATA_READY is set, or for up to 10 s, sleeping for the reported time left
        // clamped to 10–200 ms. For example, 300 ms left sleeps 200 ms, 50 ms left sleeps 50 ms,
        // and 0 left sleeps 10 ms.
        while (!(status & VYR_STATE_DATA_READY) && std::chrono::steady_clock::now() < readyBy) {
            int left = 0;
            ASSERT_EQ(VYRReadCameraState(h, &status), 0);
            ASSERT_EQ(VYRReadTimeLeft(h, &left), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(left, 10, 200)));
        }
        ASSERT_TRUE(status & VYR_STATE_DATA_READY);
        plane.Width = kWidth;
        plane.Height = kHeight;
        // Width and Height are set first, because the row reads index Pixels as r * kWidth.
        ASSERT_TRUE(plane.AllocatePixels());
        for (int r = 0; r < kHeight; ++r)
            ASSERT_EQ(VYRReadImageRow(h, &plane.Pixels[size_t(r) * kWidth], kWidth), 0);
        plane.BinX = plane.BinY = kBin;
        plane.OriginX = 20;
        plane.OriginY = 10;
        // 300 ms becomes 0.3 s, the EXPTIME expected below.
        plane.ExposureTime = kExposureMs / 1000.0;
        plane.CameraModel = vyrtest::kIndiCamera;
        plane.ImageType = "Light Frame";
        const std::string path = dir.File("seq" + std::to_string(n) + ".fits");
        ASSERT_EQ(WriteFitsFile(path, plane), 0);

        // The path is single-quoted for the shell, and its output is discarded. A zero exit status
        // from std::system counts as passing verification.
        const std::string verify = std::string(FITSVERIFY_EXECUTABLE) + " -q -e '" + path + "'";
        EXPECT_EQ(std::system((verify + " >/dev/null 2>&1").c_str()), 0) << verify;
        EXPECT_DOUBLE_EQ(HeaderValue(path, "EXPTIME"), 0.3);
        EXPECT_EQ(HeaderValue(path, "XBINNING"), kBin);
        EXPECT_EQ(HeaderValue(path, "YBINNING"), kBin);
        // The header must match the temperature measured for this frame, within 0.01.
        EXPECT_NEAR(HeaderValue(path, "CCD-TEMP"), plane.CcdTemperature, 0.01);
    }
    // Disconnects before stopping the server, and resets the simulator configuration last.
    VYRDisconnectDevice(h);
    server.Stop();
    VYRSimConfigure(nullptr);
}

}  // namespace
