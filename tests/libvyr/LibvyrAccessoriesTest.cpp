// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated filter wheel and focuser: scan and connect by kind, moves in real time, state
// that outlives a connection, and the focuser's hold on the camera's focus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VyrTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vyrtest::Eventually;

// Scans one device kind and collects names until First/Next stops returning 0. The kind reported
// for each device is checked only when the scan is not for cameras. The scan is always ended
// before returning.
std::vector<std::string> Scan(int code) {
    std::vector<std::string> names;
    EXPECT_EQ(VYRBeginDeviceScan(code), 0);
    int found = 0;
    char name[VYR_DEVICE_NAME_SIZE], description[VYR_DEVICE_DESCRIPTION_SIZE];
    for (int r = VYRFirstScannedDevice(&found, name, description); r == 0;
         r = VYRNextScannedDevice(&found, name, description)) {
        if (code != VYR_DEVICE_CAMERA) {
            EXPECT_EQ(found, code) << name;
        }
        names.push_back(name);
    }
    VYREndDeviceScan();
    return names;
}

// Tracks every handle it opens. TearDown disconnects them all and loads kSmallConfig again, so the
// next test does not inherit this one's simulator settings.
class SimAccessory : public ::testing::Test {
  protected:
    void TearDown() override {
        Close();
        VYRSimConfigure(vyrtest::kSmallConfig);
    }
    // The handle is recorded even when the connect fails, so Close still runs over it.
    CameraHandle Connect(const char* name, int code) {
        CameraHandle h = VYR_NO_HANDLE;
        EXPECT_EQ(VYRConnectDevice(&h, name, code), 0) << name;
        handles_.push_back(h);
        return h;
    }
    // Lets a test drop all its connections partway through, for example to check that state
    // survives a reconnection.
    void Close() {
        for (CameraHandle h : handles_) VYRDisconnectDevice(h);
        handles_.clear();
    }
    std::vector<CameraHandle> handles_;
};

// Configuring wheels and focusers still leaves vyrcam0 and vyrcam1 in the camera scan.
TEST_F(SimAccessory, EachKindIsScannedAndConnectedWithItsOwnCode) {
    ASSERT_EQ(VYRSimConfigure("wheels = vyrfil0, vyrfil1\nfocusers = vyrfoc0\n"), 0);
    EXPECT_EQ(Scan(VYR_DEVICE_FILTER_WHEEL), (std::vector<std::string>{"vyrfil0", "vyrfil1"}));
    EXPECT_EQ(Scan(VYR_DEVICE_FOCUSER), std::vector<std::string>{"vyrfoc0"});
    EXPECT_EQ(Scan(VYR_DEVICE_CAMERA), (std::vector<std::string>{"vyrcam0", "vyrcam1"}));

    CameraHandle h = VYR_NO_HANDLE;
    // A name asked for under a kind it is not gives VYR_ERROR_NOT_FOUND. A second connection to an
    // open wheel gives VYR_ERROR_BUSY.
    EXPECT_EQ(VYRConnectDevice(&h, "vyrfil0", VYR_DEVICE_CAMERA), VYR_ERROR_NOT_FOUND);
    EXPECT_EQ(VYRConnectDevice(&h, "vyrcam0", VYR_DEVICE_FILTER_WHEEL), VYR_ERROR_NOT_FOUND);
    EXPECT_EQ(VYRConnectDevice(&h, "vyrfil0", VYR_DEVICE_FOCUSER), VYR_ERROR_NOT_FOUND);
    const CameraHandle wheel = Connect("vyrfil0", VYR_DEVICE_FILTER_WHEEL);
    const CameraHandle focuser = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    const CameraHandle camera = Connect("vyrcam0", VYR_DEVICE_CAMERA);
    EXPECT_EQ(VYRConnectDevice(&h, "vyrfil0", VYR_DEVICE_FILTER_WHEEL), VYR_ERROR_BUSY);

    // A handle answers only the calls of its kind.
    int value = 0, moving = 0;
    double temperature = 0;
    char text[VYR_FULL_MODEL_NAME_SIZE];
    EXPECT_EQ(VYRReadFilterSlot(focuser, &value, &moving), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRReadFilterSlotCount(camera, &value), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRReadFocuserPosition(wheel, &value, &moving), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRMeasureFocuserTemperature(camera, &temperature), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRReadModelName(wheel, text), VYR_ERROR_HANDLE);
    unsigned char request = 0x14;
    int length = 1;
    // The raw pipe transfer is also refused on a wheel handle.
    EXPECT_EQ(VYRPipeTransfer(wheel, 0x02, &request, &length), VYR_ERROR_HANDLE);
    // Once the handle's kind matches, a null output gives VYR_ERROR_ARGUMENT instead.
    EXPECT_EQ(VYRReadFilterSlot(wheel, nullptr, &moving), VYR_ERROR_ARGUMENT);
    ASSERT_EQ(VYRReadFullModelName(camera, text), 0);
    EXPECT_STREQ(text, "KX-4096");
}

