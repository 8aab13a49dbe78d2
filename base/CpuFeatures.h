// SPDX-License-Identifier: GPL-3.0-or-later
// Processor features, asked once at first use. Kernels are chosen by these at run time and not
// by an ifunc, whose resolver runs before a sanitizer's runtime is ready.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline bool CpuHasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}
#endif
