// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit greyscale PNG export. The file is laid out here and deflated by libdeflate at level 9:
// zlib's level 9 spends seconds on a noisy 16-megapixel frame for a file no smaller.
#pragma once

#include <cstdint>
#include <string>

// Writes width x height unsigned 16-bit values (host order, row 0 first) unchanged as a 16-bit
// greyscale PNG at compression level 9, replacing an existing file. False when the image is
// empty or its pixels missing (no file is made then), or when the file cannot be created or
// written or the compressor cannot be set up; shows no message (the caller does).
bool WritePngFile(const std::string& path, int32_t width, int32_t height, const uint16_t* pixels);
