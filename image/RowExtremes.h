// The smallest and largest value of a run of 16-bit pixels, the part of the analysis pass
// that vector instructions speed up. Tests run every kernel the machine has.
#pragma once

#include <cstddef>
#include <cstdint>

struct RowExtremes {
    unsigned minimum;  // 65535 for an empty run
    unsigned maximum;  // 0 for an empty run
};

enum class RowExtremesKernel { Portable, Avx2 };

bool RowExtremesKernelAvailable(RowExtremesKernel kernel);
// The widest kernel that this processor runs.
RowExtremesKernel FastestRowExtremesKernel();

RowExtremes FindRowExtremes(RowExtremesKernel kernel, const uint16_t* pixels, size_t count);
