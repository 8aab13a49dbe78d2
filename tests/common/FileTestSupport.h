// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the image file tests: planes with known pixels, file bytes, the independent
// FITS checker and a device that fills up after a few kilobytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/ImagePlane.h"

// Gives the plane width x height pixels that include 0, 65535 and values whose two bytes differ.
void FillPattern(CImagePlane& plane, int32_t width, int32_t height);

std::vector<uint16_t> PixelsOf(const CImagePlane& plane);

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A FITS primary header made of the given 80-column cards (each padded), then END, padded to
// 2880 bytes; data bytes follow as given (not padded).
std::vector<unsigned char> FitsHeader(const std::vector<std::string>& cards);

struct FitsverifyResult {
    bool ran = false;
    int warnings = -1;
    int errors = -1;
    std::string output;
};
// The frame keys a grabbed FITS file carries, as CFITSIO reads them; status is CFITSIO's.
struct FitsFrameKeys {
    long width = 0, height = 0;
    double exposure = 0, binX = 0, binY = 0, ccdTemp = 0;
    std::string instrument;  // INSTRUME; not compared when expected empty
    int status = 0;
};
FitsFrameKeys ReadFitsFrameKeys(const std::string& path);
// The sequence files (".FIT") in folder: exactly count of them, each clean by fitsverify and
// carrying the expected size, exposure and binning, and a CCD-TEMP within 0.1 of expected's.
void ExpectSequenceFiles(const std::string& folder, size_t count, const FitsFrameKeys& expected);

// Runs the fitsverify program on the file and reads its summary line.
FitsverifyResult Fitsverify(const std::string& path);
// A test failure unless fitsverify ran and found no error and no warning.
void ExpectFitsverifyClean(const std::string& path);

// Runs body in a child process whose private mount namespace has a 8 KiB tmpfs mounted on
// folder, so that writing more than that there fails with ENOSPC. Returns the text that body
// returned, or nothing when this machine does not allow a mount namespace.
std::optional<std::string> RunWithFullDevice(const std::string& folder,
                                             const std::function<std::string()>& body);
