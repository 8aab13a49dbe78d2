// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input is refused with a non-zero result and leaves the camera usable.
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/libvyr/VyrTestSupport.h"

namespace vyrtest {
namespace {

// A call's name, used in failure messages, and the call itself made on a given handle.
struct HandleCall {
    const char* name;
    std::function<int(CameraHandle)> call;
};

// The outputs are function-local statics, so the capture-free lambdas can name them and they
// outlive the returned list. Each entry makes one handle-taking call with valid other arguments,
// so only the handle can cause a refusal. DisconnectDevice is last.
std::vector<HandleCall> CallsTakingAHandle() {
    static char text[VYR_DEVICE_NAME_SIZE];
    static int a, b, c, d;
    static unsigned int status;
    static double value;
    static unsigned short row[64];
    static unsigned char bytes[64];
    static int length;
    return {
        {"ReadModelName", [](CameraHandle h) { return VYRReadModelName(h, text); }},
        {"ReadFullModelName", [](CameraHandle h) { return VYRReadFullModelName(h, text); }},
        {"ReadSaturationLevel", [](CameraHandle h) { return VYRReadSaturationLevel(h, &a); }},
        {"ReadFilterSlotCount", [](CameraHandle h) { return VYRReadFilterSlotCount(h, &a); }},
        {"ReadFilterName", [](CameraHandle h) { return VYRReadFilterName(h, 1, text); }},
        {"MoveFilterSlot", [](CameraHandle h) { return VYRMoveFilterSlot(h, 1); }},
        {"ReadFilterSlot", [](CameraHandle h) { return VYRReadFilterSlot(h, &a, &b); }},
        {"ReadFocuserLimits", [](CameraHandle h) { return VYRReadFocuserLimits(h, &a, &b); }},
        {"ReadFocuserPosition", [](CameraHandle h) { return VYRReadFocuserPosition(h, &a, &b); }},
        {"MoveFocuserTo", [](CameraHandle h) { return VYRMoveFocuserTo(h, 100); }},
        {"MoveFocuserBy", [](CameraHandle h) { return VYRMoveFocuserBy(h, 1); }},
        {"MeasureFocuserTemperature",
         [](CameraHandle h) { return VYRMeasureFocuserTemperature(h, &value); }},
        {"ReadSerialText", [](CameraHandle h) { return VYRReadSerialText(h, text); }},
        {"ReadFullArea", [](CameraHandle h) { return VYRReadFullArea(h, &a, &b, &c, &d); }},
        {"ReadImagingArea", [](CameraHandle h) { return VYRReadImagingArea(h, &a, &b, &c, &d); }},
        {"ReadModeName", [](CameraHandle h) { return VYRReadModeName(h, 0, text); }},
        {"ReadModeIndex", [](CameraHandle h) { return VYRReadModeIndex(h, &a); }},
        {"SelectMode", [](CameraHandle h) { return VYRSelectMode(h, 0); }},
        {"CheckVideoSupport", [](CameraHandle h) { return VYRCheckVideoSupport(h); }},
        {"SetTDI", [](CameraHandle h) { return VYRSetTDI(h, 0, 0); }},
        {"SetDarkMode", [](CameraHandle h) { return VYRSetDarkMode(h, 0); }},
        {"DriveShutter", [](CameraHandle h) { return VYRDriveShutter(h, 0); }},
        {"SetFlushCount", [](CameraHandle h) { return VYRSetFlushCount(h, 2); }},
        {"SetBinX", [](CameraHandle h) { return VYRSetBinX(h, 1); }},
        {"SetBinY", [](CameraHandle h) { return VYRSetBinY(h, 1); }},
        {"SetReadoutWindow",
         [](CameraHandle h) { return VYRSetReadoutWindow(h, 48, 20, 112, 68); }},
        {"SetExposureMs", [](CameraHandle h) { return VYRSetExposureMs(h, 10); }},
        {"StartExposure", [](CameraHandle h) { return VYRStartExposure(h); }},
        {"StartVideo", [](CameraHandle h) { return VYRStartVideo(h); }},
        {"ReadCameraState", [](CameraHandle h) { return VYRReadCameraState(h, &status); }},
        {"ReadTimeLeft", [](CameraHandle h) { return VYRReadTimeLeft(h, &a); }},
        {"ReadImageRow", [](CameraHandle h) { return VYRReadImageRow(h, row, 64); }},
        {"ReadVideoFrame", [](CameraHandle h) { return VYRReadVideoFrame(h, row, sizeof row); }},
        {"AbortExposure", [](CameraHandle h) { return VYRAbortExposure(h); }},
        {"FinishExposure", [](CameraHandle h) { return VYRFinishExposure(h); }},
        {"FireTrigger", [](CameraHandle h) { return VYRFireTrigger(h); }},
        {"SetIdleFlushing", [](CameraHandle h) { return VYRSetIdleFlushing(h, 1); }},
        {"SetCoolerTarget", [](CameraHandle h) { return VYRSetCoolerTarget(h, -10.0); }},
        {"MeasureTemperature", [](CameraHandle h) { return VYRMeasureTemperature(h, 0, &value); }},
        {"ReadCoolerDuty", [](CameraHandle h) { return VYRReadCoolerDuty(h, &value); }},
        {"PipeTransfer",
         [](CameraHandle h) {
             // Reset on every run, so each transfer starts from the same one-byte request whatever
             // an earlier call left in the buffer or length.
             length = 1;
             bytes[0] = 0x14;
             return VYRPipeTransfer(h, 0x02, bytes, &length);
         }},
        {"DisconnectDevice", [](CameraHandle h) { return VYRDisconnectDevice(h); }},
    };
}

using VyrArguments = VyrCamera;

// Each call meets five bad handles: VYR_NO_HANDLE, 0, an unused number, a handle just
// disconnected, and INT_MIN. Each must be refused. Disconnecting the closed handle again is among
// them. The fixture's own camera h must still answer afterwards.
TEST_F(VyrArguments, EveryCallRefusesUnknownClosedAndNoHandles) {
    CameraHandle closed = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&closed, "vyrcam1", VYR_DEVICE_CAMERA), 0);
    ASSERT_EQ(VYRDisconnectDevice(closed), 0);
    for (const HandleCall& c : CallsTakingAHandle()) {
        for (CameraHandle bad : {VYR_NO_HANDLE, 0, 987654, closed, INT_MIN}) {
            EXPECT_NE(c.call(bad), 0) << c.name << " with handle " << bad;
        }
    }
    // The open camera was not disturbed by any of it.
    char model[VYR_MODEL_NAME_SIZE];
    EXPECT_EQ(VYRReadModelName(h, model), 0);
}

