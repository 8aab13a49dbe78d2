// SPDX-License-Identifier: GPL-3.0-or-later
// A master frame: the combination of many frames of one kind, with what it was made from.
#pragma once

#include <string>
#include <vector>

enum class MasterKind { Bias, Dark, Flat };
enum class CombineMethod { ClippedMean, Median };

struct MasterInfo {
    MasterKind kind = MasterKind::Bias;
    double exposure = 0;  // seconds
    double ccdTemp = 0;   // measured at the first frame
    double setTemp = 0;   // the cooler's set-point
    int binX = 1, binY = 1;
    int originX = 0, originY = 0;  // unbinned sensor pixels
    int width = 0, height = 0;     // binned pixels
    std::string camera;
    int count = 0;
    CombineMethod method = CombineMethod::ClippedMean;
    std::string dateObs;  // of the first frame
    std::string path;     // the file it was read from; empty before it is filed
};

struct Master {
    MasterInfo info;
    std::vector<float> pixels;  // width x height, row after row
};

// The IMAGETYP text of a master of that kind, and the kind of such a text (false: not a master).
const char* MasterKindText(MasterKind kind);
bool MasterKindFromText(const std::string& text, MasterKind& kind);
const char* CombineMethodText(CombineMethod method);
