// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/PngFile.h"

#include <png.h>

#include <cstdio>

#include "files/SafeWrite.h"

bool WritePngFile(const std::string& path, int32_t width, int32_t height, const uint16_t* pixels) {
    if (pixels == nullptr && width > 0 && height > 0) return false;

    std::FILE* file = OpenOutputFile(path);
    if (file == nullptr) return false;

    // The structures must be created for the version of the libpng we link: it refuses any other
    // major.minor version.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        std::fclose(file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }

    // libpng reports its errors (a failed write, an image it refuses) by jumping back here. No
    // object with a destructor lives between this point and the jumps.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }

    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores samples most significant byte first; the buffer holds them little-endian.
    png_set_swap(png);
    for (int32_t row = 0; row < height; ++row) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               pixels + static_cast<size_t>(row) * static_cast<size_t>(width)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Whatever stdio still buffers reaches the disk only here; a full disk shows now.
    return std::fclose(file) == 0;
}
