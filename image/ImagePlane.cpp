// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImagePlane.h"

#include "base/SettingsStore.h"

CImagePlane::CImagePlane() {
    Reset();
    LoadAnalysisSettings();
}

CImagePlane::~CImagePlane() {
    Reset();
}

void CImagePlane::Reset() {
    Pixels.reset();
    Histogram.reset();
    Width = 0;
    Height = 0;
    OriginX = 0;
    OriginY = 0;
    BinX = 0;
    BinY = 0;
    ObservationTime = 0;
    ExposureTime = 0;
    DisplayBlack = 0;
    DisplayWhite = 0;
    SetPointTemperature = std::numeric_limits<double>::quiet_NaN();
    Calibration = {};
    FilterName.clear();
    FocuserPosition = std::numeric_limits<double>::quiet_NaN();
    FocuserTemperature = std::numeric_limits<double>::quiet_NaN();
    RowOrder.clear();
    HeaderCards.clear();
}

size_t CImagePlane::PixelCount() const {
    if (Width <= 0 || Height <= 0) return 0;
    return static_cast<size_t>(Width) * static_cast<size_t>(Height);
}

bool CImagePlane::AllocatePixels() {
    Pixels.reset();
    if (Width < 0 || Height < 0) return false;
    // No exception path: a huge file header must fail cleanly.
    Pixels = AllocatePixelBuffer<uint16_t>(PixelCount());
    return Pixels != nullptr;
}

void CImagePlane::LoadAnalysisSettings() {
    LowCutoff = ReadSettingDouble("Analysis", "LCutoff", "0.05");
    HighCutoff = ReadSettingDouble("Analysis", "UCutoff", "0.001");
    DisplayPower = ReadSettingDouble("Analysis", "DisplayPower", "0.07");
}

uint16_t CImagePlane::GetPixel(int32_t column, int32_t row) const {
    if (!Pixels || column < 0 || row < 0 || column >= Width || row >= Height) return 0;
    return Pixels[static_cast<size_t>(row) * static_cast<size_t>(Width) + column];
}
