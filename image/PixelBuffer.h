// SPDX-License-Identifier: GPL-3.0-or-later
// Zeroed pixel buffers for whole frames.
//
// A 16-megapixel frame spans eight thousand 4 KiB pages, and on virtual machines the first touch
// of each costs more than reading the frame itself. Buffers of 2 MiB and more are therefore
// aligned so that the kernel can back them with huge pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

struct PixelBufferFree {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

template <typename T>
using PixelBuffer = std::unique_ptr<T[], PixelBufferFree>;

// Zero-filled memory of the given size, or null when it cannot be had.
void* AllocateZeroedBytes(std::size_t bytes) noexcept;

template <typename T>
PixelBuffer<T> AllocatePixelBuffer(std::size_t count) noexcept {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    return PixelBuffer<T>(static_cast<T*>(AllocateZeroedBytes(count * sizeof(T))));
}
