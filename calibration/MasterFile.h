// SPDX-License-Identifier: GPL-3.0-or-later
// Masters as 32-bit floating-point FITS images with their provenance in the header, and the
// reading of the frames they are made from.
#pragma once

#include <fitsio.h>

#include <string>
#include <vector>

#include "calibration/Master.h"

// Writes through a temporary file, so that a failure leaves no half-made master.
bool WriteMasterFile(const std::string& path, const Master& master, std::string& error);
// The header alone; false for a file that is not a master this program can use.
bool ReadMasterInfo(const std::string& path, MasterInfo& info, std::string& error);
bool ReadMasterFile(const std::string& path, Master& master, std::string& error);

struct CombineRequest;

// A master of the given kind from frame files: the combination of request (whose size and reader
// are filled in here) over them, with their first frame's settings and the set-point given.
bool MakeMasterFromFiles(const std::vector<std::string>& paths, MasterKind kind, double setTemp,
                         CombineRequest request, Master& master, std::string& error);

// The frames of one master, open all at once and read band by band.
class FitsFrameSet {
  public:
    FitsFrameSet() = default;
    ~FitsFrameSet();
    FitsFrameSet(const FitsFrameSet&) = delete;
    FitsFrameSet& operator=(const FitsFrameSet&) = delete;

    // Every file must be a two-axis image of the first one's size.
    bool Open(const std::vector<std::string>& paths, std::string& error);
    bool ReadRows(int frame, int row, int count, float* out);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return static_cast<int>(files_.size()); }
    // EXPTIME, CCD-TEMP, binning, origin, INSTRUME and DATE-OBS of the first frame; keys that
    // are missing keep their defaults.
    MasterInfo FirstFrameInfo() const;

  private:
    std::vector<fitsfile*> files_;
    int width_ = 0, height_ = 0;
};
