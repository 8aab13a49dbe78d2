// SPDX-License-Identifier: GPL-3.0-or-later
// ReadImageFile: the format chosen by the first two bytes, whatever the name says.
#include <gtest/gtest.h>

#include <functional>

#include "common/FileTestSupport.h"
#include "common/OperatorRecorder.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"

namespace {

using Texts = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// Runs ReadImageFile over a table of files, each made in a fresh temporary folder by its case's
// make function from a 5 x 3 pattern plane. For each file the test checks the result, the operator
// messages caught by OperatorRecorder and what is left in the plane. A make function that returns
// an empty path marks a failed write and stops the case before the read. Unrecognized is the
// message shared by the cases whose first bytes match no readable form.
constexpr const char* Unrecognized = "Unrecognized or damaged file, cannot open.";

// One row of the table: name becomes the test's suffix, fileName goes to dir.File to build the
// path handed to make, and the rest is what the read must produce.
struct ReaderCase {
    const char* name;
    const char* fileName;
    // Makes the file from a 5 x 3 pattern plane; returns the path to read.
    std::function<std::string(const TempDir&, const std::string&, const CImagePlane&)> make;
    bool succeeds;
    // Expected messages; "%s" stands for the path that was read.
    Texts messages;
    // OriginX expected after the read, whether it succeeds or not; it is 0 in every failing case,
    // which shows the earlier 99 was cleared.
    int32_t originX;
};

// A FITS file this test wrote, judged by fitsverify like every other.
std::string Saved(const std::string& path, bool written) {
    // An empty path tells the test the file could not be made, so it stops at ASSERT_FALSE instead
    // of reading the wrong file.
    if (!written) return "";
    ExpectFitsverifyClean(path);
    return path;
}

const ReaderCase Cases[] = {
    {"Fits",
     "dark.fit",
     [](const TempDir&, const std::string& path, const CImagePlane& p) {
         return Saved(path, WriteFitsFile(path, p) == 0);
     },
     true,
     {},
     0},
    {"ImgNamedFit",
     "dark.fit",
     [](const TempDir&, const std::string& path, const CImagePlane& p) {
         if (!WriteImgFile(path, p)) return std::string();
         // an origin in the header is loaded too
         auto bytes = ReadBytes(path);
         // In the IMG header, bytes 8 and 9 hold OriginX low byte first, so this byte makes
         // OriginX 12, the value this case expects.
         bytes[8] = 12;
         WriteBytes(path, bytes);
         return path;
     },
     true,
     {},
     12},
    {"GzipFits",
     "dark.fit.gz",
     [](const TempDir&, const std::string& path, const CImagePlane& p) {
         return Saved(path, WriteFitsFile(path, p) == 0);
     },
     false,
     {Unrecognized},
     0},
    {"TruncatedImg",
     "dark.img",
     [](const TempDir&, const std::string& path, const CImagePlane& p) {
         if (!WriteImgFile(path, p)) return std::string();
         auto bytes = ReadBytes(path);
         bytes.resize(bytes.size() - 1);
         WriteBytes(path, bytes);
         return path;
     },
     false,
     {"Read Error: Unexpected end of file."},
     0},
    {"FitsMarkButNoFits",
     "dark.fit",  // the library cannot open it: no message here
     [](const TempDir&, const std::string& path, const CImagePlane&) {
         // It begins with the FITS keyword, so the first two bytes pass the content check, but
         // these 7 bytes hold no header the library can open.
         WriteBytes(path, Bytes{'S', 'I', 'M', 'P', 'L', 'E', 0});
         return path;
     },
     false,
     {},
     0},
    // Colour planes (three axes) are read, their first plane; more axes are not.
    {"FourAxisFits",
     "cube.fit",
     [](const TempDir&, const std::string& path, const CImagePlane&) {
         auto bytes =
             FitsHeader({"SIMPLE  =                    T", "BITPIX  =                    8",
                         "NAXIS   =                    4", "NAXIS1  =                    1",
                         "NAXIS2  =                    1", "NAXIS3  =                    1",
                         "NAXIS4  =                    1"});
         // Adds one 2880-byte block of zero data after the header, enough for the 1 x 1 x 1 x 1
         // image, so only the fourth axis can be refused.
         bytes.resize(bytes.size() + 2880, 0);
         WriteBytes(path, bytes);
         return path;
     },
     false,
     {"Error in FITS file format, or format not currently supported."},
     0},
    {"Empty",
     "empty.fit",
     [](const TempDir&, const std::string& path, const CImagePlane&) {
         WriteBytes(path, {});
         return path;
     },
     false,
     {Unrecognized},
     0},
    {"OneByte",
     "one.img",
     [](const TempDir&, const std::string& path, const CImagePlane&) {
         // 0xD2 is the low byte of the IMG mark 1234, but a single byte is too few for the
         // two-byte check.
         WriteBytes(path, {0xD2});
         return path;
     },
     false,
     {Unrecognized},
     0},
    {"Png",
     "picture.fit",
     [](const TempDir&, const std::string& path, const CImagePlane&) {
         WriteBytes(path, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
         return path;
     },
     false,
     {Unrecognized},
     0},
    {"Missing",
     "absent.fit",
     [](const TempDir&, const std::string& path, const CImagePlane&) { return path; },
     false,
     {"%s\nCannot open the file: No such file or directory."},
     0},
    {"Folder",
     "",
     [](const TempDir& dir, const std::string&, const CImagePlane&) { return dir.Path().string(); },
     false,
     {"%s\nCannot open the file: Is a directory."},
     0},
};

class ImageFileReaderTest : public ::testing::TestWithParam<ReaderCase> {
  protected:
    TempDir dir;
};

TEST_P(ImageFileReaderTest, ReadsByContent) {
    CImagePlane source;
    FillPattern(source, 5, 3);
    // make receives the folder, the path built from fileName and the source plane; whatever it
    // returns is what gets read, and for Folder that is the folder itself.
    const std::string path = GetParam().make(dir, dir.File(GetParam().fileName), source);
    ASSERT_FALSE(path.empty());

    OperatorRecorder recorder;
    CImagePlane plane;
    // The plane already holds pixels, an origin and binning, so each check below sees a value
    // ReadImageFile set and not one left over from construction.
    FillPattern(plane, 2, 2);  // whatever the plane held before is reset
    plane.OriginX = 99;
    plane.BinX = 2;
    EXPECT_EQ(plane.ReadImageFile(path), GetParam().succeeds);

    Texts expected;
    for (std::string text : GetParam().messages) {
        if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
        expected.push_back(text);
    }
    EXPECT_EQ(recorder.MessageTexts(), expected);
    EXPECT_EQ(plane.BinX, 0);
    EXPECT_EQ(plane.OriginX, GetParam().originX);
    if (GetParam().succeeds) {
        EXPECT_EQ(plane.Width, 5);
        EXPECT_EQ(plane.Height, 3);
        EXPECT_EQ(PixelsOf(plane), PixelsOf(source));
    } else {
        // A failed read must leave no pixel buffer, even though the plane held a 2 x 2 one before.
        EXPECT_FALSE(plane.Pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageFileReaderTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
