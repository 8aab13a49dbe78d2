// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayBitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/OperatorHooks.h"
#include "base/ProfilingTimer.h"
#include "image/BitmapRows.h"
#include "image/DisplayFill.h"
#include "image/DisplayStretch.h"
#include "image/ImagePlane.h"
#include "image/SecondThread.h"

namespace {

// Writes the low bytes of value, least significant first. For example, 0x0102 written as 2 bytes
// gives 02 01.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays out a BITMAPINFOHEADER for 32-bit uncompressed pixels. Every field not written here stays 0
// because of the fill.
void FillHeader(std::array<uint8_t, DisplayBitmap::HeaderSize>& header, int32_t width,
                int32_t height, size_t imageSize) {
    header.fill(0);
    PutLittleEndian(&header[0], DisplayBitmap::HeaderSize, 4);  // biSize
    PutLittleEndian(&header[4], static_cast<uint32_t>(width), 4);
    // A negative height makes the bitmap top-down. Row 0 of bits is then the picture's top row,
    // which is what TopRow in BitmapRows expects.
    PutLittleEndian(&header[8], static_cast<uint32_t>(-height), 4);
    PutLittleEndian(&header[12], 1, 2);   // planes
    PutLittleEndian(&header[14], 32, 2);  // bits per pixel
    // Compression 0 (none). An uncompressed bitmap may give its image size as 0, which is
    // what a picture too large for the 32-bit field gets.
    PutLittleEndian(&header[20], imageSize <= UINT32_MAX ? static_cast<uint32_t>(imageSize) : 0, 4);
}

// Makes the bits fit the image size, reusing them while it stays. False when they cannot be
// allocated; the old size is then forgotten too, so a later image of that size cannot fill a
// missing buffer.
bool FitBits(DisplayBitmap& bitmap, int32_t width, int32_t height, bool& sizeChanged) {
    sizeChanged = false;
    // Same size with a buffer already present: the buffer is reused and sizeChanged stays false.
    if (width == bitmap.cachedWidth && height == bitmap.cachedHeight && bitmap.bits) return true;
    const size_t bytes = DisplayBitmap::StrideFor(width) * static_cast<size_t>(height);
    FillHeader(bitmap.header, width, height, bytes);
    // Releasing the old buffer before requesting the new one means the two are never held at once.
    bitmap.bits.reset();
    bitmap.bits = AllocatePixelBuffer<uint8_t>(bytes);
    // Sizes go to 0 on failure, so the reuse test above cannot match a missing buffer.
    bitmap.cachedWidth = bitmap.bits ? width : 0;
    bitmap.cachedHeight = bitmap.bits ? height : 0;
    sizeChanged = true;
    return bitmap.bits != nullptr;
}

}  // namespace

// Maps black to 0 and white to 255 in a straight line, rounding down. For example, with black 1000
// and white 2000 the scale is 0.255: 999 gives 0, 1500 gives 127, 1999 gives 254, and 2000 and
// above give 255. When white is at or below black, the loop does not run and the last fill covers
// every value from white up.
void BuildDisplayLut(uint16_t black, uint16_t white, uint8_t (&lut)[65536]) {
    // The three fills in this order make white at or below black a threshold at white.
    const double scale = 255.0 / (static_cast<double>(white) - static_cast<double>(black));
    std::memset(lut, 0, black);
    for (unsigned v = black; v < white; ++v)
        lut[v] = static_cast<uint8_t>(static_cast<double>(v - black) * scale);
    std::memset(lut + white, 255, 65536 - size_t{white});
}

