// SPDX-License-Identifier: GPL-3.0-or-later
// ReadImageFile on arbitrary file contents: the format mark, the IMG reader and the FITS
// reader through CFITSIO.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/ImagePlane.h"
#include "base/OperatorHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        SetMessageHandler([](const std::string&, MessageIcon) {});
        return "/tmp/lumenta-fuzz-" + std::to_string(getpid()) + ".fit";
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CImagePlane plane;
    if (plane.ReadImageFile(path) && plane.PixelCount() > 0) {
        volatile uint16_t sum = 0;
        for (size_t i = 0; i < plane.PixelCount(); ++i) sum = sum + plane.Pixels[i];
    }
    return 0;
}
