// SPDX-License-Identifier: GPL-3.0-or-later
// One monochrome 16-bit image with its acquisition metadata, the results of its last analysis
// and the two levels it is drawn with. Only the user-interface thread touches a plane.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "image/AppliedCalibration.h"
#include "image/DisplayBitmap.h"
#include "image/ImageRect.h"
#include "image/PixelBuffer.h"

class CImagePlane {
  public:
    static constexpr int HistogramSize = 65536;
    static constexpr int GpsTimeSize = 64;

    CImagePlane();
    ~CImagePlane();
    CImagePlane(const CImagePlane&) = delete;
    CImagePlane& operator=(const CImagePlane&) = delete;

    // Frees the pixels and the histogram and zeroes the geometry, the acquisition numbers, the
    // masters applied, the display levels and what a file said of itself; keeps the cut-offs, the
    // power, the statistics, texts, GPS fields and temperatures.
    void Reset();
    // Frees any previous pixels and allocates Width x Height zeroed values. False (and no
    // pixels) when the size is negative or memory is exhausted.
    bool AllocatePixels();
    // LowCutoff, HighCutoff and DisplayPower from the "Analysis" settings.
    void LoadAnalysisSettings();
    // The pixel value, or 0 outside the image or without pixels.
    uint16_t GetPixel(int32_t column, int32_t row) const;
    // Histogram, statistics and automatic levels over the rectangle (empty: the whole frame
    // without its outermost rows and columns). False without pixels or histogram memory.
    bool Analyze(const ImageRect& region);
    // Takes the results of an analysis of the whole frame that other made of the same pixels:
    // histogram (the two exchange theirs), statistics and automatic levels.
    void TakeAnalysis(CImagePlane& other);
    // Everything from other but the pixels, the histogram and the ready picture: what a file
    // written from this plane needs besides the pixels.
    void CopyDescription(const CImagePlane& other);
    // Loads dimensions and pixels from a FITS or IMG file, chosen by the file's first bytes.
    bool ReadImageFile(const std::string& path);

    // Number of pixel values, or 0 when the dimensions are negative or empty.
    size_t PixelCount() const;

    int32_t BrightestX = 0;
    int32_t BrightestY = 0;
    int32_t Brightest = 0;
    int32_t DimmestX = 0;
    int32_t DimmestY = 0;
    int32_t Dimmest = 0;
    double Mean = 0;
    double StdDev = 0;
    double Mode = 0;
    double Median = 0;
    double LowCutoff = 0;
    double HighCutoff = 0;
    uint16_t AutoBlack = 0;
    uint16_t AutoWhite = 0;
    std::unique_ptr<uint32_t[]> Histogram;
    PixelBuffer<uint16_t> Pixels;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t OriginX = 0;
    int32_t OriginY = 0;
    int32_t BinX = 0;
    int32_t BinY = 0;
    int64_t ObservationTime = 0;
    double ExposureTime = 0;
    char GpsOpenTime[GpsTimeSize] = {};
    char GpsCloseTime[GpsTimeSize] = {};
    int32_t GpsStatus = 0;
    uint16_t DisplayBlack = 0;
    uint16_t DisplayWhite = 0;
    double DisplayPower = 0;
    double CcdTemperature = 0;
    double HeatsinkTemperature = 0;
    std::string CameraModel;
    std::string CameraMode;
    std::string CameraSerial;
    std::string ImageType;
    // The cooler's set-point in force when the frame was taken; not a number when the cooler
    // was off or the frame came from elsewhere.
    double SetPointTemperature = std::numeric_limits<double>::quiet_NaN();
    // The masters the frame was calibrated with as it arrived; empty for a raw frame.
    AppliedCalibration Calibration;
    // The filter in front of the sensor, and the focuser's position in steps and its
    // temperature, when the frame was taken: empty and not a number without a wheel or focuser
    // (or a temperature sensor on it).
    std::string FilterName;
    double FocuserPosition = std::numeric_limits<double>::quiet_NaN();
    double FocuserTemperature = std::numeric_limits<double>::quiet_NaN();
    // The value at which the camera's pixels clip, when the camera said; 0: not known.
    uint16_t SaturationLevel = 0;
    // What an opened file said of itself: its row order ("BOTTOM-UP" kept for a re-save, empty
    // for our own order) and its header cards as read. Both empty for a grabbed frame.
    std::string RowOrder;
    std::vector<std::string> HeaderCards;
    // The picture of a grabbed frame, built with it before it reached this thread.
    ReadyPicture Ready;
};
