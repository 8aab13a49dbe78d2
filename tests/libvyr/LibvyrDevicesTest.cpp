// SPDX-License-Identifier: GPL-3.0-or-later
// Device scan, connection, capabilities, configuration, cooler, GPS receiver and log.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/TempDir.h"
#include "tests/libvyr/VyrTestSupport.h"

namespace vyrtest {
namespace {

// One scanned device as the scan calls return it: its code, and copies of the name and description
// buffers.
struct Entry {
    int code;
    std::string name, description;
};

// Runs a whole scan for one device code and returns the entries in the order the library lists
// them. A failed begin or end is marked as an expectation rather than an assertion, so the caller
// can still check the list it got.
std::vector<Entry> Scan(int deviceCode) {
    std::vector<Entry> list;
    EXPECT_EQ(VYRBeginDeviceScan(deviceCode), 0);
    int code = 0;
    char name[VYR_DEVICE_NAME_SIZE], description[VYR_DEVICE_DESCRIPTION_SIZE];
    // First, then Next, return 0 while they have written an entry, and the first nonzero result
    // ends the list, so an empty scan gives an empty vector.
    for (int r = VYRFirstScannedDevice(&code, name, description); r == 0;
         r = VYRNextScannedDevice(&code, name, description))
        list.push_back({code, name, description});
    // Once the list has ended, one more Next must still fail, which catches a list that wraps
    // round or starts again.
    EXPECT_NE(VYRNextScannedDevice(&code, name, description), 0) << "list runs on past its end";
    EXPECT_EQ(VYREndDeviceScan(), 0);
    return list;
}

// TearDown restores kSmallConfig because tests here reconfigure the simulator, and that
// configuration outlives the test that set it.
class VyrDevices : public ::testing::Test {
  protected:
    void TearDown() override { VYRSimConfigure(kSmallConfig); }
};

TEST_F(VyrDevices, ScanListsTheCamerasInOrderWithTheirOwnCodesAndDescriptions) {
    // A null text selects the defaults, which list two cameras and one GPS receiver.
    ASSERT_EQ(VYRSimConfigure(nullptr), 0);
    auto cameras = Scan(VYR_DEVICE_CAMERA);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, "vyrcam0");
    EXPECT_EQ(cameras[1].name, "vyrcam1");
    EXPECT_NE(cameras[0].code, cameras[1].code);
    EXPECT_NE(cameras[0].description.find("KX-4096"), std::string::npos);
    EXPECT_NE(cameras[1].description.find("LB-512"), std::string::npos);

    auto gps = Scan(VYR_DEVICE_GPS);
    ASSERT_EQ(gps.size(), 1u);
    EXPECT_EQ(gps[0].name, "vyrgps0");
    // The GPS entry carries VYR_DEVICE_GPS itself as its code, while the two cameras have codes
    // that differ from each other.
    EXPECT_EQ(gps[0].code, VYR_DEVICE_GPS);

    // Cameras are listed in the order of the cameras line, not sorted by name. The model line
    // makes cam2 an LB-512, and gps = absent leaves the GPS scan empty.
    ASSERT_EQ(VYRSimConfigure("cameras = cam2, cam1\ncam2.model = LB-512\ngps = absent\n"), 0);
    cameras = Scan(VYR_DEVICE_CAMERA);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, "cam2");
    EXPECT_EQ(cameras[1].name, "cam1");
    EXPECT_TRUE(Scan(VYR_DEVICE_GPS).empty());

    int code;
    char text[VYR_DEVICE_NAME_SIZE];
    // Each Scan call ends its own scan, so First with no scan open must fail.
    EXPECT_NE(VYRFirstScannedDevice(&code, text, text), 0) << "no scan is open";
}

