// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "image/ImagePlane.h"
#include "base/OperatorHooks.h"

namespace {

// Lets the unique_ptr close the stream on every return path below, including the early failures.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The bytes "SI" that begin the mandatory first FITS keyword SIMPLE, read little-endian.
constexpr uint16_t FitsFormatMark = 0x4953;

void ShowFileError(const std::string& path, int error) {
    ShowMessage(FormatText("%s\nCannot open the file: %s.", path.c_str(), std::strerror(error)));
}

}  // namespace

bool CImagePlane::ReadImageFile(const std::string& path) {
    // ReadImgFile expects a plane that has already been Reset, and a failure here leaves it
    // without pixels.
    Reset();

    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        ShowFileError(path, errno);
        return false;
    }
    // A folder opens for reading here but holds no bytes to read.
    struct stat info {};
    if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        ShowFileError(path, EISDIR);
        return false;
    }

    unsigned char mark[2] = {};
    const bool haveMark = std::fread(mark, 1, sizeof mark, file.get()) == sizeof mark;
    // A file shorter than two bytes gives 0, which matches neither mark. The bytes 0xD2 0x04, for
    // example, give 1234, the IMG mark.
    const uint16_t format = haveMark ? static_cast<uint16_t>(mark[0] | (mark[1] << 8)) : 0;
    // The IMG reader seeks past the header itself, so the two bytes already read need not be
    // undone. The stream stays owned here and closes on return.
    if (format == ImgFormatMark) return ReadImgFile(file.get(), *this, ImgLoadStatus::Hidden);
    if (format == FitsFormatMark) {
        // Closed first because the FITS reader opens the file again by its path.
        file.reset();
        return ReadFitsFile(path, *this, FitsOpenFailure::Silent);
    }
    ShowMessage("Unrecognized or damaged file, cannot open.");
    return false;
}
