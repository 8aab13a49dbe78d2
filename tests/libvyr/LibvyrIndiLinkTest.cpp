// SPDX-License-Identifier: GPL-3.0-or-later
// The INDI backend over slow links and with more devices than a camera: a real indiserver with
// the CCD, filter wheel and focuser simulators, reached directly or through our loopback relay.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "IndiRelay.h"
#include "IndiServer.h"
#include "VyrTestSupport.h"
#include "common/TempDir.h"

namespace {

using namespace std::chrono_literals;
using vyrtest::IndiRelay;
using vyrtest::IndiServer;
using vyrtest::kIndiCamera;
using Clock = std::chrono::steady_clock;
using vyrtest::Eventually;

// Device names the simulators announce; the scans and connections below look for them by these
// exact strings.
constexpr const char* kWheel = "Filter Simulator";
constexpr const char* kFocuser = "Focuser Simulator";
// The width is set on the simulator through `SIM_XRES` at suite start. The full-frame test reads
// exactly this many rows of this many pixels.
constexpr int kSensorWidth = 640, kSensorHeight = 1024;

// Turns off the simulated cameras and empties the wheel and focuser lists, so scans list only what
// the INDI server reports. `std::to_string` writes the timeout with six decimals, for example
// "0.500000".
std::string Config(const std::string& address, double timeoutS = 3) {
    return "sim.cameras = off\nwheels =\nfocusers =\nindi.server = " + address +
           "\nindi.timeout = " + std::to_string(timeoutS) + "\n";
}

// The names a scan of that kind lists, and the scan's failure text.
std::vector<std::string> Scan(int code, std::string* failure = nullptr) {
    std::vector<std::string> names;
    // The scan itself is expected to return 0 even when the server is unreachable; the reason is
    // reported only through the failure text.
    EXPECT_EQ(VYRBeginDeviceScan(code), 0);
    int found = 0;
    char name[VYR_DEVICE_NAME_SIZE], description[VYR_DEVICE_DESCRIPTION_SIZE];
    for (int r = VYRFirstScannedDevice(&found, name, description); r == 0;
         r = VYRNextScannedDevice(&found, name, description))
        names.push_back(name);
    // Starts as "unread", so a failure text that is never written stays visible in assertions
    // instead of reading as an empty success.
    char why[VYR_SCAN_FAILURE_SIZE] = "unread";
    EXPECT_EQ(VYRReadScanFailure(why), 0);
    if (failure) *failure = why;
    VYREndDeviceScan();
    return names;
}

bool Lists(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns true once a camera scan lists the server's camera, polling every 100 ms for up to 15 s.
// Returns false at once if configuring fails.
bool StartAndWait(IndiServer& server) {
    server.Start();
    if (VYRSimConfigure(Config(server.Address()).c_str()) != 0) return false;
    for (const auto end = Clock::now() + 15s; Clock::now() < end;) {
        if (Lists(Scan(VYR_DEVICE_CAMERA), server.Camera())) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// DATE-OBS of a FITS file as a point on the system clock (UTC, milliseconds).
std::chrono::system_clock::time_point DateObs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the first four 2880-byte FITS header blocks (11520 bytes), where the keyword is
    // expected. A shorter file simply leaves the rest zero.
    std::string header(2880 * 4, '\0');
    in.read(header.data(), std::streamsize(header.size()));
    const size_t at = header.find("DATE-OBS= '");
    if (at == std::string::npos) return {};
    std::tm tm{};
    int ms = 0;
    // Skips the 11 characters of "DATE-OBS= '" and needs all seven fields. Anything else yields
    // the zero time point.
    if (std::sscanf(header.c_str() + at + 11, "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return {};
    // `std::tm` counts years from 1900 and months from 0. `timegm` then reads the fields as UTC,
    // not local time.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

class IndiLink : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!Installed()) return;
        server_ = new IndiServer({"indi_simulator_wheel", "indi_simulator_focus"});
        // Readiness also needs the sensor width and the faster simulator clock accepted. The test
        // fixture sets its own configuration again in each `SetUp`, because tests point the
        // library at relays or other servers.
        ready_ =
            StartAndWait(*server_) &&
            server_->SetProperty("SIMULATOR_SETTINGS.SIM_XRES=" + std::to_string(kSensorWidth)) &&
            server_->SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        VYRSimConfigure(nullptr);
    }
    static bool Installed() {
        return vyrtest::IndiInstalled() && vyrtest::OnPath("indi_simulator_wheel") &&
               vyrtest::OnPath("indi_simulator_focus") && vyrtest::OnPath("python3");
    }

    void SetUp() override {
        if (!Installed()) GTEST_SKIP() << "INDI simulators or python3 missing: run scripts/deps";
        ASSERT_TRUE(ready_) << "indiserver did not come up";
        ASSERT_EQ(VYRSimConfigure(Config(server_->Address()).c_str()), 0);
    }
    void TearDown() override {
        for (CameraHandle h : handles_) VYRDisconnectDevice(h);
    }

    CameraHandle Connect(const std::string& name, int code) {
        CameraHandle h = VYR_NO_HANDLE;
        EXPECT_EQ(VYRConnectDevice(&h, name.c_str(), code), 0) << name;
        // Only handles that were actually opened are kept, so `TearDown` disconnects each of them
        // exactly once.
        if (h != VYR_NO_HANDLE) handles_.push_back(h);
        return h;
    }
    // One exposure, waited for and read; the result of the first failing call.
    static int Grab(CameraHandle h, int width, int height) {
        if (int r = VYRStartExposure(h)) return r;
        // One buffer sized for the whole frame; each call reads the next row into its start.
        std::vector<unsigned short> row(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            if (int r = VYRReadImageRow(h, row.data(), width)) return r;
        return 0;
    }

    static IndiServer* server_;
    static bool ready_;
    std::vector<CameraHandle> handles_;
};

IndiServer* IndiLink::server_ = nullptr;
bool IndiLink::ready_ = false;

TEST_F(IndiLink, TheFirstScanThroughASlowLinkListsTheCamera) {
    // Relays to the real server with a 250 ms delay, as the printed message states. The scan must
    // still list the camera with no failure.
    IndiRelay relay(server_->Port(), 250);
    ASSERT_EQ(VYRSimConfigure(Config(relay.Address()).c_str()), 0);
    const auto start = Clock::now();
    std::string failure;
    const std::vector<std::string> cameras = Scan(VYR_DEVICE_CAMERA, &failure);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(Lists(cameras, kIndiCamera)) << failure;
    EXPECT_EQ(failure, "");
    std::cout << "first scan through a 250 ms relay: " << seconds << " s\n";
    VYRCloseLibrary();
}

TEST_F(IndiLink, ExposuresStartWithinAFewMillisecondsOfTheCallOverTcp) {
    TempDir uploads;
    const CameraHandle h = Connect(kIndiCamera, VYR_DEVICE_CAMERA);
    // The driver also saves each frame, with the start time it took, where we can read it.
    ASSERT_TRUE(server_->SetProperty("UPLOAD_SETTINGS.UPLOAD_DIR=" + uploads.Path().string()));
    ASSERT_TRUE(
        server_->SetProperty("UPLOAD_MODE.UPLOAD_CLIENT;UPLOAD_LOCAL;UPLOAD_BOTH=Off;Off;On"));
    // The destructor restores client-only uploads even when an assertion returns early from the
    // test.
    struct ClientOnlyAgain {
        ~ClientOnlyAgain() {
            server_->SetProperty("UPLOAD_MODE.UPLOAD_CLIENT;UPLOAD_LOCAL;UPLOAD_BOTH=On;Off;Off");
        }
    } clientOnlyAgain;
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 20), 0);
    std::vector<double> lateMs;
    for (int n = 1; n <= 20; ++n) {
        const auto called = std::chrono::system_clock::now();
        ASSERT_EQ(Grab(h, 64, 48), 0) << n;
        char file[32];
        // Expects the driver to number saved frames from 1 in the fresh directory, for example
        // IMAGE_001.fits for the first grab.
        std::snprintf(file, sizeof file, "IMAGE_%03d.fits", n);
        const std::string path = uploads.File(file);
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(path); }, 2000ms)) << path;
        // Lateness is the frame's recorded start minus the moment of the call. DATE-OBS is read as
        // UTC, so it is compared on the system clock, not the steady one.
        lateMs.push_back(std::chrono::duration<double, std::milli>(DateObs(path) - called).count());
    }
    std::sort(lateMs.begin(), lateMs.end());
    // With 20 sorted values, indices 9 and 10 are the two middle ones, and their mean is the
    // median.
    const double median = (lateMs[9] + lateMs[10]) / 2;
    std::cout << "exposure start after the call over TCP, median of 20: " << median << " ms\n";
    EXPECT_LT(median, 10.0);
    EXPECT_GT(median, -2.0) << "the device cannot start before the call";
}

