// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/MasterFile.h"

#include <filesystem>
#include <string>

#include "calibration/MasterCombine.h"
#include "files/FitsErrors.h"
#include "files/SafeWrite.h"

namespace {

// CFITSIO takes keyword values through non-const pointers but only reads them.
void PutText(fitsfile* f, const char* key, const std::string& value, const char* comment,
             int* status) {
    // The copy gives ffuky a writable buffer without casting away the caller's const.
    std::string copy = value;
    ffuky(f, TSTRING, key, copy.data(), comment, status);
}
void PutInt(fitsfile* f, const char* key, int value, const char* comment, int* status) {
    ffuky(f, TINT, key, &value, comment, status);
}
void PutDouble(fitsfile* f, const char* key, double value, const char* comment, int* status) {
    ffuky(f, TDOUBLE, key, &value, comment, status);
}

// Optional keys: a missing one keeps the default and clears the library's error.
template <typename T>
void GetOptional(fitsfile* f, int type, const char* key, T& value) {
    int status = 0;
    // Reading into a copy leaves value at its default when the key is missing or cannot be read as
    // that type.
    T read = value;
    ffgky(f, type, key, &read, nullptr, &status);
    // ffcmsg clears CFITSIO's error message stack, so the expected failure of an absent key does
    // not linger on it.
    if (status == 0)
        value = read;
    else
        ffcmsg();
}
void GetOptionalText(fitsfile* f, const char* key, std::string& value) {
    int status = 0;
    // FLEN_VALUE is CFITSIO's largest keyword value length, so the zeroed buffer holds any string
    // value with its terminator.
    char text[FLEN_VALUE] = {};
    ffgky(f, TSTRING, key, text, nullptr, &status);
    if (status == 0)
        value = text;
    else
        ffcmsg();
}

void ReadGeometryKeys(fitsfile* f, MasterInfo& info) {
    GetOptional(f, TDOUBLE, "EXPTIME", info.exposure);
    GetOptional(f, TDOUBLE, "CCD-TEMP", info.ccdTemp);
    GetOptional(f, TDOUBLE, "SET-TEMP", info.setTemp);
    GetOptional(f, TINT, "XBINNING", info.binX);
    GetOptional(f, TINT, "YBINNING", info.binY);
    GetOptional(f, TINT, "XORGSUBF", info.originX);
    GetOptional(f, TINT, "YORGSUBF", info.originY);
    GetOptionalText(f, "INSTRUME", info.camera);
    GetOptionalText(f, "DATE-OBS", info.dateObs);
}

// Always returns false, so callers can return its result directly; the context and path are first
// passed to ReportFitsErrors.
bool Failed(const std::string& context, const std::string& path, std::string& error) {
    ReportFitsErrors(context + " " + path);
    error = context + " " + path + " failed";
    return false;
}

// Only two-axis images with each side from 1 to 65535 pass; width and height are written only on
// success.
bool ImageSize(fitsfile* f, int& width, int& height, int* status) {
    int naxis = 0;
    long axes[2] = {0, 0};
    ffgidm(f, &naxis, status);
    // Also rejects cubes and one-axis images, not only failed reads.
    if (*status != 0 || naxis != 2) return false;
    ffgisz(f, 2, axes, status);
    if (*status != 0 || axes[0] <= 0 || axes[1] <= 0 || axes[0] > 65535 || axes[1] > 65535)
        return false;
    width = static_cast<int>(axes[0]);
    height = static_cast<int>(axes[1]);
    return true;
}

bool OpenMaster(const std::string& path, fitsfile*& f, MasterInfo& info, std::string& error) {
    int status = 0;
    // ffdkopn takes the name literally, without CFITSIO's extended filename syntax, so brackets or
    // other special characters in a path are not interpreted.
    ffdkopn(&f, path.c_str(), READONLY, &status);
    if (status != 0) return Failed("Opening", path, error);
    std::string type;
    // A missing IMAGETYP leaves type empty, which matches no master kind, so such a file is
    // rejected.
    GetOptionalText(f, "IMAGETYP", type);
    if (!MasterKindFromText(type, info.kind) || !ImageSize(f, info.width, info.height, &status)) {
        ffcmsg();
        // The file is closed before returning false so the caller never holds a handle after a
        // failure.
        ffclos(f, &status);
        error = path + " is not a master frame";
        return false;
    }
    ReadGeometryKeys(f, info);
    GetOptional(f, TINT, "NCOMBINE", info.count);
    std::string method;
    GetOptionalText(f, "COMBINE", method);
    // Any COMBINE text other than "median", including a missing one, reads as clipped mean.
    info.method = method == CombineMethodText(CombineMethod::Median) ? CombineMethod::Median
                                                                     : CombineMethod::ClippedMean;
    info.path = path;
    return true;
}

}  // namespace