namespace {

// The picture of the plane into bitmap: Failed when the bits cannot be allocated.
DisplayBuildResult FillBitmap(DisplayBitmap& bitmap, const CImagePlane& plane, bool autoStretch) {
    const int32_t width = plane.Width;
    const int32_t height = plane.Height;
    const size_t stride = DisplayBitmap::StrideFor(width);
    bool sizeChanged = false;
    if (!FitBits(bitmap, width, height, sizeChanged)) return DisplayBuildResult::Failed;

    // The table holds one grey for each possible 16-bit value, indexed by the pixel itself.
    uint8_t lut[65536];
    AutoStretch stretch;
    // The stretch is used only when it is asked for, the plane has a histogram, and
    // ComputeAutoStretch succeeds. Otherwise the picture is drawn linearly between the plane's
    // display levels.
    if (autoStretch && plane.Histogram && ComputeAutoStretch(plane.Histogram.get(), stretch)) {
        // The vector kernels compute the linear levels themselves; the table kernel draws any
        // curve at the same cost per pixel.
        BuildStretchLut(stretch, lut);
        FillDisplayRows(DisplayFillKernel::Portable, plane.Pixels.get(), width, height,
                        plane.DisplayBlack, plane.DisplayWhite, lut, bitmap.bits.get(), stride);
    } else {
        BuildDisplayLut(plane.DisplayBlack, plane.DisplayWhite, lut);
        FillDisplayRows(FastestDisplayFillKernel(), plane.Pixels.get(), width, height,
                        plane.DisplayBlack, plane.DisplayWhite, lut, bitmap.bits.get(), stride);
    }
    // The bits now match the plane. CompleteDisplayBitmap redraws only while this flag is set.
    bitmap.bitsStale = false;
    return sizeChanged ? DisplayBuildResult::BuiltNewSize : DisplayBuildResult::Built;
}

// False for a null plane, a zero width or height, or no pixel buffer.
bool HasPixels(const CImagePlane* plane) {
    return plane && plane->Width > 0 && plane->Height > 0 && plane->Pixels;
}

constexpr const char* kNoBitmapMemoryMessage = "Could not allocate memory for bitmap.";

}  // namespace

// Returns FillBitmap's result. BuiltNewSize tells the caller the bitmap's dimensions changed.
DisplayBuildResult BuildDisplayBitmap(DisplayBitmap& bitmap, const CImagePlane* plane,
                                      bool autoStretch) {
    if (!HasPixels(plane)) return DisplayBuildResult::NothingToBuild;

    ProfilingTimer timer("Bitmap");
    SetStatusText(PaneMessage, "Creating image bitmap.");
    const DisplayBuildResult result = FillBitmap(bitmap, *plane, autoStretch);
    if (result == DisplayBuildResult::Failed) {
        ShowMessage(kNoBitmapMemoryMessage, MessageIcon::Warning);
        return result;
    }
    timer.Stop();
    SetStatusText(PaneMessage, "Ready.");
    return result;
}

bool CompleteDisplayBitmap(DisplayBitmap& bitmap, const CImagePlane* plane) {
    // Bits not stale: they are already complete, and only their presence is reported.
    if (!bitmap.bitsStale) return bitmap.bits != nullptr;
    if (!HasPixels(plane)) return false;
    ProfilingTimer timer("Bitmap");
    // The bits are drawn linearly at the plane's display levels, never auto-stretched.
    if (FillBitmap(bitmap, *plane, false) == DisplayBuildResult::Failed) {
        ShowMessage(kNoBitmapMemoryMessage, MessageIcon::Warning);
        return false;
    }
    return true;
}

bool FitReadyPicture(CImagePlane& plane) {
    ReadyPicture& ready = plane.Ready;
    // Cleared first, so a failure below leaves no earlier picture marked ready.
    ready.ready = false;
    if (plane.Width <= 0 || plane.Height <= 0) return false;
    bool sizeChanged = false;
    if (!FitBits(ready.bitmap, plane.Width, plane.Height, sizeChanged)) return false;
    BitmapReduction& reduction = ready.reduction;
    const int step = ready.reductionStep;
    // A step below 2 means no reduction. For example, with step 4 a 1001-pixel width gives 251
    // reduced pixels.
    reduction.step = step >= 2 ? step : 0;
    if (reduction.step) {
        reduction.width = (plane.Width + step - 1) / step;
        reduction.height = (plane.Height + step - 1) / step;
        reduction.pixels.resize(static_cast<size_t>(reduction.width) * reduction.height);
    }
    return true;
}

