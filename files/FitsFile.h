// FITS images through CFITSIO: the writer behind saving and sequence capture, and the reader
// behind the document's open and ReadImageFile.
#pragma once

#include <string>

class CImagePlane;

// Stores the plane as a two-axis 16-bit FITS image (unsigned values through BZERO 32768) with
// its acquisition header. The name is taken literally (no part of it is a library instruction);
// a name ending in ".gz" is written gzip-compressed. Returns 0 when written, -1 when not; the
// operator has then been told why. An existing file of the same name is replaced. Messages and
// debug output name shownName instead of path when it is given (the final name of a file
// written through a temporary one).
int WriteFitsFile(const std::string& path, const CImagePlane& plane,
                  const std::string& shownName = {});

// Whether a file that the library cannot open is reported to the operator.
enum class FitsOpenFailure { Report, Silent };

// Loads Width, Height and Pixels of a two-axis FITS image, plain or gzip-compressed, from the
// file of exactly the given name into a plane that the caller has Reset; no other header value
// is read. The library converts any stored pixel type to unsigned 16-bit. Every failure other
// than a silent open failure is shown; the plane may then hold dimensions without pixels.
bool ReadFitsFile(const std::string& path, CImagePlane& plane, FitsOpenFailure openFailure);
