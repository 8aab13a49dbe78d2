// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ProfilingTimer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/OperatorRecorder.h"

namespace {

// Timers read a counter that the test moves by hand, one tick per microsecond.
class ProfilingTimerTest : public ::testing::Test {
  protected:
    // Tests ProfilingTimer on a clock moved by hand. Each timer gets an id from a counter shared
    // by all timers and writes a begin line when it is made. It writes an end line with the
    // elapsed seconds only when Stop is called, and the recorder_ member collects both lines.
    // SetUp installs a counter that reads now_ at 1000000 ticks per second, so a test advances
    // time by adding microseconds to now_. TearDown installs the counter that was there before.
    void SetUp() override {
        previous_ = InstallProfilingCounter({[this] { return now_; }, 1000000});
    }
    void TearDown() override { InstallProfilingCounter(previous_); }

    static int IdOf(const std::string& line) {
        int id = 0;
        std::sscanf(line.c_str(), "P%d", &id);
        return id;
    }

    int64_t now_ = 5000000;
    ProfilingCounter previous_;
    OperatorRecorder recorder_;
};

TEST_F(ProfilingTimerTest, WritesBeginAndEndLinesWithConsecutiveIds) {
    // The timers are made in order, so their ids are consecutive; the unnamed timer's lines have
    // no bracketed name.
    ProfilingTimer first("Analysis");
    ProfilingTimer second("Bitmap");
    ProfilingTimer third("");
    // 250000 ticks at 1000000 per second is 0.25 s, shown as <0.25>.
    now_ += 250000;
    // They are stopped out of order and second is never stopped, so there are only two end lines:
    // third's, then first's.
    third.Stop();
    first.Stop();

    const int id = first.Id();
    EXPECT_EQ(second.Id(), id + 1);
    EXPECT_EQ(third.Id(), id + 2);
    const std::vector<std::string> expected = {
        FormatText("P%d[Analysis]: Begin\n", id),
        FormatText("P%d[Bitmap]: Begin\n", id + 1),
        FormatText("P%d: End <0.25>\n", id + 2),
        FormatText("P%d[Analysis]: End <0.25>\n", id),
    };
    EXPECT_EQ(recorder_.DebugLines(), expected);
}

TEST_F(ProfilingTimerTest, ReportsWholeMillisecondsAsSeconds) {
    struct Case {
        int64_t microseconds;
        const char* shown;
    };
    // The elapsed time is cut to whole milliseconds before it is shown in seconds. For example,
    // 1234900 µs becomes 1234 ms, shown as 1.234; 999 µs becomes 0; and 1234567890 µs is shown as
    // 1234.57.
    const Case cases[] = {{1234900, "1.234"}, {0, "0"},         {999, "0"},
                          {1000, "0.001"},    {60000000, "60"}, {1234567890, "1234.57"}};
    for (const Case& c : cases) {
        // Cleared each round, so index 1 is this timer's end line.
        recorder_.Clear();
        ProfilingTimer timer("T");
        now_ += c.microseconds;
        timer.Stop();
        const std::string expected = FormatText("P%d[T]: End <%s>\n", timer.Id(), c.shown);
        ASSERT_EQ(recorder_.DebugLines().size(), 2u);
        EXPECT_EQ(recorder_.DebugLines()[1], expected);
    }
}

TEST_F(ProfilingTimerTest, NoEndLineWithoutStop) {
    { ProfilingTimer timer("Abandoned"); }
    ASSERT_EQ(recorder_.DebugLines().size(), 1u);
    EXPECT_NE(recorder_.DebugLines()[0].find("[Abandoned]: Begin"), std::string::npos);
}

TEST_F(ProfilingTimerTest, IdsStayUniqueAcrossThreads) {
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            // Each timer is a temporary; only its id is kept.
            for (int i = 0; i < kEach; ++i) ids[t].push_back(ProfilingTimer("").Id());
        });
    for (auto& thread : threads) thread.join();
    std::set<int> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // No id repeats among the 2000 timers made on four threads at once.
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
    // With no repeats, a span of 1999 means the ids form one unbroken run.
    EXPECT_EQ(*all.rbegin() - *all.begin(), kThreads * kEach - 1);
}

}  // namespace
