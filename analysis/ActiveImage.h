// SPDX-License-Identifier: GPL-3.0-or-later
// What the analysis windows know of the image window that is active: something to compare by,
// its plane (which the document may replace or drop), its title, and a way to have its views
// redrawn after the levels changed. The main window fills it from the document it announces.
#pragma once

#include <functional>
#include <string>

#include "image/ImageRect.h"

class CImagePlane;

struct ActiveImage {
    const void* Document = nullptr;  // none when null
    std::function<CImagePlane*()> Plane;
    std::function<std::string()> Title;
    std::function<void(int hint)> UpdateAllViews;
    // The selected region in the plane's pixels; empty without a selection.
    std::function<ImageRect()> Region;

    bool IsNone() const { return Document == nullptr; }
    CImagePlane* CurrentPlane() const { return Document && Plane ? Plane() : nullptr; }
    std::string CurrentTitle() const { return Document && Title ? Title() : std::string(); }
    ImageRect CurrentRegion() const { return Document && Region ? Region() : ImageRect{}; }
    void UpdateViews(int hint) const {
        if (Document && UpdateAllViews) UpdateAllViews(hint);
    }
};
