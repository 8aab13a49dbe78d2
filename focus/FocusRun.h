// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of one focus or video run, frame by frame, for the Focus window's graph: the
// median half-flux radius of each measured frame and which frame was the sharpest so far.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

struct FocusPoint {
    int Frame = 0;   // frame number within the run, from 1
    double Hfr = 0;  // median half-flux radius, pixels; 0: no star measured
    int Stars = 0;
};

class FocusRunHistory {
  public:
    // Long video runs keep their most recent frames only.
    static constexpr size_t kMaxPoints = 10000;

    // A new run: everything of the last one goes.
    void Start(int run);
    int Run() const { return run_; }
    // Adds a frame of the current run; frames of another run are ignored.
    void Add(int run, const FocusPoint& point);

    const std::deque<FocusPoint>& Points() const { return points_; }
    // Index in Points() of the frame with the smallest HFR among those with stars; -1: none.
    int BestIndex() const { return best_; }

  private:
    void FindBest();

    int run_ = 0;
    std::deque<FocusPoint> points_;
    int best_ = -1;
};

// The figures as the window shows them. A width in pixels, followed by its angle in arcseconds
// when a pixel scale (arcseconds per pixel of the image) is known: "2.31 px (1.85")"; a dash
// without stars.
std::string FormatFocusWidth(double pixels, double arcsecPerPixel);
