// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit greyscale PNG export through libpng.
#pragma once

#include <cstdint>
#include <string>

// Writes width x height unsigned 16-bit values (host order, row 0 first) unchanged as a 16-bit
// greyscale PNG at compression level 9, replacing an existing file. False when the file cannot
// be created or written or the encoder refuses the image; shows no message (the caller does).
bool WritePngFile(const std::string& path, int32_t width, int32_t height, const uint16_t* pixels);
