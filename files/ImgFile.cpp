// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/ImgFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/OperatorHooks.h"
#include "files/SafeWrite.h"
#include "image/ImagePlane.h"

namespace {

constexpr const char* EndOfFile = "Read Error: Unexpected end of file.";
constexpr int32_t ImgLargestDimension = 65535;

uint16_t LittleEndian16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void PutLittleEndian16(unsigned char* bytes, uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value & 0xFF);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

// Size of a seekable file, or -1 when it has none (a pipe, say).
off_t FileSize(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

bool FailRead(CImagePlane& plane, const char* message) {
    plane.Pixels.reset();
    ShowMessage(message);
    return false;
}

// The pixels in file order (little-endian), in slices so that a big-endian host needs only a
// small buffer for the swapped copy.
bool WritePixels(std::FILE* file, const uint16_t* pixels, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(pixels, sizeof(uint16_t), count, file) == count;
    } else {
        std::vector<unsigned char> slice;
        constexpr size_t SliceValues = 65536;
        for (size_t done = 0; done < count; done += SliceValues) {
            const size_t n = std::min(SliceValues, count - done);
            slice.resize(n * 2);
            for (size_t i = 0; i < n; ++i) PutLittleEndian16(&slice[i * 2], pixels[done + i]);
            if (std::fwrite(slice.data(), 1, slice.size(), file) != slice.size()) return false;
        }
        return true;
    }
}

// Creates path and writes the optional IMG header and the pixels. A file that could not be
// written completely is removed so that it cannot pass for a good one; only a regular file,
// never a device or anything else the path may name.
bool WritePixelFile(const std::string& path, const CImagePlane& plane, bool withHeader,
                    const std::string& shownName) {
    const std::string& shown = shownName.empty() ? path : shownName;
    const std::string writeError = FormatText("Error writing file %s.", shown.c_str());
    const size_t count = plane.PixelCount();
    const bool headerFits = plane.Width >= 0 && plane.Width <= ImgLargestDimension &&
                            plane.Height >= 0 && plane.Height <= ImgLargestDimension;
    if ((withHeader && !headerFits) || (count > 0 && !plane.Pixels)) {
        ShowMessage(writeError);
        return false;
    }

    std::FILE* file = OpenOutputFile(path);
    if (file == nullptr) {
        ShowMessage(FormatText("Could not open file %s for output.", shown.c_str()));
        return false;
    }
    struct stat info {};
    const bool regularFile = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);

    bool written = true;
    if (withHeader) {
        unsigned char header[ImgHeaderSize] = {};
        PutLittleEndian16(&header[0], ImgFormatMark);
        PutLittleEndian16(&header[4], static_cast<uint16_t>(plane.Width));
        PutLittleEndian16(&header[6], static_cast<uint16_t>(plane.Height));
        // The origin, so that a sub-frame read back knows where it lay on the sensor.
        PutLittleEndian16(&header[8], static_cast<uint16_t>(plane.OriginX));
        PutLittleEndian16(&header[10], static_cast<uint16_t>(plane.OriginY));
        written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    }
    if (written && count > 0) written = WritePixels(file, plane.Pixels.get(), count);
    // A full disk often shows only when the buffered tail is flushed.
    if (std::fflush(file) != 0) written = false;
    if (std::fclose(file) != 0) written = false;

    if (!written) {
        if (regularFile) unlink(path.c_str());
        ShowMessage(writeError);
        return false;
    }
    return true;
}

}  // namespace

bool ReadImgFile(std::FILE* file, CImagePlane& plane, ImgLoadStatus loadStatus) {
    unsigned char header[8];
    if (fseeko(file, 4, SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, file) != sizeof header) {
        return FailRead(plane, EndOfFile);
    }
    plane.Width = LittleEndian16(&header[0]);
    plane.Height = LittleEndian16(&header[2]);
    plane.OriginX = LittleEndian16(&header[4]);
    plane.OriginY = LittleEndian16(&header[6]);

    // The header may promise up to 8 GiB; a file that cannot hold it fails before allocating.
    const size_t count = plane.PixelCount();
    const off_t needed = ImgHeaderSize + static_cast<off_t>(count) * 2;
    const off_t size = FileSize(file);
    if (size >= 0 && size < needed) return FailRead(plane, EndOfFile);

    if (!plane.AllocatePixels()) {
        return FailRead(plane, "Could not allocate resources for data buffer.");
    }
    if (loadStatus == ImgLoadStatus::Shown) SetStatusText(PaneMessage, "Loading image data");
    if (fseeko(file, ImgHeaderSize, SEEK_SET) != 0 ||
        std::fread(plane.Pixels.get(), sizeof(uint16_t), count, file) != count) {
        return FailRead(plane, EndOfFile);
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < count; ++i) {
            plane.Pixels[i] = LittleEndian16(reinterpret_cast<unsigned char*>(&plane.Pixels[i]));
        }
    }
    if (loadStatus == ImgLoadStatus::Shown) SetStatusText(PaneMessage, "Image data loaded");
    return true;
}

bool WriteImgFile(const std::string& path, const CImagePlane& plane, const std::string& shownName) {
    return WritePixelFile(path, plane, true, shownName);
}

bool WriteRawFile(const std::string& path, const CImagePlane& plane, const std::string& shownName) {
    return WritePixelFile(path, plane, false, shownName);
}
