// SPDX-License-Identifier: GPL-3.0-or-later
// A rectangle in plane (or sensor) coordinates; right and bottom are exclusive.
#pragma once

struct ImageRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right == left || bottom == top; }
    bool operator==(const ImageRect&) const = default;
};