// A refused begin must also close the scan that was already open. Each pass opens a scan, has a
// second begin refused, and then finds both First and Next reporting VYR_ERROR_STATE; End still
// returns 0 after that.
TEST_F(VyrDevices, RefusedScanLeavesNoScanOpen) {
    int code;
    char text[VYR_DEVICE_NAME_SIZE];
    for (int bad : {-1, 0, 0x0102}) {
        ASSERT_EQ(VYRBeginDeviceScan(VYR_DEVICE_CAMERA), 0);  // an earlier scan still open
        EXPECT_EQ(VYRBeginDeviceScan(bad), VYR_ERROR_ARGUMENT) << bad;
        EXPECT_EQ(VYRFirstScannedDevice(&code, text, text), VYR_ERROR_STATE) << bad;
        EXPECT_EQ(VYRNextScannedDevice(&code, text, text), VYR_ERROR_STATE) << bad;
        EXPECT_EQ(VYREndDeviceScan(), 0);
    }
}

// Each case must fail to connect, and it must overwrite the preset handle 42 with VYR_NO_HANDLE,
// so a caller is never left holding a stale value.
TEST_F(VyrDevices, ConnectionsThatMustFail) {
    struct Case {
        const char* what;
        const char* config;
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"name not listed", "", "vyrcam9", VYR_DEVICE_CAMERA},
        {"parallel port entry", "", "0x378", 0x0101},
        {"empty name", "", "", VYR_DEVICE_CAMERA},
        {"camera code of another model", "", "vyrcam0", 0x0121},
        {"GPS name with a camera code", "", "vyrgps0", VYR_DEVICE_CAMERA},
        {"camera name with the GPS code", "", "vyrcam0", VYR_DEVICE_GPS},
        {"refused by fault", "fault.connect = vyrcam1, vyrcam0", "vyrcam0", VYR_DEVICE_CAMERA},
        {"GPS absent", "gps = absent", "vyrgps0", VYR_DEVICE_GPS},
        {"removed from the list", "cameras = vyrcam1", "vyrcam0", VYR_DEVICE_CAMERA},
    };
    for (const Case& c : cases) {
        std::string config = c.config;
        // rfind with position 0 tests for a prefix. A case that starts with "cameras" replaces the
        // camera list outright, and every other case is appended to kSmallConfig: "gps = absent"
        // becomes kSmallConfig + "gps = absent", and an empty case leaves kSmallConfig unchanged.
        if (config.rfind("cameras", 0) != 0) config = kSmallConfig + config;
        ASSERT_EQ(VYRSimConfigure(config.c_str()), 0) << c.what;
        CameraHandle h = 42;
        EXPECT_NE(VYRConnectDevice(&h, c.name, c.code), 0) << c.what;
        EXPECT_EQ(h, VYR_NO_HANDLE) << c.what;
    }
}

// vyrcam1 is held by one connection at a time. It connects with code 0x0121, the code the
// environment test expects a scan to give an LB-512, and also with 0x0102.
TEST_F(VyrDevices, OneConnectionPerDeviceAndHandlesAreNeverReused) {
    CameraHandle a, b;
    ASSERT_EQ(VYRConnectDevice(&a, "vyrcam1", 0x0121), 0);
    EXPECT_NE(VYRConnectDevice(&b, "vyrcam1", VYR_DEVICE_CAMERA), 0);
    ASSERT_EQ(VYRDisconnectDevice(a), 0);
    // A second disconnect of the same handle must fail.
    EXPECT_NE(VYRDisconnectDevice(a), 0);
    ASSERT_EQ(VYRConnectDevice(&b, "vyrcam1", 0x0102), 0) << "a typed name connects too";
    EXPECT_NE(a, b);
    char model[VYR_MODEL_NAME_SIZE];
    // The old handle must not reach the new connection, so handle numbers are not handed out
    // again.
    EXPECT_NE(VYRReadModelName(a, model), 0);
    EXPECT_EQ(VYRReadModelName(b, model), 0);
    VYRDisconnectDevice(b);
}

// The expected capabilities of one model: which optional calls succeed, whether a base temperature
// is reported, and how many readout modes have names.
struct Capabilities {
    const char* device;
    const char* model;
    bool video, tdi, finish, trigger, base;
    int modes;
};

