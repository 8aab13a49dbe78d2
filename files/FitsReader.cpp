// SPDX-License-Identifier: GPL-3.0-or-later
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "base/OperatorHooks.h"
#include "files/FitsErrors.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"

namespace {

constexpr const char* FormatError = "Error in FITS file format, or format not currently supported.";

// Values converted a slice at a time, so that a large file needs no second full-size buffer.
constexpr std::size_t kSliceValues = 1 << 20;

bool Fail(fitsfile* fptr, const std::string& path, const char* message) {
    ReportFitsErrors("Reading FITS file " + path);
    int closeStatus = 0;
    ffclos(fptr, &closeStatus);
    ffcmsg();
    ShowMessage(message);
    return false;
}

// Values outside 0..65535 are clipped by the library, which then reports an overflow; that is
// the intended conversion, not a failure.
bool ReadSucceeded(int status) {
    return status == 0 || status == NUM_OVERFLOW;
}

// Reads values first..first+count-1 of the array as doubles, BZERO and BSCALE applied, with
// undefined values (BLANK, NaN) as NaN.
bool ReadDoubles(fitsfile* fptr, LONGLONG first, std::size_t count, double* out) {
    int status = 0;
    int anyUndefined = 0;
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    ffgpvd(fptr, 0, first, static_cast<LONGLONG>(count), undefined, out, &anyUndefined, &status);
    return status == 0;
}

uint16_t ClippedRound(double value) {
    if (!(value > 0)) return 0;  // NaN too
    if (value >= 65535) return 65535;
    return static_cast<uint16_t>(std::lround(value));
}

// Calls use(first, values, n) for the array's values in order, a slice at a time.
template <typename Use>
bool ForEachSlice(fitsfile* fptr, std::size_t count, Use use) {
    std::vector<double> slice(std::min(count, kSliceValues));
    for (std::size_t done = 0; done < count; done += slice.size()) {
        const std::size_t n = std::min(slice.size(), count - done);
        if (!ReadDoubles(fptr, static_cast<LONGLONG>(done + 1), n, slice.data())) return false;
        use(done, slice.data(), n);
    }
    return true;
}

// Integers of any width, and scaled ones: rounded and clipped to 0..65535.
bool ConvertIntegers(fitsfile* fptr, CImagePlane& plane, std::size_t& clipped) {
    return ForEachSlice(fptr, plane.PixelCount(), [&](size_t first, const double* v, size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] < -0.5 || v[i] >= 65535.5) ++clipped;
            plane.Pixels[first + i] = ClippedRound(v[i]);
        }
    });
}

struct FloatRange {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::size_t undefined = 0;
};

// Floating-point values spread over 0..65535 from their own finite minimum and maximum: their
// units say nothing about 16-bit counts (0..1 is common). NaN becomes 0, infinities the ends.
bool ConvertFloats(fitsfile* fptr, CImagePlane& plane, FloatRange& range) {
    const std::size_t count = plane.PixelCount();
    const bool measured = ForEachSlice(fptr, count, [&](size_t, const double* v, size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(v[i])) ++range.undefined;
            if (!std::isfinite(v[i])) continue;
            range.low = std::min(range.low, v[i]);
            range.high = std::max(range.high, v[i]);
        }
    });
    if (!measured) return false;
    // A flat image keeps its value where it has room.
    const bool flat = !(range.high > range.low);
    const double scale = flat ? 1.0 : 65535.0 / (range.high - range.low);
    const double offset = flat ? 0.0 : range.low;
    return ForEachSlice(fptr, count, [&](size_t first, const double* v, size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            plane.Pixels[first + i] = std::isnan(v[i]) ? 0 : ClippedRound((v[i] - offset) * scale);
    });
}

// Keyword readers for the optional header values: a missing or unreadable keyword leaves the
// fallback.
double KeyDouble(fitsfile* fptr, const char* keyword, double fallback) {
    int status = 0;
    double value = 0;
    ffgky(fptr, TDOUBLE, keyword, &value, nullptr, &status);
    return status == 0 ? value : fallback;
}

