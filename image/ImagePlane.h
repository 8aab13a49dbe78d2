// One monochrome 16-bit image with its acquisition metadata, the results of its last analysis
// and the two levels it is drawn with. Only the user-interface thread touches a plane.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

    // Frees the pixels and the histogram and zeroes the geometry, the acquisition numbers and
    // the display levels; keeps the cut-offs, the power, the statistics, texts, GPS fields and
    // temperatures.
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
};