// VyrCamera supplies Open and the handle h, and the parameter chooses the device that Open
// connects.
class VyrCapabilities : public VyrCamera, public ::testing::WithParamInterface<Capabilities> {};

TEST_P(VyrCapabilities, MatchTheModel) {
    const Capabilities& c = GetParam();
    Open(kSmallConfig, c.device);
    char text[VYR_MODE_NAME_SIZE];
    ASSERT_EQ(VYRReadModelName(h, text), 0);
    EXPECT_STREQ(text, c.model);
    ASSERT_EQ(VYRReadSerialText(h, text), 0);
    EXPECT_GT(std::strlen(text), 0u);
    // Each optional feature is judged only by whether its call returns 0, so a model without the
    // feature must return nonzero.
    EXPECT_EQ(VYRCheckVideoSupport(h) == 0, c.video);
    EXPECT_EQ(VYRSetTDI(h, 0, 0) == 0, c.tdi);
    EXPECT_EQ(VYRFinishExposure(h) == 0, c.finish);
    EXPECT_EQ(VYRFireTrigger(h) == 0, c.trigger);
    // Driving the shutter into a trigger mode succeeds on exactly the models where firing a
    // trigger does.
    EXPECT_EQ(VYRDriveShutter(h, VYR_TRIGGER_LOW) == 0, c.trigger);
    EXPECT_EQ(VYRStartVideo(h) == 0, c.video);
    // Ends any exposure or video started above, so the reads that follow see a quiet camera.
    VYRAbortExposure(h);
    double base = 0;
    ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_BASE, &base), 0);
    // The test tells the models apart by the base reading: above -100 means a real base
    // temperature, while a value at or below -100 means none is reported.
    EXPECT_EQ(base > -100.0, c.base) << base;
    int index = -1;
    ASSERT_EQ(VYRReadModeIndex(h, &index), 0);
    EXPECT_EQ(index, 0);
    int modes = 0;
    while (VYRReadModeName(h, modes, text) == 0 && text[0]) ++modes;
    EXPECT_EQ(modes, c.modes);

    // The imaging area must lie strictly inside the full area on all four sides, which leaves
    // overscan on each side.
    int l, t, r, b, il, it, ir, ib;
    ASSERT_EQ(VYRReadFullArea(h, &l, &t, &r, &b), 0);
    ASSERT_EQ(VYRReadImagingArea(h, &il, &it, &ir, &ib), 0);
    EXPECT_GT(il, l);
    EXPECT_GT(it, t);
    EXPECT_LT(ir, r);
    EXPECT_LT(ib, b);
}

INSTANTIATE_TEST_SUITE_P(
    Models, VyrCapabilities,
    ::testing::Values(Capabilities{"vyrcam0", "KX-4096", true, true, true, true, true, 3},
                      Capabilities{"vyrcam1", "LB-512", false, false, false, false, false, 1}),
    [](const auto& info) { return std::string(info.param.device); });

TEST_F(VyrDevices, DefaultModelHasTheFullSizeSensorWithOverscan) {
    // Uses the defaults rather than kSmallConfig: vyrcam0 then images 4096 x 4096 pixels, with
    // overscan on the left and at the top.
    ASSERT_EQ(VYRSimConfigure(nullptr), 0);
    CameraHandle h;
    ASSERT_EQ(VYRConnectDevice(&h, "vyrcam0", VYR_DEVICE_CAMERA), 0);
    int l, t, r, b;
    ASSERT_EQ(VYRReadImagingArea(h, &l, &t, &r, &b), 0);
    EXPECT_EQ(r - l, 4096);
    EXPECT_EQ(b - t, 4096);
    EXPECT_GT(l, 0);
    EXPECT_GT(t, 0);
    VYRDisconnectDevice(h);
}