bool PrepareReadyPicture(CImagePlane& plane) {
    if (!plane.Pixels || !FitReadyPicture(plane)) return false;
    ReadyPicture& ready = plane.Ready;
    // The picture is drawn at the automatic levels. TakeReadyPicture accepts it only if the
    // display levels still equal them.
    ready.black = plane.AutoBlack;
    ready.white = plane.AutoWhite;
    uint8_t lut[65536];
    BuildDisplayLut(ready.black, ready.white, lut);
    BitmapReduction& reduction = ready.reduction;
    const int step = reduction.step;
    const int32_t width = plane.Width;
    const uint16_t* const pixels = plane.Pixels.get();
    // The upper half of the rows on a second thread; the halves meet at a whole block.
    const int block = std::max(1, step);
    // For example, with height 1001 and step 4, 1001 / 2 / 4 gives 125 block rows (500 picture
    // rows) for the first task and 126 for the second. Without a step, block is 1, so the split is
    // 500 rows and 501.
    const int32_t upperBlocks = plane.Height / 2 / block;
    const int32_t upper = upperBlocks * block;
    if (step) {
        // Drawn reduced, the whole picture would only be read once to be reduced.
        const BlockReduction how = ReductionForStep(step);
        // Each call writes only its own block rows of reduction.pixels, so the two threads never
        // write the same row.
        auto reduce = [&](int firstBlock, int blocks) {
            ReducePixels(pixels, width, plane.Height, ready.black, ready.white, lut, step, how,
                         reduction.pixels.data(), static_cast<size_t>(reduction.width), firstBlock,
                         blocks);
        };
        RunOnTwoThreads([&] { reduce(0, upperBlocks); },
                        [&] { reduce(upperBlocks, reduction.height - upperBlocks); });
        // Only the reduction is made. The full-size bits are marked stale so that
        // CompleteDisplayBitmap draws them when they are needed.
        ready.bitmap.bitsStale = true;
        ready.ready = true;
        return true;
    }
    const size_t stride = ready.bitmap.Stride();
    const DisplayFillKernel kernel = FastestDisplayFillKernel();
    auto fillRows = [&](int32_t first, int32_t rows) {
        FillDisplayRows(kernel, pixels + static_cast<size_t>(first) * width, width, rows,
                        ready.black, ready.white, lut,
                        ready.bitmap.bits.get() + static_cast<size_t>(first) * stride, stride);
    };
    // Each task draws its own disjoint range of rows into the shared bitmap.
    RunOnTwoThreads([&] { fillRows(0, upper); }, [&] { fillRows(upper, plane.Height - upper); });
    ready.bitmap.bitsStale = false;
    ready.ready = true;
    return true;
}

DisplayBuildResult TakeReadyPicture(DisplayBitmap& bitmap, BitmapReduction& reduction,
                                    int reductionStep, CImagePlane& plane, bool autoStretch) {
    ReadyPicture& ready = plane.Ready;
    // A prepared picture is used only when it was drawn linearly at the current display levels and
    // at the plane's current size.
    if (!ready.ready || autoStretch || ready.black != plane.DisplayBlack ||
        ready.white != plane.DisplayWhite || ready.bitmap.cachedWidth != plane.Width ||
        ready.bitmap.cachedHeight != plane.Height)
        return DisplayBuildResult::NothingToBuild;
    SetStatusText(PaneMessage, "Creating image bitmap.");
    // Compared before the swap, against the caller's old bitmap.
    const bool sizeChanged =
        bitmap.cachedWidth != plane.Width || bitmap.cachedHeight != plane.Height;
    // The buffers are swapped, not copied. The caller's previous bitmap and reduction go into the
    // ready slot, where FitBits can reuse them for the next picture of the same size.
    std::swap(bitmap, ready.bitmap);
    std::swap(reduction, ready.reduction);
    ready.ready = false;
    // The caller's step is kept for the next FitReadyPicture.
    ready.reductionStep = reductionStep;
    SetStatusText(PaneMessage, "Ready.");
    return sizeChanged ? DisplayBuildResult::BuiltNewSize : DisplayBuildResult::Built;
}