// Every call except PipeTransfer and DisconnectDevice must give VYR_ERROR_HANDLE on the GPS
// handle. Those two are skipped because they work on a GPS handle. In turn, PipeTransfer on the
// camera is refused with VYR_ERROR_HANDLE.
TEST_F(VyrArguments, CameraCallsRefuseTheGpsHandleAndTheGpsRefusesCameras) {
    CameraHandle gps = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&gps, "vyrgps0", VYR_DEVICE_GPS), 0);
    for (const HandleCall& c : CallsTakingAHandle()) {
        std::string name = c.name;
        if (name == "PipeTransfer" || name == "DisconnectDevice") continue;
        EXPECT_EQ(c.call(gps), VYR_ERROR_HANDLE) << c.name;
    }
    unsigned char bytes[64] = {0x14};
    int length = 1;
    EXPECT_EQ(VYRPipeTransfer(h, 0x02, bytes, &length), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRDisconnectDevice(gps), 0);
}

// Each entry passes null for exactly one output and must get a non-zero result. The scan case ends
// the scan it began, so no scan stays open for later tests.
TEST_F(VyrArguments, NullOutputsAreRefused) {
    int a = 0;
    unsigned char bytes[64] = {0x14};
    std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"ConnectDevice handle",
         [] { return VYRConnectDevice(nullptr, "vyrcam1", VYR_DEVICE_CAMERA); }},
        {"ConnectDevice name",
         [] {
             CameraHandle x;
             return VYRConnectDevice(&x, nullptr, VYR_DEVICE_CAMERA);
         }},
        {"ReadLibraryVersion", [] { return VYRReadLibraryVersion(nullptr); }},
        {"ReadModelName", [&] { return VYRReadModelName(h, nullptr); }},
        {"ReadSerialText", [&] { return VYRReadSerialText(h, nullptr); }},
        {"ReadFullArea", [&] { return VYRReadFullArea(h, &a, &a, nullptr, &a); }},
        {"ReadImagingArea", [&] { return VYRReadImagingArea(h, nullptr, &a, &a, &a); }},
        {"ReadModeName", [&] { return VYRReadModeName(h, 0, nullptr); }},
        {"ReadModeIndex", [&] { return VYRReadModeIndex(h, nullptr); }},
        {"ReadCameraState", [&] { return VYRReadCameraState(h, nullptr); }},
        {"ReadTimeLeft", [&] { return VYRReadTimeLeft(h, nullptr); }},
        {"ReadImageRow", [&] { return VYRReadImageRow(h, nullptr, kImgWidth); }},
        {"ReadVideoFrame", [&] { return VYRReadVideoFrame(h, nullptr, 1 << 20); }},
        {"MeasureTemperature", [&] { return VYRMeasureTemperature(h, 0, nullptr); }},
        {"ReadCoolerDuty", [&] { return VYRReadCoolerDuty(h, nullptr); }},
        {"ReadSaturationLevel", [&] { return VYRReadSaturationLevel(h, nullptr); }},
        {"FirstScannedDevice",
         [] {
             char n[VYR_DEVICE_NAME_SIZE];
             VYRBeginDeviceScan(VYR_DEVICE_CAMERA);
             int r = VYRFirstScannedDevice(nullptr, n, n);
             VYREndDeviceScan();
             return r;
         }},
        {"SetLogOutput", [] { return VYRSetLogOutput(nullptr, VYR_LOG_ALL); }},
        {"ReadScanFailure", [] { return VYRReadScanFailure(nullptr); }},
        {"ReadFullModelName", [&] { return VYRReadFullModelName(h, nullptr); }},
    };
    // Wheel, focuser and GPS handles are opened here for the calls that only their kinds accept.
    // They are disconnected at the end.
    CameraHandle wheel = VYR_NO_HANDLE, focuser = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&wheel, "vyrfil0", VYR_DEVICE_FILTER_WHEEL), 0);
    ASSERT_EQ(VYRConnectDevice(&focuser, "vyrfoc0", VYR_DEVICE_FOCUSER), 0);
    calls.insert(
        calls.end(),
        {{"ReadFilterSlotCount", [&] { return VYRReadFilterSlotCount(wheel, nullptr); }},
         {"ReadFilterName", [&] { return VYRReadFilterName(wheel, 1, nullptr); }},
         {"ReadFilterSlot slot", [&] { return VYRReadFilterSlot(wheel, nullptr, &a); }},
         {"ReadFilterSlot moving", [&] { return VYRReadFilterSlot(wheel, &a, nullptr); }},
         {"ReadFocuserLimits", [&] { return VYRReadFocuserLimits(focuser, &a, nullptr); }},
         {"ReadFocuserPosition", [&] { return VYRReadFocuserPosition(focuser, nullptr, &a); }},
         {"MeasureFocuserTemperature",
          [&] { return VYRMeasureFocuserTemperature(focuser, nullptr); }}});
    CameraHandle gps = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&gps, "vyrgps0", VYR_DEVICE_GPS), 0);
    calls.push_back({"PipeTransfer buffer", [&] {
                         int n = 1;
                         return VYRPipeTransfer(gps, 0x02, nullptr, &n);
                     }});
    calls.push_back(
        {"PipeTransfer length", [&] { return VYRPipeTransfer(gps, 0x02, bytes, nullptr); }});
    for (auto& [name, call] : calls) EXPECT_NE(call(), 0) << name;
    VYRDisconnectDevice(gps);
    VYRDisconnectDevice(wheel);
    VYRDisconnectDevice(focuser);
}

