// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/PlaneFile.h"

#include <algorithm>
#include <cctype>

#include "base/OperatorHooks.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "files/PngFile.h"
#include "files/SafeWrite.h"
#include "image/ImagePlane.h"

const char kUnknownSaveTypeMessage[] =
    "Could not determine what filetype to save image,\nimage not saved.\n";

namespace {

// Same wording as the IMG and raw writers' own message, so a returned message reads like a direct
// write's.
std::string OpenFailure(const std::string& path) {
    return FormatText("Could not open file %s for output.", path.c_str());
}

std::string WriteFailure(const std::string& path) {
    return FormatText("Error writing file %s.", path.c_str());
}

}  // namespace

std::string PlaneFileExtension(const std::string& path) {
    // Returns the whole path when it is not longer than n. For "m.fts.gz", tail(3) is ".gz" and
    // tail(6) is "fts.gz".
    auto tail = [&](size_t n) { return path.size() > n ? path.substr(path.size() - n) : path; };
    std::string type = tail(3);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type == ".gz") type = tail(6);
    // Lowered again because tail(6) is cut from the original path, not from the lowered copy.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

PlaneFileType PlaneFileTypeOf(const std::string& path) {
    const std::string type = PlaneFileExtension(path);
    if (type == "fit" || type == "fts" || type == "fit.gz" || type == "fts.gz")
        return PlaneFileType::Fits;
    // The name most other programs write.
    std::string lower = path.substr(path.size() - std::min<size_t>(path.size(), 8));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".fits") || lower.ends_with(".fits.gz")) return PlaneFileType::Fits;
    if (type == "img") return PlaneFileType::Img;
    if (type == "raw") return PlaneFileType::Raw;
    if (type == "png") return PlaneFileType::Png;
    return PlaneFileType::Unknown;
}

bool WritePlaneFile(const std::string& path, const CImagePlane& plane, std::string& message) {
    // Cleared so that a success, and any failure whose writer already spoke, returns an empty
    // message.
    message.clear();
    const PlaneFileType type = PlaneFileTypeOf(path);
    if (type == PlaneFileType::Unknown) {
        message = kUnknownSaveTypeMessage;
        return false;
    }
    SafeWriteFailure failure = SafeWriteFailure::None;
    const bool written = WriteThroughTemporary(
        path,
        [&](const std::string& temporary) {
            switch (type) {
                case PlaneFileType::Fits:
                    // The FITS writer returns 0 on success. Passing path as the shown name makes
                    // its own messages name the final file, not the temporary one.
                    return WriteFitsFile(temporary, plane, path) == 0;
                case PlaneFileType::Img:
                    return WriteImgFile(temporary, plane, path);
                case PlaneFileType::Raw:
                    return WriteRawFile(temporary, plane, path);
                case PlaneFileType::Png:
                    // The PNG writer shows nothing and is given no name, so every PNG failure is
                    // reported through message below.
                    return WritePngFile(temporary, plane.Width, plane.Height, plane.Pixels.get());
                case PlaneFileType::Unknown:
                    break;
            }
            return false;
        },
        &failure);
    if (written) return true;

    // The messages a direct write would have shown at the same point.
    switch (failure) {
        case SafeWriteFailure::Create:
            message = type == PlaneFileType::Png ? WriteFailure(path) : OpenFailure(path);
            break;
        // The other writers have already shown their own failure, so only PNG gets a message.
        case SafeWriteFailure::Write:
            if (type == PlaneFileType::Png) message = WriteFailure(path);
            break;
        case SafeWriteFailure::Store:
        case SafeWriteFailure::None:
            // FITS gets its own wording; every other type reports a failure to write path.
            message = type == PlaneFileType::Fits
                          ? "Error writing FITS file, file has not been saved."
                          : WriteFailure(path);
            break;
    }
    return false;
}
