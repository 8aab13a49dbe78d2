// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a plane under a name: the form follows the name, and the file is written through a
// temporary name so that the final name only ever holds a whole file.
#pragma once

#include <string>

class CImagePlane;

enum class PlaneFileType { Fits, Img, Raw, Png, Unknown };

// The type a name shows: its last three characters in lower case, or its last six when those
// are ".gz" ("fit", "fts.gz", "img", ...).
std::string PlaneFileExtension(const std::string& path);
// FITS also for names ending in ".fits" or ".fits.gz", in any case.
PlaneFileType PlaneFileTypeOf(const std::string& path);

// Shown when a name asks for no form that can be saved.
extern const char kUnknownSaveTypeMessage[];

// Writes the plane to path in the form its name asks for (FITS, gzip FITS, IMG, raw or PNG),
// through a temporary name beside it: on failure the file that path named before is untouched
// and nothing is left behind. The FITS, IMG and raw writers show their own failures; every other
// failure's message (naming path, as a direct write would) comes back in message for the caller
// to show on its own thread. Every message names path, never the temporary name.
bool WritePlaneFile(const std::string& path, const CImagePlane& plane, std::string& message);
