// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/FocusRun.h"

#include <cstdio>

void FocusRunHistory::Start(int run) {
    run_ = run;
    points_.clear();
    // Indices into the old run's points would mean nothing in the new one.
    best_ = -1;
}

void FocusRunHistory::Add(int run, const FocusPoint& point) {
    if (run != run_) return;
    points_.push_back(point);
    // Popping the front shifts every index by one and may remove the best frame itself, so the
    // best is found again by a full scan.
    if (points_.size() > kMaxPoints) {
        points_.pop_front();
        FindBest();
        return;
    }
    const int index = static_cast<int>(points_.size()) - 1;
    // The strict < keeps the earlier of two frames with equal HFR.
    if (point.Stars > 0 && point.Hfr > 0 && (best_ < 0 || point.Hfr < points_[best_].Hfr))
        best_ = index;
}

void FocusRunHistory::FindBest() {
    best_ = -1;
    for (size_t i = 0; i < points_.size(); ++i) {
        const FocusPoint& p = points_[i];
        if (p.Stars > 0 && p.Hfr > 0 && (best_ < 0 || p.Hfr < points_[best_].Hfr))
            best_ = static_cast<int>(i);
    }
}

std::string FormatFocusWidth(double pixels, double arcsecPerPixel) {
    // The negated test also sends NaN to the dash.
    if (!(pixels > 0)) return "\xE2\x80\x94";  // an em dash
    char text[64];
    if (arcsecPerPixel > 0)
        std::snprintf(text, sizeof text, "%.2f px (%.2f\")", pixels, pixels * arcsecPerPixel);
    else
        std::snprintf(text, sizeof text, "%.2f px", pixels);
    return text;
}