TEST_F(IndiLink, AFullFrameComesThroughASlowLinkAndAStalledOneFailsInTime) {
    // 400 KB/s: the frame (about 1.7 MB as text) takes several times the timeout.
    IndiRelay relay(server_->Port(), 20, 400 * 1000);
    // About 1.7 MB at 400 KB/s takes roughly 4 s, nearly three times the 1.5 s timeout. The frame
    // is still expected to arrive, so only the stalled transfer below must fail.
    ASSERT_EQ(VYRSimConfigure(Config(relay.Address(), 1.5).c_str()), 0);
    const CameraHandle h = Connect(kIndiCamera, VYR_DEVICE_CAMERA);
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    auto start = Clock::now();
    EXPECT_EQ(Grab(h, kSensorWidth, kSensorHeight), 0);
    std::cout << "full " << kSensorWidth << " x " << kSensorHeight
              << " frame through a 400 KB/s relay: "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";

    ASSERT_EQ(VYRStartExposure(h), 0);
    // Lets the exposure and the start of its transfer get under way before the relay stops passing
    // data.
    std::this_thread::sleep_for(1s);
    relay.Stall();
    start = Clock::now();
    std::vector<unsigned short> row(kSensorWidth);
    EXPECT_EQ(VYRReadImageRow(h, row.data(), kSensorWidth), VYR_ERROR_DEVICE);
    EXPECT_LT(Clock::now() - start, 3s) << "a stalled transfer fails within the timeout";
    VYRDisconnectDevice(h);
    // The handle was disconnected above, so it is dropped here to keep `TearDown` from
    // disconnecting it again.
    handles_.clear();
    VYRCloseLibrary();
}

