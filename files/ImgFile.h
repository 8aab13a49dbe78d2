// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own IMG image file (a 200-byte header, then the pixels) and the headerless raw
// form. Every number on disk is unsigned 16-bit little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CImagePlane;

constexpr uint16_t ImgFormatMark = 1234;
constexpr long ImgHeaderSize = 200;

// Whether the IMG reader reports its progress in the status bar's message pane.
enum class ImgLoadStatus { Hidden, Shown };

// Reads dimensions, origin and pixels from an open IMG file (positioned anywhere; the format
// mark is not examined) into a plane that the caller has Reset. The caller keeps the file and
// closes it. A file too short for the dimensions in its header fails before any allocation.
// Failures are shown to the operator; the plane then holds no pixels.
bool ReadImgFile(std::FILE* file, CImagePlane& plane,
                 ImgLoadStatus loadStatus = ImgLoadStatus::Hidden);

// Write the plane as IMG (its header holding the dimensions and the sub-frame origin, low 16 bits
// each) or raw, replacing an existing file. Each shows its own failure
// message ("Could not open file %s for output." or "Error writing file %s."), so the caller
// shows none. A file that could not be written completely is removed. The IMG header holds
// dimensions up to 65535 only; a larger plane is refused before anything is written. The
// messages name shownName instead of path when it is given (the final name of a file written
// through a temporary one).
bool WriteImgFile(const std::string& path, const CImagePlane& plane,
                  const std::string& shownName = {});
bool WriteRawFile(const std::string& path, const CImagePlane& plane,
                  const std::string& shownName = {});
