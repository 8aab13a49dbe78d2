// SPDX-License-Identifier: GPL-3.0-or-later
/* The public header in a plain C program: it must build with nothing included before it. */
#include "driver/VyrUsbIoctl.h"

unsigned long VyrIoctlHeaderFromC(unsigned which) {
    VYRUSB_VENDOR_REQUEST vendor = {0};
    VYRUSB_INTERFACE_INFO info = {0};
    switch (which) {
        case 0:
            return IOCTL_VYRUSB_BULK_READ;
        case 1:
            return sizeof vendor;
        case 2:
            return offsetof(VYRUSB_INTERFACE_INFO, Pipes) + sizeof info.Pipes[0];
        default:
            return IOCTL_VYRUSB_GET_DRIVER_VERSION;
    }
}
