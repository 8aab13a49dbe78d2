// SPDX-License-Identifier: GPL-3.0-or-later
// Text dumps of an image for inspection in other tools.
#pragma once

#include <filesystem>
#include <string>

class CImagePlane;

inline constexpr char kFrameDumpFile[] = "frame_dump.txt";
inline constexpr char kHistogramDumpFile[] = "histogram.txt";
inline constexpr char kRowMeanDumpFile[] = "rowmean.txt";
inline constexpr char kLibraryLogFile[] = "VYRDBG.LOG";

// Where the program's fixed-name files go: the root of drive C on Windows, the user's home
// folder elsewhere.
std::filesystem::path FixedFileFolder();

// Writes the pixels row by row ("%d " each, a line per row), the histogram counts when the
// plane has one ("%d\n" each) and the column means ("%f " each, one line) into the folder.
// Existing files are replaced; a file that cannot be created is skipped.
void ExtractFrame(const CImagePlane& plane, const std::filesystem::path& folder);
