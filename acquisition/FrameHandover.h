// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of a finished frame from the grab block to an image plane.
#pragma once

class CImagePlane;
struct GrabParams;

inline constexpr char kNoFrameMemoryMessage[] = "Could not allocate memory for data buffer.";

// Gives the plane the block's frame: size, origin and binning, exposure in seconds, start
// time, temperatures, camera texts, the masters applied, GPS fields, then a copy of the pixels.
// When the pixels cannot be allocated the operator is told, the plane is Reset and the result is
// false.
bool HandOverFrame(const GrabParams& block, CImagePlane& plane);
