// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayBitmap.h"

#include <cstring>

#include "base/OperatorHooks.h"
#include "base/ProfilingTimer.h"
#include "image/DisplayFill.h"
#include "image/DisplayStretch.h"
#include "image/ImagePlane.h"

namespace {

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void FillHeader(std::array<uint8_t, DisplayBitmap::HeaderSize>& header, int32_t width,
                int32_t height, size_t imageSize) {
    header.fill(0);
    PutLittleEndian(&header[0], DisplayBitmap::HeaderSize, 4);  // biSize
    PutLittleEndian(&header[4], static_cast<uint32_t>(width), 4);
    PutLittleEndian(&header[8], static_cast<uint32_t>(height), 4);
    PutLittleEndian(&header[12], 1, 2);   // planes
    PutLittleEndian(&header[14], 24, 2);  // bits per pixel
    // Compression 0 (none). An uncompressed bitmap may give its image size as 0, which is
    // what a picture too large for the 32-bit field gets.
    PutLittleEndian(&header[20], imageSize <= UINT32_MAX ? static_cast<uint32_t>(imageSize) : 0, 4);
}

}  // namespace

void BuildDisplayLut(uint16_t black, uint16_t white, uint8_t (&lut)[65536]) {
    // The three fills in this order make white at or below black a threshold at white.
    const double scale = 255.0 / (static_cast<double>(white) - static_cast<double>(black));
    std::memset(lut, 0, black);
    for (unsigned v = black; v < white; ++v)
        lut[v] = static_cast<uint8_t>(static_cast<double>(v - black) * scale);
    std::memset(lut + white, 255, 65536 - size_t{white});
}

DisplayBuildResult BuildDisplayBitmap(DisplayBitmap& bitmap, const CImagePlane* plane,
                                      bool autoStretch) {
    if (!plane || plane->Width <= 0 || plane->Height <= 0 || !plane->Pixels)
        return DisplayBuildResult::NothingToBuild;

    ProfilingTimer timer("Bitmap");
    SetStatusText(PaneMessage, "Creating image bitmap.");

    const int32_t width = plane->Width;
    const int32_t height = plane->Height;
    const size_t stride = DisplayBitmap::StrideFor(width);
    bool sizeChanged = false;
    if (width != bitmap.cachedWidth || height != bitmap.cachedHeight) {
        const size_t bytes = stride * static_cast<size_t>(height);
        FillHeader(bitmap.header, width, height, bytes);
        bitmap.bits.reset();
        // Zeroed, so the padding bytes that the fill never writes hold no stale memory.
        bitmap.bits = AllocatePixelBuffer<uint8_t>(bytes);
        if (!bitmap.bits) {
            // Forget the old size too: a later image of that size must not fill a missing buffer.
            bitmap.cachedWidth = 0;
            bitmap.cachedHeight = 0;
            ShowMessage("Could not allocate memory for bitmap.", MessageIcon::Warning);
            return DisplayBuildResult::Failed;
        }
        bitmap.cachedWidth = width;
        bitmap.cachedHeight = height;
        sizeChanged = true;
    }

    uint8_t lut[65536];
    AutoStretch stretch;
    if (autoStretch && plane->Histogram && ComputeAutoStretch(plane->Histogram.get(), stretch)) {
        // The vector kernels compute the linear levels themselves; the table kernel draws any
        // curve at the same cost per pixel.
        BuildStretchLut(stretch, lut);
        FillDisplayRows(DisplayFillKernel::Portable, plane->Pixels.get(), width, height,
                        plane->DisplayBlack, plane->DisplayWhite, lut, bitmap.bits.get(), stride);
    } else {
        BuildDisplayLut(plane->DisplayBlack, plane->DisplayWhite, lut);
        FillDisplayRows(FastestDisplayFillKernel(), plane->Pixels.get(), width, height,
                        plane->DisplayBlack, plane->DisplayWhite, lut, bitmap.bits.get(), stride);
    }

    timer.Stop();
    SetStatusText(PaneMessage, "Ready.");
    return sizeChanged ? DisplayBuildResult::BuiltNewSize : DisplayBuildResult::Built;
}
