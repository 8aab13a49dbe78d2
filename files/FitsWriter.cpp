// SPDX-License-Identifier: GPL-3.0-or-later
#include <fitsio.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/OperatorHooks.h"
#include "files/FitsErrors.h"
#include "files/FitsFile.h"
#include "files/FitsOutput.h"
#include "image/ImagePlane.h"

namespace {

// The writer's header fits in two blocks of 2880 bytes.
constexpr std::size_t kHeaderBytes = 2 * 2880;

// The header's short keywords carry the low 16 bits of the plane's 32-bit fields.
short LowSigned16(int32_t value) {
    return static_cast<short>(static_cast<uint16_t>(value));
}

// A GPS field is a fixed 64-byte buffer copied whole from the receiver; never read past it.
std::string GpsText(const char (&field)[CImagePlane::GpsTimeSize]) {
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

std::string UtcDateText(int64_t secondsSince1970) {
    const time_t seconds = static_cast<time_t>(secondsSince1970);
    struct tm calendar {};
    if (gmtime_r(&seconds, &calendar) == nullptr) return {};
    char text[64];
    if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &calendar) == 0) return {};
    return text;
}

namespace {

// CFITSIO takes keyword values through non-const pointers but only reads them.
void UpdateString(fitsfile* fptr, const char* keyword, const std::string& value,
                  const char* comment, int* status) {
    std::string copy = value;
    ffuky(fptr, TSTRING, keyword, copy.data(), comment, status);
}

void UpdateShort(fitsfile* fptr, const char* keyword, int32_t value, const char* comment,
                 int* status) {
    short stored = LowSigned16(value);
    ffuky(fptr, TSHORT, keyword, &stored, comment, status);
}

void UpdateDouble(fitsfile* fptr, const char* keyword, double value, const char* comment,
                  int* status) {
    ffuky(fptr, TDOUBLE, keyword, &value, comment, status);
}

void UpdateFloat(fitsfile* fptr, const char* keyword, float value, const char* comment,
                 int* status) {
    ffuky(fptr, TFLOAT, keyword, &value, comment, status);
}

// Which masters the frame was calibrated with, so that nobody subtracts them twice: the steps
// in the usual CALSTAT letters, then the masters' files (a long name continues on further cards).
void WriteCalibration(fitsfile* fptr, const AppliedCalibration& applied, int* status) {
    std::string steps;
    if (!applied.bias.empty()) steps += 'B';
    if (!applied.dark.empty()) steps += 'D';
    if (!applied.flat.empty()) steps += 'F';
    UpdateString(fptr, "CALSTAT", steps, "calibrated: B bias, D dark, F flat", status);
    UpdateDouble(fptr, "PEDESTAL", -applied.pedestal, "add to the pixels for zero-based counts",
                 status);
    if (!applied.bias.empty())
        ffpkls(fptr, "CALBIAS", applied.bias.c_str(), "master bias subtracted", status);
    if (!applied.dark.empty()) {
        ffpkls(fptr, "CALDARK", applied.dark.c_str(), "master dark subtracted", status);
        if (applied.darkScale != 1)
            UpdateDouble(fptr, "DARKSCAL", applied.darkScale, "dark over the bias scaled by this",
                         status);
    }
    if (!applied.flat.empty())
        ffpkls(fptr, "CALFLAT", applied.flat.c_str(), "master flat divided by", status);
}

// The header after the mandatory cards: the acquisition record, the date stamp, then the cards
// other programs need to show the frame as we do.
void WriteHeader(fitsfile* fptr, const CImagePlane& plane, int* status) {
    UpdateFloat(fptr, "BZERO", 32768.0f, "DATA ZERO", status);
    UpdateFloat(fptr, "BSCALE", 1.0f, "DATA SCALE", status);
    UpdateDouble(fptr, "EXPTIME", plane.ExposureTime, "duration of exposure in seconds", status);
    UpdateShort(fptr, "XBINNING", plane.BinX, "binning factor used on X axis", status);
    UpdateShort(fptr, "YBINNING", plane.BinY, "binning factor used on Y axis", status);
    UpdateShort(fptr, "XORGSUBF", plane.OriginX, "subframe origin on X axis", status);
    UpdateShort(fptr, "YORGSUBF", plane.OriginY, "subframe origin on Y axis", status);
    UpdateDouble(fptr, "CCD-TEMP", plane.CcdTemperature, "CCD Temperature (C)", status);
    UpdateDouble(fptr, "BASETEMP", plane.HeatsinkTemperature, "Heatsink Temperature (C)", status);
    UpdateString(fptr, "INSTRUME", plane.CameraModel, "camera model", status);
    UpdateString(fptr, "CAM-MODE", plane.CameraMode, "camera mode", status);
    UpdateString(fptr, "SERIAL", plane.CameraSerial, "camera serial", status);
    UpdateString(fptr, "IMAGETYP", plane.ImageType, "frame type", status);

    // A GPS time stamp is more exact than the computer clock, so it alone dates the frame.
    const std::string gpsOpen = GpsText(plane.GpsOpenTime);
    const std::string gpsClose = GpsText(plane.GpsCloseTime);
    if (!gpsOpen.empty()) {
        UpdateString(fptr, "S-OPEN", gpsOpen, "GPS shutter open time (UTC)", status);
        UpdateString(fptr, "DATE-OBS", gpsOpen, "date of observation (UTC)", status);
        UpdateString(fptr, "GPS-STAT", plane.GpsStatus == 1 ? "LOCKED" : "NOT LOCKED",
                     "GPS status during exposure", status);
    } else if (const std::string date = UtcDateText(plane.ObservationTime); !date.empty()) {
        // An empty DATE-OBS is not a valid date; without a calendar time the card is left out.
        UpdateString(fptr, "DATE-OBS", date, "date of observation (UTC)", status);
    }
    if (!gpsClose.empty()) {
        UpdateString(fptr, "S-CLOSE", gpsClose, "GPS shutter close (UTC)", status);
    }

    ffpdat(fptr, status);

    // Row 0 is the first row of the array and is drawn at the top.
    UpdateString(fptr, "ROWORDER", plane.RowOrder.empty() ? "TOP-DOWN" : plane.RowOrder,
                 "order of the rows in the image array", status);
    if (std::isfinite(plane.SetPointTemperature))
        UpdateDouble(fptr, "SET-TEMP", plane.SetPointTemperature, "CCD temperature set-point (C)",
                     status);
    if (plane.Calibration.Any()) WriteCalibration(fptr, plane.Calibration, status);
    if (!plane.FilterName.empty()) UpdateString(fptr, "FILTER", plane.FilterName, "filter", status);
    if (std::isfinite(plane.FocuserPosition)) {
        long steps = std::lround(plane.FocuserPosition);
        ffuky(fptr, TLONG, "FOCUSPOS", &steps, "focuser position (steps)", status);
    }
    if (std::isfinite(plane.FocuserTemperature))
        UpdateDouble(fptr, "FOCTEMP", plane.FocuserTemperature, "focuser temperature (C)", status);
}

}  // namespace