// Binning and origin: our writer stores their low 16 bits as a signed number, and neither is
// ever negative, so a negative 16-bit value stands for its unsigned form.
int32_t KeyCount(fitsfile* fptr, const char* keyword) {
    int status = 0;
    long value = 0;
    ffgky(fptr, TLONG, keyword, &value, nullptr, &status);
    if (status != 0) return 0;
    if (value < 0 && value >= -32768) value += 65536;
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::string KeyText(fitsfile* fptr, const char* keyword) {
    int status = 0;
    char value[FLEN_VALUE] = {};
    ffgky(fptr, TSTRING, keyword, value, nullptr, &status);
    return status == 0 ? std::string(value) : std::string();
}

// A text that may continue over several cards.
std::string KeyLongText(fitsfile* fptr, const char* keyword) {
    int status = 0;
    char* value = nullptr;
    ffgkls(fptr, keyword, &value, nullptr, &status);
    std::string text = status == 0 && value ? value : "";
    int freeStatus = 0;
    if (value) fffree(value, &freeStatus);
    return text;
}

// The field may be filled to its last byte without a terminator, as the receiver's are.
void CopyGpsText(const std::string& text, char (&field)[CImagePlane::GpsTimeSize]) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// "YYYY-MM-DD", optionally followed by "Thh:mm:ss" and a fraction, as seconds since 1970 (UTC);
// 0 when the text is no such date.
int64_t ParseUtcDate(const std::string& text) {
    struct tm calendar {};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &calendar.tm_year, &calendar.tm_mon,
                    &calendar.tm_mday, &consumed) != 3)
        return 0;
    if (text.size() > static_cast<std::size_t>(consumed) && text[consumed] == 'T' &&
        std::sscanf(text.c_str() + consumed, "T%2d:%2d:%2d", &calendar.tm_hour, &calendar.tm_min,
                    &calendar.tm_sec) != 3)
        return 0;
    calendar.tm_year -= 1900;
    calendar.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&calendar));
}

// The values our writer puts in the header, from whatever file carries them. Other programs
// name the exposure EXPOSURE.
void ReadHeaderValues(fitsfile* fptr, CImagePlane& plane) {
    plane.ExposureTime = KeyDouble(fptr, "EXPTIME", KeyDouble(fptr, "EXPOSURE", 0.0));
    plane.BinX = KeyCount(fptr, "XBINNING");
    plane.BinY = KeyCount(fptr, "YBINNING");
    plane.OriginX = KeyCount(fptr, "XORGSUBF");
    plane.OriginY = KeyCount(fptr, "YORGSUBF");
    plane.CcdTemperature = KeyDouble(fptr, "CCD-TEMP", 0.0);
    plane.HeatsinkTemperature = KeyDouble(fptr, "BASETEMP", 0.0);
    plane.SetPointTemperature =
        KeyDouble(fptr, "SET-TEMP", std::numeric_limits<double>::quiet_NaN());
    plane.FilterName = KeyText(fptr, "FILTER");
    plane.FocuserPosition = KeyDouble(fptr, "FOCUSPOS", std::numeric_limits<double>::quiet_NaN());
    plane.FocuserTemperature = KeyDouble(fptr, "FOCTEMP", std::numeric_limits<double>::quiet_NaN());
    plane.CameraModel = KeyText(fptr, "INSTRUME");
    plane.CameraMode = KeyText(fptr, "CAM-MODE");
    plane.CameraSerial = KeyText(fptr, "SERIAL");
    plane.ImageType = KeyText(fptr, "IMAGETYP");
    plane.ObservationTime = ParseUtcDate(KeyText(fptr, "DATE-OBS"));
    CopyGpsText(KeyText(fptr, "S-OPEN"), plane.GpsOpenTime);
    CopyGpsText(KeyText(fptr, "S-CLOSE"), plane.GpsCloseTime);
    plane.GpsStatus = KeyText(fptr, "GPS-STAT") == "LOCKED" ? 1 : 0;
    // Drawn with row 0 at the top either way; a bottom-up file keeps saying so when saved again.
    plane.RowOrder = KeyText(fptr, "ROWORDER") == "BOTTOM-UP" ? "BOTTOM-UP" : "";
    // A calibrated frame still says so when saved again, so that no one calibrates it twice.
    plane.Calibration = {};
    if (!KeyText(fptr, "CALSTAT").empty()) {
        plane.Calibration.bias = KeyLongText(fptr, "CALBIAS");
        plane.Calibration.dark = KeyLongText(fptr, "CALDARK");
        plane.Calibration.flat = KeyLongText(fptr, "CALFLAT");
        plane.Calibration.darkScale = KeyDouble(fptr, "DARKSCAL", 1.0);
        plane.Calibration.pedestal = -KeyDouble(fptr, "PEDESTAL", 0.0);
    }

    int status = 0;
    int count = 0;
    ffghsp(fptr, &count, nullptr, &status);
    plane.HeaderCards.clear();
    for (int i = 1; i <= count && status == 0; ++i) {
        char card[FLEN_CARD] = {};
        if (ffgrec(fptr, i, card, &status) == 0) plane.HeaderCards.emplace_back(card);
    }
}

}  // namespace

