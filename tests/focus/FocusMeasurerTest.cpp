// SPDX-License-Identifier: GPL-3.0-or-later
// The Focus window's measuring thread and its run history: frames are copied and measured off
// the caller's thread, the newest frame replaces one still waiting, and each run keeps its own
// points with the sharpest frame found.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "focus/FocusMeasurer.h"
#include "focus/FocusRun.h"
#include "focus/SyntheticStars.h"

namespace {

using namespace synthetic;

// 16 Gaussian stars of one width, every 50 pixels from 40, on a 220 x 220 sky.
std::unique_ptr<CImagePlane> StarField(double sigma, uint32_t seed = 3) {
    Frame frame(220, 220);
    const Profile star = Profile::MakeGaussian(sigma);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            frame.AddStar(star, 40.3 + 50 * column, 40.6 + 50 * row, 40000 * sigma * sigma);
    return frame.Read(Sky{}, seed);
}

PixelView ViewOf(const CImagePlane& plane) {
    return {plane.Pixels.get(), plane.Width, plane.Height, static_cast<size_t>(plane.Width)};
}

// Collects results; the first one can be held back to keep the thread busy.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FocusResult> results;
    bool holdFirst = false;
    bool firstStarted = false;
    bool released = false;

    FocusMeasurer::ResultHandler Handler() {
        return [this](FocusResult&& result) {
            std::unique_lock lock(mutex);
            if (holdFirst && results.empty()) {
                firstStarted = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            results.push_back(std::move(result));
            changed.notify_all();
        };
    }
    void WaitUntilFirstHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return firstStarted; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(FocusMeasurer, MeasuresACopyOfTheFrameOffTheCallersThread) {
    auto plane = StarField(2.0);
    Collector collector;
    FocusMeasurer measurer(collector.Handler());
    FocusFrameTag tag;
    tag.Source = plane.get();
    tag.Serial = 1;
    ASSERT_TRUE(measurer.Submit(ViewOf(*plane), {}, tag));
    // The frame was copied: the caller may overwrite its pixels at once.
    std::fill_n(plane->Pixels.get(), plane->PixelCount(), uint16_t{0});
    measurer.WaitIdle();

    ASSERT_EQ(collector.results.size(), 1u);
    const FocusResult& result = collector.results[0];
    EXPECT_TRUE(result.Measured);
    EXPECT_EQ(result.Tag.Source, plane.get());
    EXPECT_EQ(result.Measurement.StarCount, 16);
    EXPECT_NEAR(result.Measurement.MedianFwhm, 2.3548 * 2.0, 0.15);
    EXPECT_EQ(result.Area, (ImageRect{0, 0, 220, 220}));
}

TEST(FocusMeasurer, AnAreaIsMeasuredAloneWithPositionsInTheFramesPixels) {
    auto plane = StarField(1.6);
    Collector collector;
    FocusMeasurer measurer(collector.Handler());
    // Holds the four stars of the second column, (90.3, 40.6 + 50 k), and reaches past the
    // frame's bottom, which is cut off.
    ASSERT_TRUE(measurer.Submit(ViewOf(*plane), ImageRect{65, 0, 115, 400}, {}));
    measurer.WaitIdle();

    ASSERT_EQ(collector.results.size(), 1u);
    const FocusResult& result = collector.results[0];
    EXPECT_EQ(result.Area, (ImageRect{65, 0, 115, 220}));
    ASSERT_EQ(result.Measurement.StarCount, 4);
    for (const MeasuredStar& star : result.Measurement.Stars) EXPECT_NEAR(star.X, 90.3, 0.1);
}

TEST(FocusMeasurer, TheNewestFrameReplacesTheOneWaiting) {
    auto plane = StarField(2.0);
    Collector collector;
    collector.holdFirst = true;
    FocusMeasurer measurer(collector.Handler());
    FocusFrameTag tag;
    tag.Serial = 1;
    ASSERT_TRUE(measurer.Submit(ViewOf(*plane), {}, tag));
    collector.WaitUntilFirstHeld();
    // The thread is busy: each of these replaces the one before it.
    for (tag.Serial = 2; tag.Serial <= 4; ++tag.Serial)
        ASSERT_TRUE(measurer.Submit(ViewOf(*plane), {}, tag));
    collector.Release();
    measurer.WaitIdle();

    std::vector<uint64_t> serials;
    for (const FocusResult& result : collector.results) serials.push_back(result.Tag.Serial);
    EXPECT_EQ(serials, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(measurer.Dropped(), 2u);
}

TEST(FocusMeasurer, RefusesFramesWithNothingToMeasure) {
    auto plane = StarField(2.0);
    FocusMeasurer measurer([](FocusResult&&) { FAIL() << "nothing should be measured"; });
    EXPECT_FALSE(measurer.Submit(PixelView{}, {}, {}));
    EXPECT_FALSE(measurer.Submit(ViewOf(*plane), ImageRect{300, 300, 400, 400}, {}));
    EXPECT_FALSE(measurer.Submit(ViewOf(*plane), ImageRect{-50, 10, -1, 40}, {}));
    measurer.WaitIdle();
}

TEST(FocusMeasurer, GoesAwayWhileAFrameWaits) {
    auto plane = StarField(2.0);
    Collector collector;
    collector.holdFirst = true;
    std::thread releaser;
    {
        FocusMeasurer measurer(collector.Handler());
        ASSERT_TRUE(measurer.Submit(ViewOf(*plane), {}, {}));
        collector.WaitUntilFirstHeld();
        ASSERT_TRUE(measurer.Submit(ViewOf(*plane), {}, {}));
        // Let the running measurement end only once the measurer is being destroyed.
        releaser = std::thread([&collector] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            collector.Release();
        });
    }
    releaser.join();
    // The running measurement ended; the waiting frame was never measured.
    EXPECT_EQ(collector.results.size(), 1u);
}

// --- Run history -----------------------------------------------------------------------------

TEST(FocusRunHistory, KeepsTheFramesOfItsRunAndFindsTheSharpest) {
    struct Case {
        const char* name;
        std::vector<FocusPoint> points;
        int best;
    };
    const Case cases[] = {
        {"none", {}, -1},
        {"v-curve", {{1, 4.0, 20}, {2, 2.5, 22}, {3, 1.9, 25}, {4, 2.6, 21}}, 2},
        {"frames without stars never count", {{1, 0, 0}, {2, 3.0, 5}, {3, 0, 0}}, 1},
        {"only frames without stars", {{1, 0, 0}, {2, 0, 0}}, -1},
        {"the first of equal ones stays", {{1, 2.0, 9}, {2, 2.0, 9}}, 0},
    };
    for (const Case& c : cases) {
        FocusRunHistory history;
        history.Start(7);
        for (const FocusPoint& p : c.points) history.Add(7, p);
        history.Add(6, FocusPoint{99, 0.5, 40});  // a late frame of the run before
        EXPECT_EQ(history.Points().size(), c.points.size()) << c.name;
        EXPECT_EQ(history.BestIndex(), c.best) << c.name;
    }
}

TEST(FocusRunHistory, ANewRunStartsEmptyAndALongRunKeepsItsRecentFrames) {
    FocusRunHistory history;
    history.Start(1);
    history.Add(1, FocusPoint{1, 0.8, 10});  // the sharpest, soon pushed out
    for (int frame = 2; frame <= static_cast<int>(FocusRunHistory::kMaxPoints) + 1; ++frame)
        history.Add(1, FocusPoint{frame, 1.0 + (frame % 50) * 0.01, 10});
    ASSERT_EQ(history.Points().size(), FocusRunHistory::kMaxPoints);
    EXPECT_EQ(history.Points().front().Frame, 2);
    ASSERT_GE(history.BestIndex(), 0);
    EXPECT_DOUBLE_EQ(history.Points()[size_t(history.BestIndex())].Hfr, 1.0);

    history.Start(2);
    EXPECT_TRUE(history.Points().empty());
    EXPECT_EQ(history.BestIndex(), -1);
}

TEST(FocusFigures, WidthsInPixelsAndArcseconds) {
    EXPECT_EQ(FormatFocusWidth(2.314, 0), "2.31 px");
    EXPECT_EQ(FormatFocusWidth(2.314, 0.8), "2.31 px (1.85\")");
    EXPECT_EQ(FormatFocusWidth(0, 0.8), "\xE2\x80\x94");
}

}  // namespace
