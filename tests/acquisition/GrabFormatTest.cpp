// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "acquisition/GrabFormat.h"
#include "acquisition/GrabParams.h"

namespace {

// One row of the table: the seconds given and the exact text expected back.
struct CountdownCase {
    double seconds;
    const char* exposing;
};

TEST(FormatGrabCountdown, SplitsHoursMinutesSeconds) {
    const CountdownCase cases[] = {
        {1.35, "Exposing (00:00:01.35)"},
        {3725.5, "Exposing (01:02:05.50)"},
        {0.0, "Exposing (00:00:00.00)"},
        {59.0, "Exposing (00:00:59.00)"},
        {3600.0, "Exposing (01:00:00.00)"},
        // Rounding to hundredths carries into the minute instead of showing 60 seconds.
        {59.999, "Exposing (00:01:00.00)"},
        {3599.996, "Exposing (01:00:00.00)"},
        {-0.5, "Exposing (00:00:00.00)"},
    };
    // The rounding carry also works across hours: 3599.996 rounds to 3600.00 and shows as
    // 01:00:00.00. A negative time is shown as zero rather than with a sign.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGrabCountdown(GRAB_EXPOSING_FORMAT, c.seconds), c.exposing) << c.seconds;
    }
    // The delaying format splits the time the same way; only the leading word differs.
    EXPECT_EQ(FormatGrabCountdown(GRAB_DELAYING_FORMAT, 0.85), "Delaying (00:00:00.85)");
}

// Only the two open-time fraction bytes vary between cases. The close-time bytes are fixed, which
// is why every case expects the same closeTime.
std::array<unsigned char, GPS_REPLY_SIZE> Reply(unsigned char fracLo, unsigned char fracHi) {
    // status 3; open 21:05:09 on 2010-02-15; close 21:05:10 on 2010-02-15
    return {3, 21, 5, 9, 2, 15, 10, fracLo, fracHi, 0xEE, 21, 5, 10, 2, 15, 10, 0x10, 0x0E};
}

TEST(DecodeGpsReply, FormatsBothTimesWithFractionInTenMicrosecondSteps) {
    struct Case {
        unsigned char lo, hi;
        const char* open;
    };
    // The low byte comes first. Each step is 1/4000 s, or 0.00025 s, so five decimals show every
    // value exactly; the largest, 3999 steps, gives .99975.
    const Case cases[] = {
        {0x10, 0x0E, "2010-02-15T21:05:09.90000"},  // 3600 / 4000 s
        {0x01, 0x00, "2010-02-15T21:05:09.00025"},  // 1 / 4000 s
        {0x00, 0x00, "2010-02-15T21:05:09.00000"},
        {0x9F, 0x0F, "2010-02-15T21:05:09.99975"},  // 3999 / 4000 s
    };
    for (const auto& c : cases) {
        const auto reply = Reply(c.lo, c.hi);
        const GpsReply decoded = DecodeGpsReply(reply.data());
        EXPECT_EQ(decoded.status, 3);
        EXPECT_EQ(decoded.openTime, c.open);
        EXPECT_EQ(decoded.closeTime, "2010-02-15T21:05:10.90000");
    }
}

// CopyGrabText keeps as much as the field holds with room for its terminator: 47 of 80 characters
// for modeName, all of an exact 47-character serial, and 260 of 300 for seqPath.
TEST(CopyGrabText, CutsToTheFieldSize) {
    GrabParams block;
    const std::string longMode(80, 'm');
    CopyGrabText(block.modeName, longMode);
    EXPECT_EQ(std::string(block.modeName), std::string(47, 'm'));

    const std::string exact(47, 's');
    CopyGrabText(block.serial, exact);
    EXPECT_EQ(std::string(block.serial), exact);

    const std::string longPath(300, 'p');
    CopyGrabText(block.seqPath, longPath);
    EXPECT_EQ(std::string(block.seqPath), std::string(260, 'p'));

    // A shorter text leaves nothing of the longer one before it.
    CopyGrabText(block.seqPath, "D:\\data");
    EXPECT_EQ(std::string(block.seqPath), "D:\\data");
    // Index 200 lies past the short text but inside the earlier 260-character one, so this checks
    // that the rest of the field was cleared, not merely terminated.
    EXPECT_EQ(block.seqPath[200], '\0');
}

// Reset must join a worker thread that has finished, zero the counters, clear the abort flag and
// empty the text fields.
TEST(GrabParams, ResetZeroesResultsAndJoinsTheFinishedWorker) {
    GrabParams block;
    block.seqCounter = 3;
    block.startTime = 1234;
    block.abort = 1;
    CopyGrabText(block.gpsOpenTime, "2010-02-15T21:05:09.90000");
    bool ran = false;
    // The thread may or may not have run by the time Reset is called; the join inside Reset is
    // what makes ran reliably true afterwards.
    block.thread = std::thread([&ran] { ran = true; });
    block.Reset();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(block.thread.joinable());
    EXPECT_EQ(block.seqCounter, 0);
    EXPECT_EQ(block.startTime, 0);
    EXPECT_EQ(block.abort.load(), 0);
    EXPECT_EQ(block.gpsOpenTime[0], '\0');
}

}  // namespace
