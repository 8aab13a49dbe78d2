#include <fitsio.h>

#include <string>

#include "base/OperatorHooks.h"
#include "files/FitsErrors.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"

namespace {

constexpr const char* FormatError = "Error in FITS file format, or format not currently supported.";

bool Fail(fitsfile* fptr, const std::string& path, const char* message) {
    ReportFitsErrors("Reading FITS file " + path);
    int closeStatus = 0;
    ffclos(fptr, &closeStatus);
    ffcmsg();
    ShowMessage(message);
    return false;
}

// Values outside 0..65535 (32-bit or floating-point data) are clipped by the library, which
// then reports an overflow; that is the intended conversion, not a failure.
bool ReadSucceeded(int status) {
    return status == 0 || status == NUM_OVERFLOW;
}

}  // namespace

bool ReadFitsFile(const std::string& path, CImagePlane& plane, FitsOpenFailure openFailure) {
    int status = 0;
    fitsfile* fptr = nullptr;
    // The name is taken literally: brackets or a leading "-" are part of it, not instructions.
    ffdkopn(&fptr, path.c_str(), READONLY, &status);
    if (status != 0) {
        ReportFitsErrors("Opening FITS file " + path);
        if (openFailure == FitsOpenFailure::Report) ShowMessage("Error opening FITS file.");
        return false;
    }

    // The axis counts are read as 16-bit numbers, so an axis above 32767 fails here.
    short naxis = 0;
    short naxis1 = 0;
    short naxis2 = 0;
    ffgky(fptr, TSHORT, "NAXIS", &naxis, nullptr, &status);
    ffgky(fptr, TSHORT, "NAXIS1", &naxis1, nullptr, &status);
    ffgky(fptr, TSHORT, "NAXIS2", &naxis2, nullptr, &status);
    if (naxis != 2 || status != 0 || naxis1 < 0 || naxis2 < 0) return Fail(fptr, path, FormatError);
    plane.Width = naxis1;
    plane.Height = naxis2;

    // The header alone may promise up to 2 GiB of pixels; make sure the file holds the last one
    // before allocating for all of them.
    const size_t count = plane.PixelCount();
    if (count > 0) {
        unsigned short last = 0;
        ffgpv(fptr, TUSHORT, static_cast<LONGLONG>(count), 1, nullptr, &last, nullptr, &status);
        if (!ReadSucceeded(status)) return Fail(fptr, path, FormatError);
        status = 0;
        ffcmsg();  // the overflow is the intended clipping
    }

    if (!plane.AllocatePixels()) {
        return Fail(fptr, path, "Could not allocate resources for data buffer.");
    }
    if (count > 0) {
        ffgpv(fptr, TUSHORT, 1, static_cast<LONGLONG>(count), nullptr, plane.Pixels.get(), nullptr,
              &status);
        if (!ReadSucceeded(status)) {
            plane.Pixels.reset();
            return Fail(fptr, path, FormatError);
        }
    }

    status = 0;
    ffclos(fptr, &status);
    ffcmsg();
    return true;
}
