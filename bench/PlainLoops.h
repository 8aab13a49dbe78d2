// SPDX-License-Identifier: GPL-3.0-or-later
// The plain loops that the image kernels are measured against: what straightforward code does
// with a look-up table or a histogram. PlainLoops.cpp is compiled at -O2 on its own, so the
// figures stand for such code in an ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>

// The display fill as a loop over the table: rows bottom-up, three equal bytes per pixel.
void PlainDisplayFill(const uint16_t* pixels, int32_t width, int32_t height, const uint8_t* lut,
                      uint8_t* bits, size_t stride);

// One 65536-bin histogram, cleared and then incremented once per pixel.
void PlainHistogram(const uint16_t* pixels, size_t count, uint32_t* histogram);