// Six slots with three names: slots 4 to 6 get "Filter N". The wheel starts at slot 1 and at rest.
// Slots 0, 7 and -1 are refused both for moving and for naming.
TEST_F(SimAccessory, TheWheelNamesItsSlotsAndTurnsTheShortWay) {
    ASSERT_EQ(VYRSimConfigure("vyrfil0.slots = 6\nvyrfil0.names = Lum, Red, Green\n"
                              "vyrfil0.move_ms = 300\n"),
              0);
    CameraHandle h = Connect("vyrfil0", VYR_DEVICE_FILTER_WHEEL);
    int count = 0, slot = 0, moving = 1;
    ASSERT_EQ(VYRReadFilterSlotCount(h, &count), 0);
    EXPECT_EQ(count, 6);
    const std::vector<std::string> names = {"Lum",      "Red",      "Green",
                                            "Filter 4", "Filter 5", "Filter 6"};
    char name[VYR_FILTER_NAME_SIZE];
    for (int s = 1; s <= count; ++s) {
        ASSERT_EQ(VYRReadFilterName(h, s, name), 0);
        EXPECT_EQ(name, names[size_t(s - 1)]);
    }
    ASSERT_EQ(VYRReadFilterSlot(h, &slot, &moving), 0);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(moving, 0);
    for (int bad : {0, 7, -1}) {
        EXPECT_EQ(VYRMoveFilterSlot(h, bad), VYR_ERROR_ARGUMENT) << bad;
        EXPECT_EQ(VYRReadFilterName(h, bad, name), VYR_ERROR_ARGUMENT) << bad;
    }

    // 1 -> 3 passes slot 2; 3 -> 6 is three slots either way; 6 -> 1 is one slot forward.
    struct Move {
        int to;
        // Bounds on the time from the move call until the wheel reports rest at the target.
        std::chrono::milliseconds least, most;
    };
    // At 300 ms a slot: 1 to 3 is two slots, so at least 600 ms. 3 to 6 is three slots, 900 ms. 6
    // to 1 wraps forward one slot, 300 ms. The upper bounds leave room for polling.
    for (const Move& m : {Move{3, 600ms, 1400ms}, Move{6, 900ms, 1900ms}, Move{1, 300ms, 800ms}}) {
        SCOPED_TRACE(m.to);
        const auto start = Clock::now();
        ASSERT_EQ(VYRMoveFilterSlot(h, m.to), 0);
        ASSERT_EQ(VYRReadFilterSlot(h, &slot, &moving), 0);
        // The move has started by the time the call returns, so the first read already shows it
        // moving.
        EXPECT_EQ(moving, 1);
        EXPECT_TRUE(Eventually(
            [&] { return VYRReadFilterSlot(h, &slot, &moving) == 0 && !moving && slot == m.to; }));
        const auto took = Clock::now() - start;
        EXPECT_GE(took, m.least);
        EXPECT_LT(took, m.most) << "the wheel took the long way";
    }

    // The wheel stays where it was left across a reconnection.
    ASSERT_EQ(VYRMoveFilterSlot(h, 2), 0);
    // Waits for rest before disconnecting, so the reconnection reads a settled slot.
    ASSERT_TRUE(Eventually([&] { return VYRReadFilterSlot(h, &slot, &moving) == 0 && !moving; }));
    Close();
    h = Connect("vyrfil0", VYR_DEVICE_FILTER_WHEEL);
    ASSERT_EQ(VYRReadFilterSlot(h, &slot, &moving), 0);
    EXPECT_EQ(slot, 2);
}

