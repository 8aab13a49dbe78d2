// SPDX-License-Identifier: GPL-3.0-or-later
// FITS images through CFITSIO: the writer behind saving and sequence capture, and the reader
// behind the document's open and ReadImageFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CImagePlane;

// "%Y-%m-%dT%H:%M:%S" in UTC, or empty when the time has no calendar form.
std::string UtcDateText(int64_t secondsSince1970);

// Stores the plane as a two-axis 16-bit FITS image (unsigned values through BZERO 32768) with
// its acquisition header. The name is taken literally (no part of it is a library instruction);
// a name ending in ".gz" is written gzip-compressed. Returns 0 when written, -1 when not; the
// operator has then been told why. An existing regular file of the same name is replaced;
// anything else there (a device, a pipe) is written in place, a dangling link refused. Messages
// and debug output name shownName instead of path when it is given (the final name of a file
// written through a temporary one).
int WriteFitsFile(const std::string& path, const CImagePlane& plane,
                  const std::string& shownName = {});

// The header cards, 80 columns each, that WriteFitsFile would write for the plane now.
std::vector<std::string> FitsHeaderCards(const CImagePlane& plane);

// Whether a file that the library cannot open is reported to the operator.
enum class FitsOpenFailure { Report, Silent };

// Loads a two- or three-axis FITS image, plain or gzip-compressed, from the file of exactly the
// given name into a plane that the caller has Reset: the first plane's pixels, the header values
// the writer records (exposure, date, binning, origin, temperatures, camera, frame type, GPS
// times, row order) and every header card as read. Pixels other than unsigned 16-bit are
// converted: integers (BZERO and BSCALE applied) rounded and clipped to 0..65535, floating point
// spread from its own finite minimum..maximum over 0..65535 with undefined values as 0. A
// sentence saying what was converted, or that only the first plane is shown, comes back in
// *conversion (empty when the file needed nothing). Every failure other than a silent open
// failure is shown; the plane may then hold dimensions without pixels.
bool ReadFitsFile(const std::string& path, CImagePlane& plane, FitsOpenFailure openFailure,
                  std::string* conversion = nullptr);