TEST_F(VyrDevices, ConfigurationTextThatCannotBeParsedChangesNothing) {
    // After each refused text, a scan must still find only "keep", which shows that the earlier
    // configuration was left in place.
    ASSERT_EQ(VYRSimConfigure("cameras = keep\n"), 0);
    // Each text breaks one rule: a line with no equals sign, an unknown key or fault, an unknown
    // model, a bad size, a value of the wrong kind or out of range, a key for a camera not in the
    // list, or the same camera listed twice.
    const char* bad[] = {
        "no equals sign",
        "unknown = 1",
        "vyrcam0.model = KX-9999",
        "vyrcam0.size = 0x10",
        "vyrcam0.size = 64",
        "vyrcam0.size = 20000x20",
        "vyrcam0.colour = red",
        "other.size = 10x10",  // not in the cameras list
        "seed = -3",
        "ambient = warm",
        "gps = maybe",
        "fault.read_row = x",
        "fault.temperature = 2",
        "fault.status = sometimes",
        "fault.unknown = 1",
        "cameras = a, a",
    };
    for (const char* text : bad) {
        EXPECT_NE(VYRSimConfigure(text), 0) << text;
        auto list = Scan(VYR_DEVICE_CAMERA);
        ASSERT_EQ(list.size(), 1u) << text;
        EXPECT_EQ(list[0].name, "keep") << text;
    }
    // Comment-only lines, blank lines, spaces around a value, a trailing comment and a CRLF line
    // ending must all parse.
    EXPECT_EQ(VYRSimConfigure("# comment only\n\n  seed = 7  # trailing comment\r\n"), 0);
}

