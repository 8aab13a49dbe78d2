// SPDX-License-Identifier: GPL-3.0-or-later
// PNG export, read back through libpng's own reader.
#include <gtest/gtest.h>
#include <png.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "common/FileTestSupport.h"
#include "common/PlaneFixtures.h"
#include "common/TempDir.h"
#include "files/PngFile.h"

namespace {

// Writes planes with WritePngFile and reads them back through libpng's reader in Decode, which
// collects the header fields, every sample and the raw bytes of the first row. ChunkTypes and
// RowFilters walk the file's chunks by hand: the first lists the chunk types, and the second
// inflates the IDAT data with zlib to read each row's filter byte. The tests check that samples
// survive unchanged at several sizes and in a large, varied picture, that bytes are stored most
// significant first, and that the writer fails on a missing folder, a full device and input the
// encoder refuses.
struct DecodedPng {
    bool ok = false;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = -1;
    int interlace = -1;
    std::vector<uint16_t> samples;
    std::vector<unsigned char> firstRowBytes;  // as stored: most significant byte first
};

DecodedPng Decode(const std::string& path) {
    DecodedPng decoded;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return decoded;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row;
    // libpng reports errors by a longjmp back to this point; the handler frees the structures,
    // closes the file and returns with ok false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        decoded.ok = false;
        return decoded;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &decoded.width, &decoded.height, &decoded.bitDepth, &decoded.colorType,
                 &decoded.interlace, nullptr, nullptr);
    row.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < decoded.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (y == 0) decoded.firstRowBytes = row;
        // Each pair of bytes becomes one 16-bit sample, high byte first, which assumes the 16-bit
        // gray rows the tests expect.
        for (size_t i = 0; i + 1 < row.size(); i += 2) {
            decoded.samples.push_back(static_cast<uint16_t>(row[i] << 8 | row[i + 1]));
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    decoded.ok = true;
    return decoded;
}

// Chunk types in file order, walked by their lengths.
std::vector<std::string> ChunkTypes(const std::vector<unsigned char>& bytes) {
    std::vector<std::string> types;
    // Chunks start after the 8-byte signature. Each one is a 4-byte length, a 4-byte type, the
    // data and a 4-byte CRC, hence the step of 12 + length.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const size_t length =
            size_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
        // A run of the same type is folded into one entry, so any number of IDAT chunks in a row
        // shows as one IDAT.
        if (types.empty() || types.back() != type) types.push_back(type);
        at += 12 + length;
    }
    return types;
}

// The filter type of every row, from the inflated IDAT stream.
std::set<int> RowFilters(const std::vector<unsigned char>& bytes, size_t width, size_t height) {
    std::vector<unsigned char> stream;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const size_t length =
            size_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
        at += 12 + length;
    }
    // Each row is one filter byte and then 2 bytes per 16-bit gray sample; for the 1024-wide sky
    // that is 2049 bytes.
    const size_t stride = 1 + 2 * width;
    std::vector<unsigned char> rows(stride * height);
    uLongf size = rows.size();
    // If inflating fails, or yields a size other than height full rows, the result is an empty
    // set, which fails the comparison.
    if (uncompress(rows.data(), &size, stream.data(), stream.size()) != Z_OK || size != rows.size())
        return {};
    std::set<int> filters;
    for (size_t y = 0; y < height; ++y) filters.insert(rows[y * stride]);
    return filters;
}

struct PngCase {
    const char* name;
    int32_t width;
    int32_t height;
};

class PngFileTest : public ::testing::TestWithParam<PngCase> {
  protected:
    TempDir dir;
};