// A server that takes connections and never says a word.
class SilentServer {
  public:
    // Binds to loopback with port 0, so the system picks a free port, which `getsockname` then
    // reads back. If any step fails, `port_` stays 0.
    SilentServer() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // The socket listens but nothing ever accepts or writes. Clients therefore connect into
        // the backlog of 4 and wait for an answer that never comes.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(socket_, 4) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(socket_); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_;
    int port_ = 0;
};

struct Unreachable {
    const char* what;
    std::string address;
    std::string reason;
};

TEST_F(IndiLink, AnUnreachableServerSaysWhichAndWhy) {
    TempDir dir;
    const SilentServer silent;
    // A free port with no listener, so connecting is refused.
    const std::string refused = "127.0.0.1:" + std::to_string(vyrtest::FreeLoopbackPort());
    const std::string noSocket = dir.File("no-server.sock");
    const Unreachable cases[] = {
        {"refused", refused, "Connection refused"},
        {"no local socket", noSocket, "No such file or directory"},
        {"silent", silent.Address(), "no answer within 0.5 s"},
        {"unknown host", "no-such-host.invalid", "host not found"},
        {"bad port", "127.0.0.1:99999", "the port is not a number in 1..65535"},
    };
    const std::string log = dir.File("vyr.log");
    ASSERT_EQ(VYRSetLogOutput(log.c_str(), VYR_LOG_CHANGES), 0);
    for (const Unreachable& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(VYRSimConfigure(Config(c.address, 0.5).c_str()), 0);
        std::string failure;
        EXPECT_TRUE(Scan(VYR_DEVICE_CAMERA, &failure).empty());
        // Each failure must name the address it tried and then the reason. Only the start of the
        // text is compared.
        EXPECT_TRUE(failure.starts_with("INDI server " + c.address + " not reachable: " + c.reason))
            << failure;
    }
    VYRSetLogOutput(nullptr, 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log records the scan call with its failure and its return value of 0.
    EXPECT_NE(text.find("VYRBeginDeviceScan(0x0100) INDI server " + refused +
                        " not reachable: Connection refused = 0"),
              std::string::npos)
        << text;

    // A reachable server clears the failure.
    ASSERT_EQ(VYRSimConfigure(Config(server_->Address()).c_str()), 0);
    std::string failure = "unread";
    EXPECT_TRUE(Lists(Scan(VYR_DEVICE_CAMERA, &failure), kIndiCamera));
    EXPECT_EQ(failure, "");
}

TEST_F(IndiLink, ACancelEndsAScanWaitingForASilentServer) {
    const SilentServer silent;
    // The timeout is 5 s, but the scan is cancelled after 300 ms and must end within 2 s overall.
    ASSERT_EQ(VYRSimConfigure(Config(silent.Address(), 5).c_str()), 0);
    std::string failure;
    std::vector<std::string> listed = {"unread"};
    const auto start = Clock::now();
    std::thread scan([&] { listed = Scan(VYR_DEVICE_CAMERA, &failure); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(VYRCancelDeviceScan(), 0);
    scan.join();
    EXPECT_LT(Clock::now() - start, 2s) << "the scan waited for its timeout";
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(failure,
              "INDI server " + silent.Address() + " not reachable: the scan was cancelled");
    // The next scan is not cancelled.
    ASSERT_EQ(VYRSimConfigure(Config(server_->Address()).c_str()), 0);
    EXPECT_TRUE(Lists(Scan(VYR_DEVICE_CAMERA), kIndiCamera));
}

TEST_F(IndiLink, ABinningTheDriverRefusesFailsWhenSet) {
    const CameraHandle h = Connect(kIndiCamera, VYR_DEVICE_CAMERA);
    // A binning the driver does not offer is refused when it is set, not at the exposure.
    EXPECT_EQ(VYRSetBinX(h, 3), VYR_ERROR_ARGUMENT) << "the simulator has no 3 x 3 binning";
    ASSERT_EQ(VYRSetBinX(h, 2), 0);
    ASSERT_EQ(VYRSetBinY(h, 2), 0);
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 32, 24), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    EXPECT_EQ(Grab(h, 32, 24), 0);
}

TEST(IndiModelName, ALongDeviceNameComesWholeFromItsOwnCall) {
    if (!vyrtest::IndiInstalled()) GTEST_SKIP() << "INDI not installed: run scripts/deps";
    const std::string longName = "Observatory main camera on the north pier";
    IndiServer server;
    server.RenameCamera(longName);
    ASSERT_TRUE(StartAndWait(server));
    CameraHandle h = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&h, longName.c_str(), VYR_DEVICE_CAMERA), 0);
    char cut[VYR_MODEL_NAME_SIZE], whole[VYR_FULL_MODEL_NAME_SIZE];
    ASSERT_EQ(VYRReadModelName(h, cut), 0);
    ASSERT_EQ(VYRReadFullModelName(h, whole), 0);
    // The short call keeps the first `VYR_MODEL_NAME_SIZE - 1` characters, leaving room for the
    // terminator.
    EXPECT_EQ(std::string(cut), longName.substr(0, VYR_MODEL_NAME_SIZE - 1));
    EXPECT_EQ(std::string(whole), longName);
    EXPECT_EQ(VYRDisconnectDevice(h), 0);
    server.Stop();
    VYRSimConfigure(nullptr);
}

