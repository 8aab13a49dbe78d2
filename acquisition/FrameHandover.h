// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of a finished frame from the grab block to an image plane.
#pragma once

#include <cstdint>

#include "image/PixelBuffer.h"

class CImagePlane;
struct GrabParams;

inline constexpr char kNoFrameMemoryMessage[] = "Could not allocate memory for data buffer.";

// Gives the plane the block's frame: size, origin and binning, exposure in seconds, start
// time, temperatures, camera texts, the masters applied, GPS fields, then the pixels.
//
// The pixels change hands instead of being copied: filled, the buffer the worker read the frame
// into (block.buffer), becomes the plane's, and filled takes the plane's previous buffer for the
// next frame, so a run of equal frames allocates nothing. When that one is missing or of another
// size, filled is left empty: the worker allocates the next buffer, off the user-interface
// thread. Without a frame to take the operator is told, the plane is Reset and the result is
// false.
bool HandOverFrame(const GrabParams& block, PixelBuffer<std::uint16_t>& filled, CImagePlane& plane);