int WriteFitsFile(const std::string& path, const CImagePlane& plane, const std::string& shownName) {
    const std::string& shown = shownName.empty() ? path : shownName;
    // One status for every call: after a failure the library skips the calls that follow.
    int status = 0;
    fitsfile* fptr = nullptr;
    FitsOutput output(path);
    const std::size_t dataBytes = plane.PixelCount() * sizeof(uint16_t);
    output.Create(&fptr, kHeaderBytes + dataBytes, &status);
    if (status != 0) {
        ReportFitsErrors("Creating FITS file " + shown);
        ShowMessage(FormatText("Could not open file %s for output.", shown.c_str()));
        return -1;
    }

    long axes[2] = {plane.Width, plane.Height};
    ffcrim(fptr, SHORT_IMG, 2, axes, &status);

    WriteHeader(fptr, plane, &status);

    // A plane that claims pixels it does not hold must not be read through a null buffer.
    const size_t count = plane.PixelCount();
    const bool pixelsMissing = count > 0 && !plane.Pixels;
    if (count > 0 && !pixelsMissing) {
        ffppr(fptr, TUSHORT, 1, static_cast<LONGLONG>(count), plane.Pixels.get(), &status);
    }

    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    ffghadll(fptr, &headStart, &dataStart, &dataEnd, &status);
    ffclos(fptr, &status);  // closes the file even after an earlier failure
    const bool finished = status == 0 && output.Finish(static_cast<std::size_t>(dataEnd));
    if (!finished || pixelsMissing) {
        ReportFitsErrors("Writing FITS file " + shown);
        ShowMessage("Error writing FITS file, file has not been saved.");
        return -1;
    }
    return 0;
}

std::vector<std::string> FitsHeaderCards(const CImagePlane& plane) {
    std::vector<std::string> cards;
    int status = 0;
    fitsfile* fptr = nullptr;
    std::size_t size = kHeaderBytes;
    void* memory = std::malloc(size);
    if (!memory) return cards;
    ffimem(&fptr, &memory, &size, kHeaderBytes, std::realloc, &status);
    long axes[2] = {plane.Width, plane.Height};
    ffcrim(fptr, SHORT_IMG, 2, axes, &status);
    WriteHeader(fptr, plane, &status);
    int count = 0;
    ffghsp(fptr, &count, nullptr, &status);
    for (int i = 1; i <= count && status == 0; ++i) {
        char card[FLEN_CARD] = {};
        if (ffgrec(fptr, i, card, &status) == 0) cards.emplace_back(card);
    }
    if (status != 0) ReportFitsErrors("Building FITS header");
    // Closing would fill the data unit with zeros; an image without pixels closes at once.
    int closeStatus = 0;
    long none[2] = {0, 0};
    ffrsim(fptr, SHORT_IMG, 2, none, &closeStatus);
    ffclos(fptr, &closeStatus);
    ffcmsg();
    std::free(memory);
    return cards;
}
