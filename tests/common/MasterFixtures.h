// SPDX-License-Identifier: GPL-3.0-or-later
// Masters made by hand for tests: every pixel value + step x its index, with the settings given.
#pragma once

#include "calibration/Master.h"

inline Master MakeMaster(MasterKind kind, double exposure, double setTemp, int width, int height,
                         float value, int originX = 0, int originY = 0, int bin = 1,
                         const char* camera = "KX-1024", float step = 0.25f) {
    Master m;
    m.info.kind = kind;
    m.info.exposure = exposure;
    m.info.setTemp = setTemp;
    m.info.ccdTemp = setTemp + 0.03;
    m.info.binX = m.info.binY = bin;
    m.info.originX = originX;
    m.info.originY = originY;
    m.info.width = width;
    m.info.height = height;
    m.info.camera = camera;
    m.info.count = 20;
    m.info.dateObs = "2026-12-16T01:02:03";
    for (int i = 0; i < width * height; ++i) m.pixels.push_back(value + step * i);
    return m;
}