TEST_F(VyrDevices, ConfigurationFileNamedByTheEnvironmentIsReadFirst) {
    // The variable is read once per process: check it in a fresh child process.
    TempDir dir;
    // The file lists a single LB-512, so the child can tell that the file, and not the defaults,
    // was read.
    std::ofstream(dir.File("sim.cfg")) << "cameras = envcam\nenvcam.model = LB-512\n";
    // The threadsafe style re-executes the test binary for the child instead of forking it, so the
    // child starts with the variable still unread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before EXPECT_EXIT so the re-executed child inherits it.
    setenv("VYR_SIM_CONFIG", dir.File("sim.cfg").c_str(), 1);
    // The child exits with 0 only if the scan found envcam alone, with the LB-512 code 0x0121.
    EXPECT_EXIT(
        {
            auto list = Scan(VYR_DEVICE_CAMERA);
            std::filesystem::remove_all(dir.Path());  // exit skips the destructor
            std::exit(list.size() == 1 && list[0].name == "envcam" && list[0].code == 0x0121 ? 0
                                                                                             : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Unset so that no later child process picks up this file.
    unsetenv("VYR_SIM_CONFIG");
}

// One file the simulator must not use, together with the text the log must give for it.
struct RefusedFile {
    const char* what;
    std::string path;
    std::string note;  // what the log says after the file's name
};

TEST_F(VyrDevices, AConfigurationFileThatCannotServeIsRefusedUnreadAndTheLogSaysWhy) {
    TempDir dir;
    const std::string large = dir.File("large.cfg"), fifo = dir.File("fifo.cfg"),
                      broken = dir.File("broken.cfg");
    std::ofstream(large) << "cameras = envcam\n";
    // 2 << 20 is 2 MiB. Growing the file past the 1 MiB limit leaves its first line parseable, so
    // only the size can be the reason for the refusal.
    std::filesystem::resize_file(large, 2 << 20);
    // Opening or reading a FIFO that has no writer would block, so the file type has to be checked
    // before anything is read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(broken) << "cameras = envcam\nno equals sign here\n";
    const RefusedFile cases[] = {
        {"larger than 1 MiB", large, " refused: larger than 1 MiB"},
        {"a FIFO, which would block", fifo, " refused: not a regular file"},
        {"a device", "/dev/zero", " refused: not a regular file"},
        {"missing", dir.File("missing.cfg"), " refused: cannot open: No such file or directory"},
        {"not parsed", broken, " ignored: line 2: expected key = value"},
    };
    // Each case again runs in a re-executed child, because the variable is read only once per
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in the parent before each child starts, so that each child reads its own case's path
        // on its first scan.
        setenv("VYR_SIM_CONFIG", c.path.c_str(), 1);
        const std::string log = dir.File("vyr.log");
        // Read once per process: in a fresh child, which opens its log only after the scan.
        EXPECT_EXIT(
            {
                const auto list = Scan(VYR_DEVICE_CAMERA);
                VYRSetLogOutput(log.c_str(), VYR_LOG_ALL);
                VYRSetLogOutput(nullptr, 0);
                std::ifstream in(log);
                std::stringstream text;
                text << in.rdbuf();
                const bool defaults = list.size() == 2 && list[0].name == "vyrcam0";
                const bool noted = text.str().find("] VYR_SIM_CONFIG " + c.path + c.note + "\n") !=
                                   std::string::npos;
                if (!defaults || !noted) std::fprintf(stderr, "%s", text.str().c_str());
                std::_Exit(defaults && noted ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // Unset so that no later child process picks up the last case's path.
    unsetenv("VYR_SIM_CONFIG");
}

// Cooler with a fast slew, so that it settles within the test.
class VyrCooler : public VyrCamera {
  protected:
    double Read(int channel) {
        // The value starts at -999, so a failed measurement returns an implausible reading as well
        // as failing the expectation.
        double v = -999;
        EXPECT_EQ(VYRMeasureTemperature(h, channel, &v), 0);
        return v;
    }
    double Duty() {
        // The duty starts at -1, outside the 0 to 100 range, so a failed read is plain in any
        // comparison.
        double v = -1;
        EXPECT_EQ(VYRReadCoolerDuty(h, &v), 0);
        return v;
    }
};

TEST_F(VyrCooler, SettlesAtTheSetPointWithinTheCoolingLimit) {
    // cooler.rate = 1000 lets the sensor reach its target within each 300 ms sleep, and ambient =
    // 20 sets the starting temperature.
    Open(std::string(kSmallConfig) + "ambient = 20\ncooler.rate = 1000\n");
    EXPECT_DOUBLE_EQ(Read(0), 20.0) << "cooler off: sensor at ambient";
    EXPECT_DOUBLE_EQ(Duty(), 0.0);
    EXPECT_DOUBLE_EQ(Read(1), 20.0);

    ASSERT_EQ(VYRSetCoolerTarget(h, -10.0), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(Read(0), -10.0, 0.05);
    EXPECT_NEAR(Duty(), 60.0, 0.5);  // 30 of the 50 degrees the KX can pull
    // 20 + 8.0 * 0.6 = 24.8: the expected base warming is 8 degrees times the 0.6 duty fraction.
    EXPECT_NEAR(Read(1), 20.0 + 8.0 * 0.6, 0.1) << "the base warms with the duty";

    ASSERT_EQ(VYRSetCoolerTarget(h, -55.0), 0);
    std::this_thread::sleep_for(300ms);
    // -55 is 75 degrees below ambient, so the sensor stops at 20 - 50 = -30 with the duty at full.
    EXPECT_NEAR(Read(0), -30.0, 0.05) << "no further than 50 degrees below ambient";
    EXPECT_DOUBLE_EQ(Duty(), 100.0);

    // The cooler keeps its state across a reconnection.
    Close();
    // The new connection still reads -30, so the cooler state belongs to the device and not to the
    // handle.
    ASSERT_EQ(VYRConnectDevice(&h, "vyrcam0", VYR_DEVICE_CAMERA), 0);
    EXPECT_NEAR(Read(0), -30.0, 0.05);
}

TEST_F(VyrCooler, ApproachesAtARealisticRate) {
    // Without cooler.rate the default slew moves the sensor less than one degree in 200 ms,
    // although the duty is already at full.
    Open(std::string(kSmallConfig) + "ambient = 20\n");
    ASSERT_EQ(VYRSetCoolerTarget(h, -20.0), 0);
    std::this_thread::sleep_for(200ms);
    double t = Read(0);
    EXPECT_LT(t, 20.0);
    EXPECT_GT(t, 19.0) << "a cooled CCD needs minutes, not milliseconds";
    EXPECT_DOUBLE_EQ(Duty(), 100.0);
}

TEST_F(VyrCooler, BasicModelReportsNoBaseTemperatureButSucceeds) {
    // vyrcam1 is the LB-512. Reading its base channel still succeeds, but it returns
    // VYR_NO_BASE_TEMPERATURE.
    Open(kSmallConfig, "vyrcam1");
    EXPECT_DOUBLE_EQ(Read(1), VYR_NO_BASE_TEMPERATURE);
}

TEST_F(VyrCooler, InjectedFaults) {
    // Each of the three fault keys makes its own call fail on the handle that is already open.
    Open(std::string(kSmallConfig) + "fault.temperature = 1\nfault.setpoint = 1\nfault.duty = 1\n");
    double v;
    EXPECT_NE(VYRMeasureTemperature(h, 0, &v), 0);
    EXPECT_NE(VYRMeasureTemperature(h, 1, &v), 0);
    EXPECT_NE(VYRSetCoolerTarget(h, -10), 0);
    EXPECT_NE(VYRReadCoolerDuty(h, &v), 0);
    // Faults apply at once to open handles.
    ASSERT_EQ(VYRSimConfigure(kSmallConfig), 0);
    // Reconfiguring without the faults brings the calls back on the same handle, with no
    // reconnection.
    EXPECT_EQ(VYRMeasureTemperature(h, 0, &v), 0);
    EXPECT_EQ(VYRSetCoolerTarget(h, -10), 0);
}

// The reply decoded as the grab worker does.
struct GpsTime {
    int year, month, day, hour, minute, second, fraction;
    // timegm reads the fields as UTC, whatever the local zone. tm_year counts from 1900 and tm_mon
    // from 0.
    std::time_t Seconds() const {
        std::tm tm{};
        tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
        tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
        return timegm(&tm);
    }
    // fraction counts units of 1/4000 s, so 1000 adds 0.25 s.
    double Exact() const { return Seconds() + fraction / 4000.0; }
};

// Byte layout: 0 to 2 are the hour, minute and second, 3 the month, 4 the day, 5 the years after
// 2000, and 6 and 7 a little-endian fraction. Bytes 6 = 0x10 and 7 = 0x01 give 16 | 256 = 272.
GpsTime Decode(const unsigned char* p) {
    return {p[5] + 2000, p[3], p[4], p[0], p[1], p[2], p[6] | (p[7] << 8)};
}

class VyrGps : public VyrCamera {
  protected:
    // Sends the one request byte 0x14 on endpoint 0x02, then reads up to size bytes from 0x82, and
    // a successful reply must be 18 bytes long. The memset always clears 64 bytes, so reply must
    // hold 64 whatever size is.
    int Request(CameraHandle gps, unsigned char* reply, int size = 64) {
        std::memset(reply, 0, 64);
        reply[0] = 0x14;
        int length = 1;
        // A failed send returns its code at once, and no reply is read.
        if (int r = VYRPipeTransfer(gps, 0x02, reply, &length)) return r;
        length = size;
        int r = VYRPipeTransfer(gps, 0x82, reply, &length);
        if (r == 0) {
            EXPECT_EQ(length, 18);
        }
        return r;
    }
};

TEST_F(VyrGps, ReplyHoldsTheShutterTimesOfTheLastExposure) {
    CameraHandle gps;
    ASSERT_EQ(VYRConnectDevice(&gps, "vyrgps0", VYR_DEVICE_GPS), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 250), 0);
    std::time_t before = std::time(nullptr);
    Expose();
    std::time_t after = std::time(nullptr);
    unsigned char reply[64];
    ASSERT_EQ(Request(gps, reply), 0);
    EXPECT_EQ(reply[0], 1) << "locked";
    // The lock byte comes first, the open time starts at byte 1 and the close time at byte 10; 10
    // + 8 decoded bytes = 18, the reply length.
    GpsTime open = Decode(reply + 1), close = Decode(reply + 10);
    // Whole wall-clock seconds bracket the exposure: open no earlier than before, and close no
    // later than after.
    EXPECT_GE(open.Seconds(), before);
    EXPECT_LE(close.Seconds(), after);
    // The shutter times, to their fractions, must span the 250 ms exposure within 2 ms.
    EXPECT_NEAR(close.Exact() - open.Exact(), 0.250, 0.002);
    EXPECT_LT(open.fraction, 4000);
    VYRDisconnectDevice(gps);
}

TEST_F(VyrGps, ProtocolErrorsAndConfiguredStates) {
    CameraHandle gps;
    ASSERT_EQ(VYRConnectDevice(&gps, "vyrgps0", VYR_DEVICE_GPS), 0);
    unsigned char buffer[64] = {0};
    int length = 18;
    // The pipe refuses a read from 0x82 when no request is pending, a request byte other than
    // 0x14, an empty send, a reply buffer shorter than 18 bytes, and endpoint 0x03.
    EXPECT_NE(VYRPipeTransfer(gps, 0x82, buffer, &length), 0) << "reply without a request";
    buffer[0] = 0x15;
    length = 1;
    EXPECT_NE(VYRPipeTransfer(gps, 0x02, buffer, &length), 0) << "unknown request";
    length = 0;
    buffer[0] = 0x14;
    EXPECT_NE(VYRPipeTransfer(gps, 0x02, buffer, &length), 0) << "nothing sent";
    EXPECT_NE(Request(gps, buffer, 17), 0) << "short reply buffer";
    length = 1;
    EXPECT_NE(VYRPipeTransfer(gps, 0x03, buffer, &length), 0) << "no such endpoint";

    // A new configuration reaches the receiver that is already connected: unlocked clears byte 0,
    // and fault.gps makes the exchange fail.
    ASSERT_EQ(VYRSimConfigure((std::string(kSmallConfig) + "gps = unlocked").c_str()), 0);
    ASSERT_EQ(Request(gps, buffer), 0);
    EXPECT_EQ(buffer[0], 0) << "unlocked";

    ASSERT_EQ(VYRSimConfigure((std::string(kSmallConfig) + "fault.gps = 1").c_str()), 0);
    EXPECT_NE(Request(gps, buffer), 0);
    VYRDisconnectDevice(gps);
}

// Returns the file's lines with their newlines removed. A file that cannot be opened gives an
// empty list.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log holds the call that switched it on, the call that switched it off, and one line for each
// call in between. A failed call is logged too, with its code and its reason, which makes 5 lines
// here.
TEST_F(VyrCamera, LogWritesOneLinePerCallUntilSwitchedOff) {
    TempDir dir;
    const std::string path = dir.File("vyr.log");
    ASSERT_EQ(VYRSetLogOutput(path.c_str(), VYR_LOG_ALL), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 1234), 0);
    EXPECT_NE(VYRSetBinX(h, 0), 0);
    double t;
    ASSERT_EQ(VYRMeasureTemperature(h, 0, &t), 0);
    ASSERT_EQ(VYRSetLogOutput(nullptr, 0), 0);
    // Made after logging was switched off, so it must not add a sixth line.
    VYRSetExposureMs(h, 99);

    auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("VYRSetLogOutput"), std::string::npos);
    EXPECT_NE(lines[1].find("VYRSetExposureMs(" + std::to_string(h) + ", 1234) = 0"),
              std::string::npos);
    EXPECT_NE(lines[2].find("VYRSetBinX(" + std::to_string(h) + ", 0) = 2 (binning out of 1..255)"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("VYRMeasureTemperature"), std::string::npos);
    EXPECT_NE(lines[4].find("VYRSetLogOutput(NULL, 0)"), std::string::npos);

    // Logging to a path inside a missing directory fails, and so does level 8.
    EXPECT_NE(VYRSetLogOutput(dir.File("missing/dir/vyr.log").c_str(), VYR_LOG_ALL), 0);
    EXPECT_NE(VYRSetLogOutput(path.c_str(), 8), 0);
}

}  // namespace
}  // namespace vyrtest
