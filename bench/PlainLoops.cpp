// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/PlainLoops.h"

#include <cstring>

void PlainDisplayFill(const uint16_t* pixels, int32_t width, int32_t height, const uint8_t* lut,
                      uint8_t* bits, size_t stride) {
    for (int32_t k = 0; k < height; ++k) {
        const uint16_t* source = pixels + static_cast<size_t>(k) * width;
        uint8_t* row = bits + static_cast<size_t>(k) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // Each table byte is written to the first three bytes of a four-byte pixel and the
            // fourth is 255, so stride must hold at least 4 * width bytes.
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = lut[source[x]];
            row[4 * x + 3] = 255;
        }
    }
}

void PlainHistogram(const uint16_t* pixels, size_t count, uint32_t* histogram) {
    // histogram must hold all 65536 bins, one per uint16 value.
    std::memset(histogram, 0, 65536 * sizeof(uint32_t));
    for (size_t i = 0; i < count; ++i) ++histogram[pixels[i]];
}