bool WriteMasterFile(const std::string& path, const Master& master, std::string& error) {
    const MasterInfo& m = master.info;
    // The pixel count must agree with the stated width and height before anything is created.
    if (master.pixels.size() != static_cast<size_t>(m.width) * m.height || m.width <= 0) {
        error = "the master has no pixels";
        return false;
    }
    auto write = [&](const std::string& target) {
        int status = 0;
        fitsfile* f = nullptr;
        // The name is taken literally; the library will not create over the safe writer's
        // empty temporary file, so that goes first.
        std::error_code ignored;
        // Removal errors are ignored, since a missing file is the usual case.
        std::filesystem::remove(target, ignored);
        // ffdkinit creates the file under the exact name, again without extended filename parsing.
        ffdkinit(&f, target.c_str(), &status);
        if (status != 0) return Failed("Creating", target, error);
        long axes[2] = {m.width, m.height};
        // CFITSIO calls do nothing once status is non-zero, so the one check after closing covers
        // every call in between.
        ffcrim(f, FLOAT_IMG, 2, axes, &status);
        PutText(f, "IMAGETYP", MasterKindText(m.kind), "frame type", &status);
        PutDouble(f, "EXPTIME", m.exposure, "duration of exposure in seconds", &status);
        PutDouble(f, "CCD-TEMP", m.ccdTemp, "CCD Temperature (C) of the first frame", &status);
        PutDouble(f, "SET-TEMP", m.setTemp, "cooler set-point (C)", &status);
        PutInt(f, "XBINNING", m.binX, "binning factor used on X axis", &status);
        PutInt(f, "YBINNING", m.binY, "binning factor used on Y axis", &status);
        PutInt(f, "XORGSUBF", m.originX, "subframe origin on X axis", &status);
        PutInt(f, "YORGSUBF", m.originY, "subframe origin on Y axis", &status);
        PutText(f, "INSTRUME", m.camera, "camera model", &status);
        PutInt(f, "NCOMBINE", m.count, "number of frames combined", &status);
        PutText(f, "COMBINE", CombineMethodText(m.method), "combine method", &status);
        // DATE-OBS is written only when known; a missing one reads back as empty.
        if (!m.dateObs.empty())
            PutText(f, "DATE-OBS", m.dateObs, "date of the first frame (UTC)", &status);
        // All pixels are written from the first, in the row after row order Master keeps; the
        // const_cast only meets the call's non-const parameter.
        ffppr(f, TFLOAT, 1, static_cast<LONGLONG>(master.pixels.size()),
              const_cast<float*>(master.pixels.data()), &status);
        ffclos(f, &status);  // closes the file even after an earlier failure
        // Yields true, or false with error set by Failed.
        return status == 0 || Failed("Writing", target, error);
    };
    if (WriteThroughTemporary(path, write)) return true;
    // A failure inside write has already set error; this gives a message for failures that left it
    // empty.
    if (error.empty()) error = "Storing " + path + " failed";
    return false;
}

bool ReadMasterInfo(const std::string& path, MasterInfo& info, std::string& error) {
    fitsfile* f = nullptr;
    // Only the header is read; OpenMaster has already filled info and checked the kind and size.
    if (!OpenMaster(path, f, info, error)) return false;
    int status = 0;
    ffclos(f, &status);
    return status == 0 || Failed("Closing", path, error);
}