// The cases run in order on the one camera, so an accepted value such as bin x 255 stays set for
// the cases after it. Bins are accepted at 1 and 255 and refused at 0, -1 and 256. Exposure 0 is
// accepted. Mode 2 is accepted but 3 is refused, for selecting and for naming. Shutter 0 and 12
// pass but 3 fails. TDI above 16000000 and a non-zero reserved argument are refused. A NaN or 255
// set-point and temperature channel 2 are refused.
TEST_F(VyrArguments, ValuesOutOfRangeAreRefusedAndLimitsAccepted) {
    struct Case {
        const char* what;
        std::function<int(CameraHandle)> call;
        bool ok;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"bin x 0", [](CameraHandle h) { return VYRSetBinX(h, 0); }, false},
        {"bin x -1", [](CameraHandle h) { return VYRSetBinX(h, -1); }, false},
        {"bin x 256", [](CameraHandle h) { return VYRSetBinX(h, 256); }, false},
        {"bin y 0", [](CameraHandle h) { return VYRSetBinY(h, 0); }, false},
        {"bin y 256", [](CameraHandle h) { return VYRSetBinY(h, 256); }, false},
        {"bin x 255", [](CameraHandle h) { return VYRSetBinX(h, 255); }, true},
        {"bin y 1", [](CameraHandle h) { return VYRSetBinY(h, 1); }, true},
        {"exposure -1", [](CameraHandle h) { return VYRSetExposureMs(h, -1); }, false},
        {"exposure 0", [](CameraHandle h) { return VYRSetExposureMs(h, 0); }, true},
        {"flushes -1", [](CameraHandle h) { return VYRSetFlushCount(h, -1); }, false},
        {"mode -1", [](CameraHandle h) { return VYRSelectMode(h, -1); }, false},
        {"mode 3", [](CameraHandle h) { return VYRSelectMode(h, 3); }, false},
        {"mode 2", [](CameraHandle h) { return VYRSelectMode(h, 2); }, true},
        {"mode name 3",
         [](CameraHandle h) {
             char t[32];
             return VYRReadModeName(h, 3, t);
         },
         false},
        {"shutter 3", [](CameraHandle h) { return VYRDriveShutter(h, 3); }, false},
        {"shutter 12", [](CameraHandle h) { return VYRDriveShutter(h, 12); }, true},
        {"shutter 0", [](CameraHandle h) { return VYRDriveShutter(h, 0); }, true},
        {"dark 2", [](CameraHandle h) { return VYRSetDarkMode(h, 2); }, false},
        {"idle flushing -1", [](CameraHandle h) { return VYRSetIdleFlushing(h, -1); }, false},
        {"tdi -1", [](CameraHandle h) { return VYRSetTDI(h, -1, 0); }, false},
        {"tdi 16000001", [](CameraHandle h) { return VYRSetTDI(h, 16000001, 0); }, false},
        {"tdi reserved 1", [](CameraHandle h) { return VYRSetTDI(h, 0, 1); }, false},
        {"set-point NaN", [nan](CameraHandle h) { return VYRSetCoolerTarget(h, nan); }, false},
        {"set-point 255", [](CameraHandle h) { return VYRSetCoolerTarget(h, 255.0); }, false},
        {"temperature channel 2",
         [](CameraHandle h) {
             double v;
             return VYRMeasureTemperature(h, 2, &v);
         },
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(h) == 0, c.ok) << c.what;
}