// The limits read back as 0 to 10000 with the wheel at 4000. Moves that would end at -1 or 10001,
// whether absolute or relative, are refused.
TEST_F(SimAccessory, TheFocuserMovesWithinItsLimitsAndKeepsItsPlace) {
    ASSERT_EQ(VYRSimConfigure("vyrfoc0.max = 10000\nvyrfoc0.position = 4000\n"
                              "vyrfoc0.speed = 5000\n"),
              0);
    CameraHandle h = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    int minimum = -1, maximum = -1, position = -1, moving = 1;
    ASSERT_EQ(VYRReadFocuserLimits(h, &minimum, &maximum), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 10000);
    ASSERT_EQ(VYRReadFocuserPosition(h, &position, &moving), 0);
    EXPECT_EQ(position, 4000);
    EXPECT_EQ(moving, 0);
    EXPECT_EQ(VYRMoveFocuserTo(h, 10001), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRMoveFocuserTo(h, -1), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRMoveFocuserBy(h, -4001), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRMoveFocuserBy(h, 6001), VYR_ERROR_ARGUMENT);

    const auto arrivesAt = [&](int wanted) {
        return Eventually([&] {
            return VYRReadFocuserPosition(h, &position, &moving) == 0 && !moving &&
                   position == wanted;
        });
    };
    ASSERT_EQ(VYRMoveFocuserTo(h, 6000), 0);  // 0.4 s at 5000 steps per second
    // 100 ms into a 0.4 s move the focuser should be about 500 steps along, so it is still moving
    // and between the ends.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(VYRReadFocuserPosition(h, &position, &moving), 0);
    EXPECT_EQ(moving, 1);
    EXPECT_GT(position, 4000);
    EXPECT_LT(position, 6000);
    EXPECT_TRUE(arrivesAt(6000)) << position;
    // The relative moves go 6000 - 250 = 5750, then 5750 + 4250 = 10000. The maximum itself is
    // accepted.
    ASSERT_EQ(VYRMoveFocuserBy(h, -250), 0);
    EXPECT_TRUE(arrivesAt(5750)) << position;
    ASSERT_EQ(VYRMoveFocuserBy(h, 4250), 0);
    EXPECT_TRUE(arrivesAt(10000)) << position;

    // After reconnecting, the focuser reads the 10000 it was left at.
    Close();
    h = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    ASSERT_EQ(VYRReadFocuserPosition(h, &position, &moving), 0);
    EXPECT_EQ(position, 10000);
}

// At 2 degrees a second, 300 ms should drop the reading by about 0.6 degrees. The check asks for
// more than 0.5. A focuser configured without a thermometer answers VYR_ERROR_UNSUPPORTED.
TEST_F(SimAccessory, TheFocusersTemperatureDriftsAndMayBeAbsent) {
    ASSERT_EQ(VYRSimConfigure("focusers = vyrfoc0, vyrfoc1\nvyrfoc0.temperature = 10\n"
                              "vyrfoc0.drift = -7200\nvyrfoc1.thermometer = off\n"),
              0);
    const CameraHandle h = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    double first = 0, later = 0;
    ASSERT_EQ(VYRMeasureFocuserTemperature(h, &first), 0);
    EXPECT_NEAR(first, 10.0, 0.1);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(VYRMeasureFocuserTemperature(h, &later), 0);
    EXPECT_LT(later, first - 0.5) << "2 degrees a second";
    const CameraHandle bare = Connect("vyrfoc1", VYR_DEVICE_FOCUSER);
    EXPECT_EQ(VYRMeasureFocuserTemperature(bare, &later), VYR_ERROR_UNSUPPORTED);
}

// Focuser and camera on a real sky; 100 steps per pixel of blur radius and 200 steps of play.
const std::string kFocusSky =
    "cameras = vyrcam0\nvyrcam0.size = 160x120\nvyrcam0.row_us = 0\nvyrcam0.seeing = 1.2\n"
    "seed = 7\nfocusers = vyrfoc0\nvyrfoc0.position = 25000\nvyrfoc0.steps_per_pixel = 100\n"
    "vyrfoc0.backlash = 200\nvyrfoc0.speed = 1000000\nvyrfoc0.drift = 0\n";

// The focuser moves to make in turn, and the blur they must produce.
struct FocusCase {
    const char* name;
    std::vector<int> moves;
    double blurPixels;  // what the camera's own focus_offset must be set to for the same frame
};

class SimFocusDrive : public SimAccessory, public ::testing::WithParamInterface<FocusCase> {
  protected:
    // Opens a camera, takes one 500 ms exposure, waits for VYR_STATE_DATA_READY and reads 120 rows
    // of 160. Each call connects again, so the caller closes between frames.
    std::vector<unsigned short> Frame() {
        const CameraHandle camera = Connect("vyrcam0", VYR_DEVICE_CAMERA);
        EXPECT_EQ(VYRSetExposureMs(camera, 500), 0);
        EXPECT_EQ(VYRSetFlushCount(camera, 1), 0);  // no idle charge of its own
        EXPECT_EQ(VYRStartExposure(camera), 0);
        std::vector<unsigned short> frame(160 * 120);
        unsigned status = 0;
        EXPECT_TRUE(Eventually([&] {
            return VYRReadCameraState(camera, &status) == 0 && (status & VYR_STATE_DATA_READY);
        }));
        for (int r = 0; r < 120; ++r) EXPECT_EQ(VYRReadImageRow(camera, &frame[r * 160], 160), 0);
        return frame;
    }
};

