// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImagePlane.h"

#include <cstring>
#include <utility>

#include "base/SettingsStore.h"

CImagePlane::CImagePlane() {
    // Reset leaves the cut-offs and power alone, so they come only from the settings here.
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
    // NaN here means not known, as the member comments describe.
    SetPointTemperature = std::numeric_limits<double>::quiet_NaN();
    Calibration = {};
    FilterName.clear();
    FocuserPosition = std::numeric_limits<double>::quiet_NaN();
    FocuserTemperature = std::numeric_limits<double>::quiet_NaN();
    RowOrder.clear();
    HeaderCards.clear();
    // This drops any ready picture and its reduction, along with their buffers.
    Ready = {};
}

size_t CImagePlane::PixelCount() const {
    // Negative dimensions are caught first, because converting them to size_t would give an
    // enormous count.
    if (Width <= 0 || Height <= 0) return 0;
    return static_cast<size_t>(Width) * static_cast<size_t>(Height);
}

bool CImagePlane::AllocatePixels() {
    Pixels.reset();
    // Any earlier pixels are already freed, so a failed allocation leaves the plane with none.
    if (Width < 0 || Height < 0) return false;
    // No exception path: a huge file header must fail cleanly.
    Pixels = AllocatePixelBuffer<uint16_t>(PixelCount());
    return Pixels != nullptr;
}

namespace {

// What an analysis finds besides the histogram.
void CopyStatistics(CImagePlane& to, const CImagePlane& from) {
    to.BrightestX = from.BrightestX;
    to.BrightestY = from.BrightestY;
    to.Brightest = from.Brightest;
    to.DimmestX = from.DimmestX;
    to.DimmestY = from.DimmestY;
    to.Dimmest = from.Dimmest;
    to.Mean = from.Mean;
    to.StdDev = from.StdDev;
    to.Mode = from.Mode;
    to.Median = from.Median;
    to.AutoBlack = from.AutoBlack;
    to.AutoWhite = from.AutoWhite;
}

}  // namespace

void CImagePlane::TakeAnalysis(CImagePlane& other) {
    // Swapping avoids copying the 65536 counts and hands this plane's previous histogram to other.
    std::swap(Histogram, other.Histogram);
    CopyStatistics(*this, other);
}

void CImagePlane::CopyDescription(const CImagePlane& other) {
    CopyStatistics(*this, other);
    LowCutoff = other.LowCutoff;
    HighCutoff = other.HighCutoff;
    Width = other.Width;
    Height = other.Height;
    OriginX = other.OriginX;
    OriginY = other.OriginY;
    BinX = other.BinX;
    BinY = other.BinY;
    ObservationTime = other.ObservationTime;
    ExposureTime = other.ExposureTime;
    GpsStatus = other.GpsStatus;
    DisplayBlack = other.DisplayBlack;
    DisplayWhite = other.DisplayWhite;
    DisplayPower = other.DisplayPower;
    CcdTemperature = other.CcdTemperature;
    HeatsinkTemperature = other.HeatsinkTemperature;
    CameraModel = other.CameraModel;
    CameraMode = other.CameraMode;
    CameraSerial = other.CameraSerial;
    ImageType = other.ImageType;
    SetPointTemperature = other.SetPointTemperature;
    Calibration = other.Calibration;
    FilterName = other.FilterName;
    FocuserPosition = other.FocuserPosition;
    FocuserTemperature = other.FocuserTemperature;
    RowOrder = other.RowOrder;
    HeaderCards = other.HeaderCards;
    // Both GPS time fields are copied as whole fixed 64-byte arrays, terminator and padding
    // included.
    std::memcpy(GpsOpenTime, other.GpsOpenTime, sizeof GpsOpenTime);
    std::memcpy(GpsCloseTime, other.GpsCloseTime, sizeof GpsCloseTime);
}

void CImagePlane::LoadAnalysisSettings() {
    // Only the constructor calls this, so a reused plane keeps its cut-offs and power through
    // Reset.
    LowCutoff = ReadSettingDouble("Analysis", "LCutoff", "0.05");
    HighCutoff = ReadSettingDouble("Analysis", "UCutoff", "0.001");
    DisplayPower = ReadSettingDouble("Analysis", "DisplayPower", "0.07");
}

uint16_t CImagePlane::GetPixel(int32_t column, int32_t row) const {
    // Rows are stored Width values apart, row 0 first. The index is computed in size_t so a large
    // frame cannot overflow it.
    if (!Pixels || column < 0 || row < 0 || column >= Width || row >= Height) return 0;
    return Pixels[static_cast<size_t>(row) * static_cast<size_t>(Width) + column];
}
