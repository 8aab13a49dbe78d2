// SPDX-License-Identifier: GPL-3.0-or-later
// The IMG reader on arbitrary bytes, through an in-memory stream as the document hands it an
// open file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "files/ImgFile.h"
#include "image/ImagePlane.h"
#include "base/OperatorHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetMessageHandler([](const std::string&, MessageIcon) {});
        return true;
    }();
    (void)quiet;
    // fmemopen refuses an empty buffer; an empty file is /dev/null.
    std::FILE* file =
        size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (file == nullptr) return 0;
    CImagePlane plane;
    if (ReadImgFile(file, plane) && plane.PixelCount() > 0) {
        // every pixel the reader claims must be readable
        volatile uint16_t sum = 0;
        for (size_t i = 0; i < plane.PixelCount(); ++i) sum = sum + plane.Pixels[i];
    }
    std::fclose(file);
    return 0;
}