TEST_P(PngFileTest, DecodesToTheSameSamples) {
    CImagePlane plane;
    FillPattern(plane, GetParam().width, GetParam().height);
    // A single pixel is set to 0x1234 so that the byte-order check below has that value to find.
    if (plane.PixelCount() == 1) plane.Pixels[0] = 0x1234;
    plane.DisplayBlack = 100;  // display levels never reach the file
    plane.DisplayWhite = 200;
    const std::string path = dir.File("out.png");
    ASSERT_TRUE(WritePngFile(path, plane.Width, plane.Height, plane.Pixels.get()));

    const DecodedPng decoded = Decode(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, static_cast<png_uint_32>(plane.Width));
    EXPECT_EQ(decoded.height, static_cast<png_uint_32>(plane.Height));
    EXPECT_EQ(decoded.bitDepth, 16);
    EXPECT_EQ(decoded.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(decoded.samples, PixelsOf(plane));
    // FillPattern puts 0x1234 at the second place, the 1 x 1 case at the first.
    const size_t at = plane.PixelCount() == 1 ? 0 : 2;
    ASSERT_GT(decoded.firstRowBytes.size(), at + 1);
    EXPECT_EQ(decoded.firstRowBytes[at], 0x12);
    EXPECT_EQ(decoded.firstRowBytes[at + 1], 0x34);
    // Only the header, the image data and the end: no other chunk is written.
    EXPECT_EQ(ChunkTypes(ReadBytes(path)), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngFileTest,
                         ::testing::Values(PngCase{"OneByOne", 1, 1}, PngCase{"Odd", 37, 5},
                                           PngCase{"Tall", 3, 700}),
                         [](const auto& info) { return std::string(info.param.name); });

// A night sky: a black band at the top, a flat noisy band, then a gradient with read noise, hot
// pixels and stars, some saturated. The rows choose every one of the five filters, and the file,
// several IDAT chunks long, still decodes to the same samples.
TEST(PngFileSkyTest, EveryFilterDecodesToTheSameSamples) {
    std::mt19937 random(24);
    std::normal_distribution<double> noise(0, 12);
    std::uniform_int_distribution<int> place(0, 1023);
    std::vector<std::pair<int, int>> stars(300);
    for (auto& star : stars) star = {place(random), place(random)};
    const auto plane = MakePlane(1024, 800, [&](int x, int y) {
        // Rows 0 to 7 are black, rows 8 to 99 a flat level near 1400, and the rest a gradient
        // rising 0.5 per column and 0.2 per row.
        if (y < 8) return 0.0;
        if (y < 100) return 1400 + noise(random);
        double value = 1000 + 0.5 * x + 0.2 * y + noise(random);
        // A hot pixel wherever x * 7 + y * 13 is a multiple of 4099.
        if ((x * 7 + y * 13) % 4099 == 0) value = 40000;
        for (const auto& [sx, sy] : stars) {
            const double r2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
            // Each star adds a peak of 90000 that falls off within a radius of 8 pixels; the clamp
            // below holds the brightest at 65535.
            if (r2 < 64) value += 90000 * std::exp(-r2 / 8);
        }
        return std::min(value, 65535.0);
    });
    TempDir dir;
    const std::string path = dir.File("sky.png");
    ASSERT_TRUE(WritePngFile(path, plane->Width, plane->Height, plane->Pixels.get()));

    const DecodedPng decoded = Decode(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.samples, PixelsOf(*plane));
    EXPECT_EQ(RowFilters(ReadBytes(path), 1024, 800), (std::set<int>{0, 1, 2, 3, 4}));
    // 512 << 10 is 524288 bytes, against 1024 x 800 x 2 = 1638400 bytes of samples.
    EXPECT_GT(std::filesystem::file_size(path), size_t{512} << 10);
}

TEST(PngFileFailureTest, MissingFolderFails) {
    TempDir dir;
    const uint16_t pixel = 1;
    EXPECT_FALSE(WritePngFile(dir.File("missing/out.png"), 1, 1, &pixel));
}

// A small picture fails only when stdio flushes at close; a large one inside libpng's write,
// which jumps back into the writer.
TEST(PngFileFailureTest, DevFullFails) {
    for (int32_t side : {1, 600}) {
        CImagePlane plane;
        FillPattern(plane, side, side);
        EXPECT_FALSE(WritePngFile("/dev/full", side, side, plane.Pixels.get())) << side;
    }
}

TEST(PngFileFailureTest, ImageTheEncoderRefusesFails) {
    TempDir dir;
    const uint16_t pixel = 1;
    // A zero width and a null pixel pointer must both fail, and the null case must leave no file
    // behind.
    EXPECT_FALSE(WritePngFile(dir.File("empty.png"), 0, 1, &pixel));
    EXPECT_FALSE(WritePngFile(dir.File("null.png"), 2, 2, nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir.File("null.png")));
}

}  // namespace
