// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of masters. Its index is rebuilt from the files' headers, so masters copied in by
// hand count as much as those made here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/Master.h"

// What matching needs to know of a delivered frame.
struct FrameInfo {
    std::string camera;
    int binX = 1, binY = 1;
    int originX = 0, originY = 0;  // unbinned sensor pixels
    int width = 0, height = 0;     // binned pixels
    double exposure = 0;
    double setTemp = 0;
};

struct CalibrationMatch {
    std::optional<MasterInfo> bias, dark, flat;
    // The dark's share: frame = bias + darkScale x (dark - bias). 1 for a dark of the frame's
    // exposure, the exposure ratio for one scaled from another exposure.
    double darkScale = 1;
    // Why nothing (or not everything) matched, for the operator.
    std::string reason;
    bool Any() const { return bias || dark || flat; }
};

class CalibrationLibrary {
  public:
    explicit CalibrationLibrary(std::string folder);

    // Reads the header of every FITS file in the folder; returns the number of masters found.
    size_t Rebuild();
    const std::vector<MasterInfo>& Masters() const { return masters_; }
    const std::string& Folder() const { return folder_; }

    // Files the master under a name made of its kind and settings and adds it to the index.
    bool Store(Master& master, std::string& error);

    // Bias and dark within tolerance of the frame's set-point; a flat regardless of it.
    CalibrationMatch Match(const FrameInfo& frame, double tolerance = 1.0) const;

  private:
    std::string folder_;
    std::vector<MasterInfo> masters_;
};

// What the library is to hold, all at one set-point: for every binning a bias, darks of the
// listed exposures and a flat of the given exposure (0: none), each of count frames.
struct LibraryPlan {
    std::vector<int> binnings{1};
    bool bias = true;
    std::vector<double> darkExposures;
    double flatExposure = 0;
    int count = 20;
    double setTemp = -10;
};

// The masters of the plan that the library lacks for the camera's full frame (given at binning
// 1), as the settings to take them with, in the order they are best taken: bias before darks
// and flats, since scaling darks and making flats need it.
std::vector<MasterInfo> MissingMasters(const LibraryPlan& plan, const CalibrationLibrary& library,
                                       const FrameInfo& fullFrame, double tolerance = 1.0);

// Whether the master covers the frame: same camera and binning, and the frame's window inside
// the master's on the master's binned pixel grid.
bool MasterCovers(const MasterInfo& master, const FrameInfo& frame);
