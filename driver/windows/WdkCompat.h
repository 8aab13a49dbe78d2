// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel and USB headers of the mingw-w64 toolchain, made usable from C++.
#pragma once

// wdm.h defines two bit-test intrinsics that intrin.h (which it includes first) already
// defines; load intrin.h on its own and let wdm.h's copies take other names.
#include <intrin.h>
#define InterlockedBitTestAndSet VyrWdmInterlockedBitTestAndSet
#define InterlockedBitTestAndReset VyrWdmInterlockedBitTestAndReset
#include <ntddk.h>
#undef InterlockedBitTestAndSet
#undef InterlockedBitTestAndReset

// The USB headers declare C functions without extern "C".
extern "C" {
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>
}

// Sizes the toolchain's USB headers leave out.
#ifndef GET_USBD_INTERFACE_SIZE
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                              \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - \
     sizeof(USBD_PIPE_INFORMATION))
#endif
#ifndef GET_SELECT_INTERFACE_REQUEST_SIZE
#define GET_SELECT_INTERFACE_REQUEST_SIZE(numPipes) \
    (sizeof(struct _URB_SELECT_INTERFACE) + ((numPipes)-1) * sizeof(USBD_PIPE_INFORMATION))
#endif

#define VYR_WIDE_(s) L##s
