// SPDX-License-Identifier: GPL-3.0-or-later
// Image planes for tests: from a small table of rows, or filled by a function of (x, y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "image/ImagePlane.h"

// A width x height plane whose pixel (x, y) is value(x, y).
template <typename Fill>
std::unique_ptr<CImagePlane> MakePlane(int width, int height, Fill value) {
    auto plane = std::make_unique<CImagePlane>();
    plane->Width = width;
    plane->Height = height;
    if (!plane->AllocatePixels()) throw std::runtime_error("test plane: no memory");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane->Pixels[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(value(x, y));
    return plane;
}

// A plane from rows written out in the test, top row first: {{1, 2}, {3, 4}}.
inline std::unique_ptr<CImagePlane> MakePlane(
    std::initializer_list<std::initializer_list<uint16_t>> rows) {
    const int height = static_cast<int>(rows.size());
    const int width = height ? static_cast<int>(rows.begin()->size()) : 0;
    for (const auto& row : rows)
        if (static_cast<int>(row.size()) != width) throw std::invalid_argument("ragged rows");
    auto plane = std::make_unique<CImagePlane>();
    plane->Width = width;
    plane->Height = height;
    if (!plane->AllocatePixels()) throw std::runtime_error("test plane: no memory");
    size_t i = 0;
    for (const auto& row : rows)
        for (uint16_t v : row) plane->Pixels[i++] = v;
    return plane;
}
