// SPDX-License-Identifier: GPL-3.0-or-later
// The per-pixel part of the display rendering: 16-bit pixels to rows of 32-bit grey pixels.
// The vector kernels compute each grey level with the same double-precision steps as the
// look-up table, so every kernel gives the same bytes; tests run each one the machine has.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DisplayFillKernel { Portable, Avx2, Avx512 };

// "Portable", "AVX2", "AVX-512", for test and benchmark names.
const char* DisplayFillKernelName(DisplayFillKernel kernel);
bool DisplayFillKernelAvailable(DisplayFillKernel kernel);
// The widest kernel that this processor runs.
DisplayFillKernel FastestDisplayFillKernel();

// Writes width x height pixels as 32-bit grey pixels (bytes B, G, R, 255) into rows of stride
// bytes, image row 0 first; bytes past the pixels of a row are not written. lut is the table
// that BuildDisplayLut made for black and white.
void FillDisplayRows(DisplayFillKernel kernel, const uint16_t* pixels, int32_t width,
                     int32_t height, uint16_t black, uint16_t white, const uint8_t* lut,
                     uint8_t* bits, size_t stride);
