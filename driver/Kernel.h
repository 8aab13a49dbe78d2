// SPDX-License-Identifier: GPL-3.0-or-later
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

// A trace line for a failure path: a no-op unless the build enables kernel debug output (the
// host always keeps the lines, for the tests).
#define VYR_TRACE(format, ...)                                            \
    do {                                                                  \
        KdPrintEx((DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL,               \
                   "VYRUSB64: " format "\n" __VA_OPT__(, ) __VA_ARGS__)); \
    } while (0)

// Words that one path writes while others read them without a lock. Aligned loads and stores
// are atomic on the driver's processors; the host build says so to its race checker too.
#if defined(_WIN32)
inline BOOLEAN VyrReadFlag(const volatile BOOLEAN* Flag) {
    return *Flag;
}
inline void VyrWriteFlag(volatile BOOLEAN* Flag, BOOLEAN Value) {
    *Flag = Value;
}
inline ULONG VyrReadUlong(const volatile ULONG* Word) {
    return *Word;
}
inline void VyrWriteUlong(volatile ULONG* Word, ULONG Value) {
    *Word = Value;
}
#else
inline BOOLEAN VyrReadFlag(const volatile BOOLEAN* Flag) {
    return __atomic_load_n(Flag, __ATOMIC_ACQUIRE);
}
inline void VyrWriteFlag(volatile BOOLEAN* Flag, BOOLEAN Value) {
    __atomic_store_n(Flag, Value, __ATOMIC_RELEASE);
}
inline ULONG VyrReadUlong(const volatile ULONG* Word) {
    return __atomic_load_n(Word, __ATOMIC_ACQUIRE);
}
inline void VyrWriteUlong(volatile ULONG* Word, ULONG Value) {
    __atomic_store_n(Word, Value, __ATOMIC_RELEASE);
}
#endif
