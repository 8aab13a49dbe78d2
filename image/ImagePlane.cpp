// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImagePlane.h"

#include <cstring>
#include <utility>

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
    Ready = {};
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

void CImagePlane::TakeAnalysis(CImagePlane& other) {
    std::swap(Histogram, other.Histogram);
    BrightestX = other.BrightestX;
    BrightestY = other.BrightestY;
    Brightest = other.Brightest;
    DimmestX = other.DimmestX;
    DimmestY = other.DimmestY;
    Dimmest = other.Dimmest;
    Mean = other.Mean;
    StdDev = other.StdDev;
    Mode = other.Mode;
    Median = other.Median;
    AutoBlack = other.AutoBlack;
    AutoWhite = other.AutoWhite;
}

void CImagePlane::CopyDescription(const CImagePlane& other) {
    BrightestX = other.BrightestX;
    BrightestY = other.BrightestY;
    Brightest = other.Brightest;
    DimmestX = other.DimmestX;
    DimmestY = other.DimmestY;
    Dimmest = other.Dimmest;
    Mean = other.Mean;
    StdDev = other.StdDev;
    Mode = other.Mode;
    Median = other.Median;
    LowCutoff = other.LowCutoff;
    HighCutoff = other.HighCutoff;
    AutoBlack = other.AutoBlack;
    AutoWhite = other.AutoWhite;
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
    std::memcpy(GpsOpenTime, other.GpsOpenTime, sizeof GpsOpenTime);
    std::memcpy(GpsCloseTime, other.GpsCloseTime, sizeof GpsCloseTime);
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
