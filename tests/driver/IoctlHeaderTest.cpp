// SPDX-License-Identifier: GPL-3.0-or-later
// The public header in a plain C++ program (this file includes nothing before it) and in a C
// one (IoctlHeaderC.c): both see the same codes and layouts.
#include "driver/VyrUsbIoctl.h"

#include <gtest/gtest.h>

extern "C" unsigned long VyrIoctlHeaderFromC(unsigned which);

namespace {

TEST(IoctlHeader, CAndCppAgree) {
    EXPECT_EQ(VyrIoctlHeaderFromC(0), IOCTL_VYRUSB_BULK_READ);
    EXPECT_EQ(VyrIoctlHeaderFromC(1), sizeof(VYRUSB_VENDOR_REQUEST));
    EXPECT_EQ(VyrIoctlHeaderFromC(2), sizeof(VYRUSB_INTERFACE_INFO));
    EXPECT_EQ(VyrIoctlHeaderFromC(3), IOCTL_VYRUSB_GET_DRIVER_VERSION);
}

}  // namespace