// The binning to set first, the window corners to try, and whether they must be accepted.
struct WindowCase {
    const char* what;
    int binX, binY, left, top, right, bottom;
    bool ok;
};

class VyrWindow : public VyrCamera, public ::testing::WithParamInterface<WindowCase> {};

// Binning is set before the window because the window is checked against the current binning.
TEST_P(VyrWindow, IsCheckedAgainstTheFullArea) {
    const WindowCase& c = GetParam();
    ASSERT_EQ(VYRSetBinX(h, c.binX), 0);
    ASSERT_EQ(VYRSetBinY(h, c.binY), 0);
    EXPECT_EQ(VYRSetReadoutWindow(h, c.left, c.top, c.right, c.bottom) == 0, c.ok);
}

// The left and top edges count in unbinned pixels, while the width and height count in binned
// pixels and are multiplied by the bin. So 8 + 30×4 fits, and 0 + 64×2 fits where 0 + 65×2 does
// not. On y with bin 2, 2 + 38×2 does not fit. The last two cases have sizes or products that
// leave int range and must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VyrWindow,
    ::testing::Values(WindowCase{"full area", 1, 1, 0, 0, kFullWidth, kFullHeight, true},
                      WindowCase{"imaging area", 1, 1, 48, 20, 112, 68, true},
                      WindowCase{"binned full area", 2, 2, 0, 0, 64, 38, true},
                      WindowCase{"offset, binned size fits", 4, 4, 8, 12, 8 + 30, 12 + 16, true},
                      WindowCase{"one pixel", 1, 1, 127, 75, 128, 76, true},
                      WindowCase{"zero width", 1, 1, 10, 10, 10, 20, false},
                      WindowCase{"zero height", 1, 1, 10, 10, 20, 10, false},
                      WindowCase{"negative size", 1, 1, 20, 20, 10, 30, false},
                      WindowCase{"left below 0", 1, 1, -1, 0, 10, 10, false},
                      WindowCase{"top below 0", 1, 1, 0, -1, 10, 10, false},
                      WindowCase{"right beyond", 1, 1, 0, 0, kFullWidth + 1, 10, false},
                      WindowCase{"bottom beyond", 1, 1, 0, 0, 10, kFullHeight + 1, false},
                      WindowCase{"binned cover beyond", 2, 1, 0, 0, 65, 10, false},
                      WindowCase{"binned offset beyond", 1, 2, 0, 2, 10, 2 + 38, false},
                      WindowCase{"huge values", 255, 255, INT_MAX - 1, 0, INT_MAX, 1, false},
                      WindowCase{"overflowing size", 255, 255, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
                                 false}),
    [](const auto& info) {
        // Test parameter names may hold only letters, digits and underscores, so spaces and commas
        // become underscores.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A full-area window is accepted at bin 1. After bin X grows to 2 it no longer fits, so the start
// is refused and the camera stays idle.
TEST_F(VyrArguments, WindowIsCheckedAgainAtStartWhenBinningGrewAfterwards) {
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, kFullWidth, kFullHeight), 0);
    ASSERT_EQ(VYRSetBinX(h, 2), 0);
    EXPECT_NE(VYRStartExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
}