// Two reference frames come first: one with the camera's own focus_offset set to the blur, and one
// in focus. Then only the focuser is driven. The frame must equal the first reference, and must
// differ from the in-focus one when the blur is not zero.
TEST_P(SimFocusDrive, TheFocuserSetsTheCamerasFocusWithItsBacklash) {
    const FocusCase& c = GetParam();
    ASSERT_EQ(
        VYRSimConfigure(
            (kFocusSky + "vyrcam0.focus_offset = " + std::to_string(c.blurPixels) + "\n").c_str()),
        0);
    // All three frames use the same configuration, seed 7 included, so only the blur can make them
    // differ.
    const std::vector<unsigned short> expected = Frame();
    Close();
    ASSERT_EQ(VYRSimConfigure(kFocusSky.c_str()), 0);
    const std::vector<unsigned short> inFocus = Frame();
    Close();
    const CameraHandle focuser = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    int position = 0, moving = 0;
    for (int to : c.moves) {
        ASSERT_EQ(VYRMoveFocuserTo(focuser, to), 0);
        ASSERT_TRUE(Eventually(
            [&] { return VYRReadFocuserPosition(focuser, &position, &moving) == 0 && !moving; }));
    }
    const std::vector<unsigned short> seen = Frame();
    EXPECT_TRUE(seen == expected) << "the frame differs from one at a blur of " << c.blurPixels;
    if (c.blurPixels != 0) {
        EXPECT_FALSE(seen == inFocus) << "the stars did not change";
    }
}

// From 25000 at 100 steps a pixel with 200 steps of play: out is 600 - 200 = 400 steps, 4 pixels.
// inside_the_play goes back 100, all taken by the play. back_in goes back 300, of which 100
// counts, giving 3. in_from_the_start moves 500 inward, giving -5. back_to_best goes back 600, of
// which 400 counts, giving 0.
INSTANTIATE_TEST_SUITE_P(
    Moves, SimFocusDrive,
    ::testing::Values(FocusCase{"out", {25600}, 4},  // 200 of the 600 steps take up the play
                      FocusCase{"inside_the_play", {25600, 25500}, 4},
                      FocusCase{"back_in", {25600, 25300}, 3},
                      FocusCase{"in_from_the_start", {24500}, -5},
                      FocusCase{"back_to_best", {25600, 25000}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With fault.focuser_move = 2 the second move fails with VYR_ERROR_DEVICE and the focuser stays at
// 4100. The third move works again.
TEST_F(SimAccessory, TheInjectedFocuserFaultFailsOneMoveAndLeavesItStanding) {
    ASSERT_EQ(VYRSimConfigure("vyrfoc0.position = 4000\nvyrfoc0.speed = 1000000\n"
                              "fault.focuser_move = 2\n"),
              0);
    CameraHandle h = Connect("vyrfoc0", VYR_DEVICE_FOCUSER);
    int position = -1, moving = 1;
    const auto standsAt = [&](int wanted) {
        return Eventually([&] {
            return VYRReadFocuserPosition(h, &position, &moving) == 0 && !moving &&
                   position == wanted;
        });
    };
    EXPECT_EQ(VYRMoveFocuserTo(h, 4100), 0);
    EXPECT_TRUE(standsAt(4100)) << position;
    EXPECT_EQ(VYRMoveFocuserBy(h, 100), VYR_ERROR_DEVICE);
    EXPECT_TRUE(standsAt(4100)) << position;
    EXPECT_EQ(VYRMoveFocuserTo(h, 4000), 0);
    EXPECT_TRUE(standsAt(4000)) << position;
}

// Each configuration must be refused. Empty wheel and focuser lists are accepted and leave both
// scans empty. As a plain TEST with no TearDown, it restores kSmallConfig itself at the end.
TEST(SimAccessoryConfig, RefusesWhatNoWheelOrFocuserCanBe) {
    const char* bad[] = {
        "vyrfil0.slots = 0",
        "vyrfil0.slots = 33",
        "vyrfil0.names = a, b, c, d, e, f",  // six names for five slots
        "vyrfil0.move_ms = -1",
        "vyrfoc0.camera = vyrcam9",
        "vyrfoc0.position = 60000",  // beyond the default max of 50000
        "vyrfoc0.steps_per_pixel = 0",
        "vyrfoc0.slots = 3",
        "wheels = vyrfil0\nfocusers = vyrfil0\nvyrfil0.slots = 3",
        "vyrfil9.slots = 3",
        "fault.focuser_move = -1",
    };
    for (const char* text : bad) {
        EXPECT_NE(VYRSimConfigure(text), 0) << text;
    }
    EXPECT_EQ(VYRSimConfigure("wheels =\nfocusers =\n"), 0);
    EXPECT_TRUE(Scan(VYR_DEVICE_FILTER_WHEEL).empty());
    EXPECT_TRUE(Scan(VYR_DEVICE_FOCUSER).empty());
    VYRSimConfigure(vyrtest::kSmallConfig);
}

}  // namespace
