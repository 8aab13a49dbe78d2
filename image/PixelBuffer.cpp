// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/PixelBuffer.h"

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* AllocateZeroedBytes(std::size_t bytes) noexcept {
    // Below one huge page plain calloc does; a zero request asks for one byte so that success is
    // not a null pointer, which callers read as failure.
    if (bytes < kHugePage) return std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
    // Rounded up to whole huge pages, as aligned_alloc wants a multiple of the alignment: 3 MiB
    // becomes 4 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (!memory) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(memory, rounded, MADV_HUGEPAGE);  // only advice: failure leaves ordinary pages
#endif
    std::memset(memory, 0, bytes);
    return memory;
}