bool ReadMasterFile(const std::string& path, Master& master, std::string& error) {
    fitsfile* f = nullptr;
    if (!OpenMaster(path, f, master.info, error)) return false;
    const MasterInfo& m = master.info;
    master.pixels.assign(static_cast<size_t>(m.width) * m.height, 0.0f);
    int status = 0;
    // A null value pointer turns off null substitution, so every pixel is read as stored.
    ffgpv(f, TFLOAT, 1, static_cast<LONGLONG>(master.pixels.size()), nullptr, master.pixels.data(),
          nullptr, &status);
    const bool read = status == 0;
    if (!read) ReportFitsErrors("Reading " + path);
    // Status is reset so that the file is closed even after a failed read.
    status = 0;
    ffclos(f, &status);
    if (!read || status != 0) {
        // The pixels are cleared on any failure so a partly read master is never handed back.
        master.pixels.clear();
        return Failed("Reading", path, error);
    }
    return true;
}

FitsFrameSet::~FitsFrameSet() {
    // Files opened by an Open that failed part-way are in files_ too and are closed here.
    for (fitsfile* f : files_) {
        int status = 0;
        ffclos(f, &status);
    }
    ffcmsg();
}

bool FitsFrameSet::Open(const std::vector<std::string>& paths, std::string& error) {
    for (const std::string& path : paths) {
        int status = 0;
        fitsfile* f = nullptr;
        ffdkopn(&f, path.c_str(), READONLY, &status);
        if (status != 0) return Failed("Opening", path, error);
        // The handle is kept before the size check so the destructor closes it even if that check
        // fails.
        files_.push_back(f);
        int width = 0, height = 0;
        if (!ImageSize(f, width, height, &status)) {
            ReportFitsErrors("Reading " + path);
            error = path + " is not a two-axis image";
            return false;
        }
        // The first file sets the size every later file must match.
        if (files_.size() == 1) {
            width_ = width;
            height_ = height;
        } else if (width != width_ || height != height_) {
            error = path + " differs in size from the first frame";
            return false;
        }
    }
    // An empty path list is an error rather than an empty set.
    if (files_.empty()) error = "no frames";
    return !files_.empty();
}

bool FitsFrameSet::ReadRows(int frame, int row, int count, float* out) {
    // Out-of-range requests return false without touching out.
    if (frame < 0 || frame >= Count() || row < 0 || count <= 0 || row + count > height_)
        return false;
    int status = 0;
    // CFITSIO counts pixels from 1 in row order, so row 2 of a 100-column frame starts at pixel
    // 201.
    const LONGLONG first = static_cast<LONGLONG>(row) * width_ + 1;
    ffgpv(files_[frame], TFLOAT, first, static_cast<LONGLONG>(count) * width_, nullptr, out,
          nullptr, &status);
    if (status != 0) ReportFitsErrors("Reading frame rows");
    return status == 0;
}

MasterInfo FitsFrameSet::FirstFrameInfo() const {
    MasterInfo info;
    info.width = width_;
    info.height = height_;
    // The count is the number of open files; kind, set-point and method are left to the caller.
    info.count = Count();
    if (!files_.empty()) ReadGeometryKeys(files_.front(), info);
    return info;
}

bool MakeMasterFromFiles(const std::vector<std::string>& paths, MasterKind kind, double setTemp,
                         CombineRequest request, Master& master, std::string& error) {
    FitsFrameSet frames;
    if (!frames.Open(paths, error)) return false;
    request.frames = frames.Count();
    request.width = frames.Width();
    request.height = frames.Height();
    // The reader refers to the local frame set, so it is valid only during the CombineFrames call
    // below, which is why the combination runs here.
    request.read = [&frames](int f, int row, int count, float* out) {
        return frames.ReadRows(f, row, count, out);
    };
    // Settings come from the first frame; the kind, the given set-point and the request's method
    // then replace what that info held.
    master.info = frames.FirstFrameInfo();
    master.info.kind = kind;
    master.info.setTemp = setTemp;
    master.info.method = request.method;
    return CombineFrames(request, master.pixels, error);
}
