// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/FrameHandover.h"

#include <cstring>
#include <utility>

#include "acquisition/GrabParams.h"
#include "base/OperatorHooks.h"
#include "image/ImagePlane.h"

namespace {

// The block's texts are fixed fields whose terminator may have been overwritten by a careless
// writer; never read past the field.
std::string FieldText(const char* field, std::size_t size) {
    // strnlen stops at size when there is no zero byte, so the text ends at the field's end.
    return std::string(field, strnlen(field, size));
}

}  // namespace

namespace {

// Warning, Reset and false in one call lets each refusal return through here.
bool NoFrameMemory(CImagePlane& plane) {
    ShowMessage(kNoFrameMemoryMessage, MessageIcon::Warning);
    plane.Reset();
    return false;
}

}  // namespace

bool HandOverFrame(const GrabParams& block, PixelBuffer<std::uint16_t>& filled,
                   CImagePlane& plane) {
    // The old size is taken before the block's width and height are stored into the plane.
    const std::size_t previousCount = plane.Pixels ? plane.PixelCount() : 0;
    plane.Width = block.width;
    plane.Height = block.height;
    plane.OriginX = block.offsetX;
    plane.OriginY = block.offsetY;
    plane.BinX = block.binX;
    plane.BinY = block.binY;
    plane.ExposureTime = ExposedSeconds(block);
    plane.ObservationTime = block.startTime;
    plane.CcdTemperature = block.sensorTemp;
    plane.HeatsinkTemperature = block.baseTemp;
    plane.CameraModel = FieldText(block.model, sizeof block.model);
    plane.CameraMode = FieldText(block.modeName, sizeof block.modeName);
    plane.CameraSerial = FieldText(block.serial, sizeof block.serial);
    plane.ImageType = FieldText(block.frameTypeName, sizeof block.frameTypeName);
    plane.Calibration = block.calibration;
    plane.GpsStatus = block.gpsStatus;
    // The asserts keep the copies below from overrunning either field if one array's size changes.
    static_assert(sizeof plane.GpsOpenTime == sizeof block.gpsOpenTime);
    static_assert(sizeof plane.GpsCloseTime == sizeof block.gpsCloseTime);
    std::memcpy(plane.GpsOpenTime, block.gpsOpenTime, sizeof plane.GpsOpenTime);
    std::memcpy(plane.GpsCloseTime, block.gpsCloseTime, sizeof plane.GpsCloseTime);

    const std::size_t count = plane.PixelCount();
    // The frame is refused when the buffer is missing, is not the one the block was read into, or
    // the size is zero; the fields already copied are then wiped by Reset.
    if (!filled || filled.get() != block.buffer || count == 0) return NoFrameMemory(plane);
    // std::exchange moves filled into the plane and returns the plane's old buffer in one step.
    PixelBuffer<std::uint16_t> previous = std::exchange(plane.Pixels, std::move(filled));
    // A buffer of another size is freed here; the worker allocates the next one itself.
    if (previousCount == count) filled = std::move(previous);
    return true;
}