bool ReadFitsFile(const std::string& path, CImagePlane& plane, FitsOpenFailure openFailure,
                  std::string* conversion) {
    if (conversion) conversion->clear();
    int status = 0;
    fitsfile* fptr = nullptr;
    // The name is taken literally: brackets or a leading "-" are part of it, not instructions.
    ffdkopn(&fptr, path.c_str(), READONLY, &status);
    if (status != 0) {
        ReportFitsErrors("Opening FITS file " + path);
        if (openFailure == FitsOpenFailure::Report) ShowMessage("Error opening FITS file.");
        return false;
    }

    // The axis counts are read as 16-bit numbers, so an axis above 32767 fails here. A third
    // axis (colour planes) is allowed; its first plane is shown.
    short naxis = 0;
    short naxis1 = 0;
    short naxis2 = 0;
    long planes = 1;
    ffgky(fptr, TSHORT, "NAXIS", &naxis, nullptr, &status);
    ffgky(fptr, TSHORT, "NAXIS1", &naxis1, nullptr, &status);
    ffgky(fptr, TSHORT, "NAXIS2", &naxis2, nullptr, &status);
    if (naxis == 3) ffgky(fptr, TLONG, "NAXIS3", &planes, nullptr, &status);
    if ((naxis != 2 && naxis != 3) || status != 0 || naxis1 < 0 || naxis2 < 0 || planes < 0)
        return Fail(fptr, path, FormatError);
    plane.Width = naxis1;
    plane.Height = naxis2;
    int bitpix = 0;
    int equivalent = 0;
    ffgidt(fptr, &bitpix, &status);
    ffgiet(fptr, &equivalent, &status);
    if (status != 0) return Fail(fptr, path, FormatError);

    // The header alone may promise up to 2 GiB of pixels; make sure the file holds the last one
    // before allocating for all of them.
    const size_t count = planes == 0 ? 0 : plane.PixelCount();
    if (count > 0) {
        double last = 0;
        if (!ReadDoubles(fptr, static_cast<LONGLONG>(count), 1, &last))
            return Fail(fptr, path, FormatError);
        ffcmsg();
    }

    if (!plane.AllocatePixels()) {
        return Fail(fptr, path, "Could not allocate resources for data buffer.");
    }
    std::string said;
    if (count > 0) {
        bool read = false;
        if (equivalent == USHORT_IMG) {
            // Our own form: the library's conversion is exact and the fastest.
            ffgpv(fptr, TUSHORT, 1, static_cast<LONGLONG>(count), nullptr, plane.Pixels.get(),
                  nullptr, &status);
            read = ReadSucceeded(status);
        } else if (bitpix > 0) {
            std::size_t clipped = 0;
            read = ConvertIntegers(fptr, plane, clipped);
            said = FormatText("BITPIX %d pixels converted to unsigned 16-bit", bitpix);
            if (clipped > 0) said += FormatText(", %zu outside 0..65535 clipped", clipped);
        } else {
            FloatRange range;
            read = ConvertFloats(fptr, plane, range);
            if (range.high > range.low)
                said = FormatText("BITPIX %d pixels scaled from %g..%g to 0..65535", bitpix,
                                  range.low, range.high);
            else if (range.high == range.low)
                said = FormatText("BITPIX %d pixels all %g, rounded and clipped to 0..65535",
                                  bitpix, range.low);
            else
                said = FormatText("BITPIX %d pixels hold no number", bitpix);
            if (range.undefined > 0) said += FormatText(", %zu undefined as 0", range.undefined);
        }
        if (!read) {
            plane.Pixels.reset();
            return Fail(fptr, path, FormatError);
        }
    }
    if (planes > 1) {
        const std::string first = FormatText("First of %ld planes shown", planes);
        said = said.empty() ? first : first + "; " + said;
    }
    if (!said.empty()) said += ".";

    ReadHeaderValues(fptr, plane);
    status = 0;
    ffclos(fptr, &status);
    ffcmsg();
    if (conversion) *conversion = said;
    return true;
}
