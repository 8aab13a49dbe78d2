// The one header through which driver sources reach the kernel and the USB stack: the real
// kernel headers when building the Windows driver, the user-mode stand-in otherwise.
#pragma once

#if defined(_WIN32)
#include "driver/windows/WdkCompat.h"
#else
#include "driver/host/HostUsb.h"
#endif

// A wide-character literal of the platform's WCHAR type.
#define VYR_WIDE(s) VYR_WIDE_(s)
