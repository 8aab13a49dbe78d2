// SPDX-License-Identifier: GPL-3.0-or-later
// The host's pool must catch the faults the driver tests rely on it to catch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "driver/DeviceExtension.h"
#include "driver/host/HostControl.h"

namespace {

// The tag's four bytes, read in memory order, must spell "!VYR", and TagText must render the same
// text.
TEST(PoolTag, ReadsBangVyrInMemory) {
    // The fifth byte stays zero so the copy is a terminated string.
    char bytes[5] = {};
    std::memcpy(bytes, &VYR_POOL_TAG, 4);
    EXPECT_STREQ(bytes, "!VYR");
    EXPECT_EQ(host::TagText(VYR_POOL_TAG), "!VYR");
}

// Name labels the instance, Fault commits one pool fault, and Expected must appear in the single
// problem it causes.
struct PoolFault {
    const char* Name;
    std::function<void()> Fault;
    const char* Expected;
};

class PoolFaults : public ::testing::TestWithParam<PoolFault> {};

TEST_P(PoolFaults, AreReported) {
    host::ClearProblems();
    GetParam().Fault();
    // The sweep catches faults found only by checking blocks, such as a write into a freed block's
    // poison.
    host::PoolVerify();
    auto problems = host::Problems();
    host::ClearProblems();
    // Each fault must be reported exactly once, and every case, including the overrun and
    // wrong-tag frees, must leave no live block.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(GetParam().Expected), std::string::npos) << problems[0];
    EXPECT_TRUE(host::PoolLiveAllocations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Host, PoolFaults,
    ::testing::Values(PoolFault{"DoubleFree",
                                [] {
                                    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, VYR_POOL_TAG);
                                    ExFreePoolWithTag(p, VYR_POOL_TAG);
                                    ExFreePoolWithTag(p, VYR_POOL_TAG);
                                },
                                "double free"},
                      PoolFault{"WrongTag",
                                [] {
                                    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, VYR_POOL_TAG);
                                    // The tag's bytes are reversed, and the report quotes the tag
                                    // as passed.
                                    ExFreePoolWithTag(p, host::MakeTag("RYV!"));
                                },
                                "free with tag \"RYV!\""},
                      PoolFault{"WriteAfterFree",
                                [] {
                                    auto* p = static_cast<UCHAR*>(
                                        ExAllocatePoolWithTag(NonPagedPool, 8, VYR_POOL_TAG));
                                    ExFreePoolWithTag(p, VYR_POOL_TAG);
                                    // The freed block is written, so its poison no longer matches.
                                    p[3] = 1;
                                },
                                "write after free"},
                      PoolFault{"Overrun",
                                [] {
                                    auto* p = static_cast<UCHAR*>(
                                        ExAllocatePoolWithTag(NonPagedPool, 8, VYR_POOL_TAG));
                                    // One byte past the 8 requested lands in the guard area.
                                    p[8] = 1;
                                    ExFreePoolWithTag(p, VYR_POOL_TAG);
                                },
                                "overrun"},
                      PoolFault{"UnknownBlock",
                                [] {
                                    static int notPool;
                                    // A static object was never handed out by the pool.
                                    ExFreePool(&notPool);
                                },
                                "not a pool block"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Pool, InjectedFailureHitsTheChosenAllocationOnly) {
    // Only the second allocation fails; the hit flag stays false until that allocation has been
    // made, and the third succeeds again.
    host::PoolFailAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 4, VYR_POOL_TAG);
    EXPECT_FALSE(host::PoolInjectedFailureHit());
    void* second = ExAllocatePoolWithTag(NonPagedPool, 4, VYR_POOL_TAG);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 4, VYR_POOL_TAG);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(host::PoolInjectedFailureHit());
    ExFreePoolWithTag(first, VYR_POOL_TAG);
    ExFreePoolWithTag(third, VYR_POOL_TAG);
    EXPECT_EQ(host::PoolLiveAllocations().size(), 0u);
}

}  // namespace
