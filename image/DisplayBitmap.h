// SPDX-License-Identifier: GPL-3.0-or-later
// The grey picture of an image plane that each view owns and rebuilds: a Windows
// device-independent bitmap of 32 bits a pixel (40-byte information header, top row first, each
// pixel the bytes B, G, R, 255), stretched linearly between the plane's display levels. Those
// are the bytes of the painter's own 32-bit RGB form, so the view draws it without converting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/PixelBuffer.h"

class CImagePlane;

struct DisplayBitmap {
    static constexpr size_t HeaderSize = 40;

    // The bitmap information header as stored in a file or handed to a drawing call,
    // little-endian: size 40, width, height (negative: top row first), 1 plane, 32 bits,
    // no compression, image size, resolutions 0, colours 0.
    std::array<uint8_t, HeaderSize> header{};
    // stride x cachedHeight bytes.
    PixelBuffer<uint8_t> bits;
    // The dimensions that header and bits were made for; 0 before the first build.
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    // The bits are sized for the picture but hold none of it: a ready picture that came as its
    // reduction alone (CompleteDisplayBitmap fills them when they are needed).
    bool bitsStale = false;

    // Bytes per row for an image width: 4 per pixel.
    static size_t StrideFor(int32_t width) { return static_cast<size_t>(width) * 4; }
    size_t Stride() const { return StrideFor(cachedWidth); }
};

// A picture reduced by a whole step for the zooms below 1 (ReduceBitmap), 32-bit pixels in
// width x height; step 0 when there is none.
struct BitmapReduction {
    std::vector<uint32_t> pixels;
    int step = 0;
    int width = 0;
    int height = 0;
};

// A picture built ahead, off the user-interface thread, together with the levels it was built
// for. A view takes it instead of building its own while those are still the plane's levels.
struct ReadyPicture {
    DisplayBitmap bitmap;
    uint16_t black = 0;
    uint16_t white = 0;
    bool ready = false;
    // Made with the picture when reductionStep is 2 or more: the step the view last drew at.
    BitmapReduction reduction;
    int reductionStep = 0;
};

enum class DisplayBuildResult {
    NothingToBuild,  // no plane, no pixels or an empty image: nothing built, nothing shown
    Failed,          // the bits could not be allocated; the message has been shown
    Built,           // rebuilt into the buffer of the previous build
    BuiltNewSize,    // rebuilt into a new buffer because the image size changed
};

// Grey level per 16-bit value: 0 below black, linear from black up to white (never above
// 254 there), 255 from white up. When white is not above black, a hard threshold at white.
void BuildDisplayLut(uint16_t black, uint16_t white, uint8_t (&lut)[65536]);

// Rebuilds the picture from the plane's pixels and display levels, reusing the bits while the
// size stays. Shows "Creating image bitmap." and then "Ready." in the first status pane. The
// view clears its selection before and refits its zoom after (on BuiltNewSize).
// With autoStretch the grey levels come from the automatic stretch of the plane's histogram
// (DisplayStretch.h) instead of the display levels; a plane not yet analysed is drawn linearly.
DisplayBuildResult BuildDisplayBitmap(DisplayBitmap& bitmap, const CImagePlane* plane,
                                      bool autoStretch = false);

// Fills bits left stale by a ready picture taken as its reduction alone, linearly at the plane's
// display levels (those it was taken at), and quietly: the frame's pane texts were shown when it
// was taken. True when the bits hold the picture; false without a plane or memory (the message
// has then been shown).
bool CompleteDisplayBitmap(DisplayBitmap& bitmap, const CImagePlane* plane);

// Sizes the plane's Ready picture and its reduction for the plane's size and the reduction step,
// so that a later PrepareReadyPicture allocates nothing; nothing is marked ready. False without
// a size or memory.
bool FitReadyPicture(CImagePlane& plane);

// Builds the plane's picture at its automatic levels into its Ready picture, quietly and on any
// thread: the rows are shared with a second thread. With a reduction step of 2 or more only the
// reduction is made, straight from the pixels, and the bits are left stale: the view draws the
// reduction and fills the bits only if it comes to need them. False (and nothing ready) without
// pixels or memory.
bool PrepareReadyPicture(CImagePlane& plane);

// Takes the plane's ready picture when it was built for the plane's display levels and the
// linear stretch, and its reduction into reduction; the view's previous bits go to the plane, to
// be built into for a later frame, with the reduction step it wants made for it (0: none).
// NothingToBuild when there is nothing to take. Shows the same pane texts as a build.
DisplayBuildResult TakeReadyPicture(DisplayBitmap& bitmap, BitmapReduction& reduction,
                                    int reductionStep, CImagePlane& plane, bool autoStretch);