TEST_F(IndiLink, ScansListWheelsAndFocusersByKind) {
    const std::vector<std::string> wheels = Scan(VYR_DEVICE_FILTER_WHEEL);
    EXPECT_TRUE(Lists(wheels, kWheel));
    // The CCD simulator also counts as a wheel. The focuser scan, in contrast, must list the
    // focuser and nothing else.
    EXPECT_TRUE(Lists(wheels, kIndiCamera)) << "the CCD simulator carries a wheel";
    EXPECT_FALSE(Lists(wheels, kFocuser));
    EXPECT_EQ(Scan(VYR_DEVICE_FOCUSER), std::vector<std::string>{kFocuser});
    EXPECT_FALSE(Lists(Scan(VYR_DEVICE_CAMERA), kWheel));
}

class IndiWheel : public IndiLink, public ::testing::WithParamInterface<const char*> {};

TEST_P(IndiWheel, MovesAndReadsBackTheSlot) {
    // The camera side of a device that is both stays connected beside its wheel.
    const CameraHandle camera = Connect(kIndiCamera, VYR_DEVICE_CAMERA);
    const CameraHandle h = Connect(GetParam(), VYR_DEVICE_FILTER_WHEEL);
    int count = 0, slot = 0, moving = 0;
    ASSERT_EQ(VYRReadFilterSlotCount(h, &count), 0);
    EXPECT_EQ(count, 8);
    char name[VYR_FILTER_NAME_SIZE];
    ASSERT_EQ(VYRReadFilterName(h, 2, name), 0);
    EXPECT_STREQ(name, "Green");
    // The simulator has 8 slots numbered from 1, so both 9 and 0 are refused.
    EXPECT_EQ(VYRReadFilterName(h, 9, name), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRMoveFilterSlot(h, 0), VYR_ERROR_ARGUMENT);
    // The camera handle of a device that also carries a wheel does not answer wheel calls.
    EXPECT_EQ(VYRReadFilterSlotCount(camera, &count), VYR_ERROR_HANDLE);
    for (int target : {3, 1}) {
        ASSERT_EQ(VYRMoveFilterSlot(h, target), 0);
        ASSERT_EQ(VYRReadFilterSlot(h, &slot, &moving), 0);
        // Right after the move, the wheel is either still moving or already in place.
        EXPECT_TRUE(moving || slot == target);
        EXPECT_TRUE(Eventually([&] {
            return VYRReadFilterSlot(h, &slot, &moving) == 0 && !moving && slot == target;
        })) << "slot "
            << slot << " moving " << moving;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IndiWheel, ::testing::Values(kWheel, kIndiCamera), [](const auto& info) {
        // The test name takes the device name up to its first space; for example, "Filter
        // Simulator" gives "Filter".
        return std::string(info.param).substr(0, std::string(info.param).find(' '));
    });

TEST_F(IndiLink, TheFocuserMovesAbsoluteAndRelativeWithinItsLimits) {
    const CameraHandle h = Connect(kFocuser, VYR_DEVICE_FOCUSER);
    int minimum = -1, maximum = -1, position = -1, moving = 0;
    ASSERT_EQ(VYRReadFocuserLimits(h, &minimum, &maximum), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 100000);
    // One step past the upper limit, 100001, is refused.
    EXPECT_EQ(VYRMoveFocuserTo(h, maximum + 1), VYR_ERROR_ARGUMENT);
    const auto arrivesAt = [&](int wanted) {
        return Eventually([&] {
            return VYRReadFocuserPosition(h, &position, &moving) == 0 && !moving &&
                   position == wanted;
        });
    };
    ASSERT_EQ(VYRMoveFocuserTo(h, 30000), 0);
    EXPECT_TRUE(arrivesAt(30000)) << position;
    ASSERT_EQ(VYRMoveFocuserBy(h, -500), 0);
    EXPECT_TRUE(arrivesAt(29500)) << position;
    ASSERT_EQ(VYRMoveFocuserBy(h, 1200), 0);
    EXPECT_TRUE(arrivesAt(30700)) << position;
    // From 30700, a move by -40000 would end at -9300, below the minimum of 0, so it is refused.
    EXPECT_EQ(VYRMoveFocuserBy(h, -40000), VYR_ERROR_ARGUMENT);
    double temperature = -999;
    EXPECT_EQ(VYRMeasureFocuserTemperature(h, &temperature), 0);
    EXPECT_GT(temperature, -100);
}

}  // namespace