// Row reads shorter, longer or empty than the window width are refused. They leave the 0xBEEF
// marker in place and use up no row. ReadRows then reads every row, and one more read fails.
TEST_F(VyrArguments, RowAndFrameLengthsMustMatchTheWindow) {
    ASSERT_EQ(VYRSetExposureMs(h, 0), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    ASSERT_TRUE(WaitReady());
    std::vector<unsigned short> row(kImgWidth + 1, 0xBEEF);
    EXPECT_NE(VYRReadImageRow(h, row.data(), kImgWidth - 1), 0);
    EXPECT_NE(VYRReadImageRow(h, row.data(), kImgWidth + 1), 0);
    EXPECT_NE(VYRReadImageRow(h, row.data(), 0), 0);
    EXPECT_EQ(row[0], 0xBEEF) << "a refused read wrote into the buffer";
    ReadRows(kImgWidth, kImgHeight);  // no row was used up by the refused reads
    EXPECT_NE(VYRReadImageRow(h, row.data(), kImgWidth), 0) << "read past the last row";

    // Video frame lengths count bytes, two per pixel. One byte short, or a negative length, is
    // refused, and the exact length is accepted.
    ASSERT_EQ(VYRStartVideo(h), 0);
    std::vector<unsigned short> frame(size_t(kImgWidth) * kImgHeight);
    EXPECT_NE(VYRReadVideoFrame(h, frame.data(), int(frame.size() * 2) - 1), 0);
    EXPECT_NE(VYRReadVideoFrame(h, frame.data(), -5), 0);
    EXPECT_EQ(VYRReadVideoFrame(h, frame.data(), int(frame.size() * 2)), 0);
}

}  // namespace
}  // namespace vyrtest
