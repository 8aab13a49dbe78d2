// SPDX-License-Identifier: GPL-3.0-or-later
// IMG and raw files: exact bytes, round trips, bad headers and write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/FileTestSupport.h"
#include "common/OperatorRecorder.h"
#include "common/TempDir.h"
#include "files/ImgFile.h"

namespace {

using Texts = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// Checks the IMG and raw writers byte for byte, reads IMG files back through ReadImgFile, and
// drives both writers into failures. ImgHeader builds the 200-byte header the writer is expected
// to produce, and Join appends pixel bytes to it, so every expected file is spelled out in the
// test. The fixture's Read opens a file, moves to an offset and hands the open FILE to
// ReadImgFile, while OperatorRecorder catches the messages and status lines that each test
// compares.
constexpr const char* EndOfFile = "Read Error: Unexpected end of file.";

// Deleter for unique_ptr, so the file is closed on every return from Read.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Six 16-bit words, low byte first, then zeros up to 200 bytes: the mark 1234 (D2 04), a zero
// word, width, height, OriginX and OriginY. For a width of 3, bytes 4 and 5 are 03 00.
Bytes ImgHeader(uint16_t width, uint16_t height, uint16_t originX = 0, uint16_t originY = 0) {
    Bytes header(200, 0);
    const uint16_t numbers[] = {1234, 0, width, height, originX, originY};
    for (size_t i = 0; i < 6; ++i) {
        header[i * 2] = numbers[i] & 0xFF;
        header[i * 2 + 1] = numbers[i] >> 8;
    }
    return header;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ImgFileTest : public ::testing::Test {
  protected:
    // Reads path with the file positioned at offset, as the document hands it over.
    bool Read(const std::string& path, CImagePlane& plane, long offset = 0,
              ImgLoadStatus status = ImgLoadStatus::Hidden) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        if (!file) return false;
        // ReadImgFile gets a file already moved to offset. The tests use offsets 150 and 1 and
        // still expect the whole header to be read, so the reader must not depend on where the
        // file stands.
        std::fseek(file.get(), offset, SEEK_SET);
        return ReadImgFile(file.get(), plane, status);
    }

    TempDir dir;
    OperatorRecorder recorder;
};

TEST_F(ImgFileTest, ThreeByTwoImageIsTheDocumentedBytes) {
    CImagePlane plane;
    plane.Width = 3;
    plane.Height = 2;
    ASSERT_TRUE(plane.AllocatePixels());
    const uint16_t values[] = {0, 1, 0x1234, 0xABCD, 0xFF00, 65535};
    std::copy(std::begin(values), std::end(values), plane.Pixels.get());
    plane.OriginX = 100;
    plane.OriginY = 70000;  // the low 16 bits, as the dimensions
    const std::string path = dir.File("small.img");
    ASSERT_TRUE(WriteImgFile(path, plane));

    // 70000 - 65536 = 4464 is what 16 bits keep of OriginY. Pixels follow the header low byte
    // first, so 0x1234 is stored as 34 12.
    const Bytes expected =
        Join(ImgHeader(3, 2, 100, 70000 - 65536),
             {0x00, 0x00, 0x01, 0x00, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ReadBytes(path), expected);
    ASSERT_EQ(expected.size(), 212u);
    EXPECT_TRUE(recorder.MessageTexts().empty());
}

TEST_F(ImgFileTest, RoundTripKeepsPixelsAndOrigin) {
    CImagePlane saved;
    FillPattern(saved, 41, 17);
    saved.OriginX = 300;
    saved.OriginY = 20;
    const std::string path = dir.File("trip.img");
    ASSERT_TRUE(WriteImgFile(path, saved));

    CImagePlane loaded;
    // Shown asks for the two status lines checked below; the Hidden default used in the other
    // tests gives none.
    ASSERT_TRUE(Read(path, loaded, 150, ImgLoadStatus::Shown));
    EXPECT_EQ(loaded.Width, 41);
    EXPECT_EQ(loaded.Height, 17);
    EXPECT_EQ(loaded.OriginX, 300);
    EXPECT_EQ(loaded.OriginY, 20);
    EXPECT_EQ(PixelsOf(loaded), PixelsOf(saved));
    using Status = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(recorder.StatusTexts(),
              (Status{{0, "Loading image data"}, {0, "Image data loaded"}}));
}

TEST_F(ImgFileTest, OriginInHeaderIsLoadedAndTrailingBytesIgnored) {
    const std::string path = dir.File("origin.img");
    // OriginY 65535 must come back as 65535 and not as a negative number, and the three 0xEE bytes
    // after the 2 x 1 pixels must be ignored.
    WriteBytes(path, Join(ImgHeader(2, 1, 0x1234, 65535), {7, 0, 8, 0, 0xEE, 0xEE, 0xEE}));
    CImagePlane plane;
    ASSERT_TRUE(Read(path, plane, 1));
    EXPECT_EQ(plane.OriginX, 0x1234);
    EXPECT_EQ(plane.OriginY, 65535);
    EXPECT_EQ(PixelsOf(plane), (std::vector<uint16_t>{7, 8}));
    EXPECT_TRUE(recorder.StatusTexts().empty());
}

struct BadImgCase {
    const char* name;
    Bytes bytes;
};

class BadImgTest : public ImgFileTest, public ::testing::WithParamInterface<BadImgCase> {};

// Each fails with the end-of-file message and leaves no pixels; a header promising 8 GiB over
// a short file fails without trying to allocate them.
TEST_P(BadImgTest, FailsWithEndOfFile) {
    const std::string path = dir.File("bad.img");
    WriteBytes(path, GetParam().bytes);
    CImagePlane plane;
    EXPECT_FALSE(Read(path, plane));
    EXPECT_EQ(recorder.MessageTexts(), Texts{EndOfFile});
    EXPECT_FALSE(plane.Pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadImgTest,
    ::testing::Values(BadImgCase{"CutInsidePixels", Join(ImgHeader(3, 2), Bytes(11, 1))},
                      BadImgCase{"CutInsideHeader", Bytes(150, 0)},
                      BadImgCase{"ShorterThanDimensions", Bytes{0xD2, 0x04, 0, 0, 3, 0}},
                      BadImgCase{"Empty", Bytes{}},
                      BadImgCase{"HugeDimensions", ImgHeader(65535, 65535)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImgFileTest, RawFileIsJustThePixels) {
    CImagePlane plane;
    plane.Width = 3;
    plane.Height = 2;
    ASSERT_TRUE(plane.AllocatePixels());
    const uint16_t values[] = {0x0102, 0, 0, 0, 0, 0xA0B0};
    std::copy(std::begin(values), std::end(values), plane.Pixels.get());
    const std::string path = dir.File("small.raw");
    ASSERT_TRUE(WriteRawFile(path, plane));
    // No header, only the 12 pixel bytes, low byte first, so 0x0102 is stored as 02 01.
    EXPECT_EQ(ReadBytes(path), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0xA0}));
}

TEST_F(ImgFileTest, WidthBeyondHeaderIsRefusedForImgOnly) {
    CImagePlane plane;
    FillPattern(plane, 70000, 1);
    const std::string img = dir.File("wide.img");
    // 70000 does not fit the header's 16-bit width, so the IMG writer refuses, and it must leave
    // no file behind.
    EXPECT_FALSE(WriteImgFile(img, plane));
    EXPECT_EQ(recorder.MessageTexts(), Texts{"Error writing file " + img + "."});
    EXPECT_FALSE(std::filesystem::exists(img));

    recorder.Clear();
    const std::string raw = dir.File("wide.raw");
    EXPECT_TRUE(WriteRawFile(raw, plane));
    // Raw has no header to overflow: 70000 x 1 pixels x 2 bytes = 140000.
    EXPECT_EQ(std::filesystem::file_size(raw), 140000u);
    EXPECT_TRUE(recorder.MessageTexts().empty());
}

struct WriterCase {
    const char* name;
    // WriteImgFile and WriteRawFile both fit this pointer, so each failure test below runs once
    // for each writer.
    bool (*write)(const std::string&, const CImagePlane&, const std::string& shownName);
};

class ImgWriteFailureTest : public ImgFileTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ImgWriteFailureTest, MissingFolderCannotBeOpened) {
    CImagePlane plane;
    FillPattern(plane, 4, 4);
    const std::string path = dir.File("missing/out");
    EXPECT_FALSE(GetParam().write(path, plane, {}));
    EXPECT_EQ(recorder.MessageTexts(), Texts{"Could not open file " + path + " for output."});
}

TEST_P(ImgWriteFailureTest, DevFullFailsAndTheDeviceStays) {
    for (int32_t side : {1, 300}) {  // tail left in the stdio buffer, and a failing fwrite
        recorder.Clear();
        CImagePlane plane;
        FillPattern(plane, side, side);
        // Side 1 gives 2 bytes of pixels and side 300 gives 180000 bytes, which decides at which
        // step the write fails.
        EXPECT_FALSE(GetParam().write("/dev/full", plane, {})) << side;
        EXPECT_EQ(recorder.MessageTexts(), Texts{"Error writing file /dev/full."});
        struct stat info {};
        ASSERT_EQ(stat("/dev/full", &info), 0);
        // The writer must report the failure without removing or replacing /dev/full, so it must
        // still be a character device.
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST_P(ImgWriteFailureTest, FullDiskLeavesNoPartialFile) {
    const std::string path = dir.File("partial");
    const auto write = GetParam().write;
    // RunWithFullDevice runs the lambda and hands back its string, or nothing when it cannot run,
    // in which case the test is skipped. The three outcomes are joined into one string so that a
    // single comparison checks them all.
    const auto report = RunWithFullDevice(dir.Path().string(), [&] {
        OperatorRecorder childRecorder;
        CImagePlane plane;
        FillPattern(plane, 256, 256);
        const bool written = write(path, plane, {});
        const auto texts = childRecorder.MessageTexts();
        return std::string(written ? "written" : "failed") + "|" +
               (texts.size() == 1 ? texts.front() : "") + "|" +
               (std::filesystem::exists(path) ? "left" : "removed");
    });
    if (!report) GTEST_SKIP() << "no mount namespace on this machine";
    EXPECT_EQ(*report, "failed|Error writing file " + path + ".|removed");
}

TEST_P(ImgWriteFailureTest, PlaneWithoutItsPixelsIsNotWritten) {
    CImagePlane plane;
    plane.Width = 4;
    // Width and height are set but AllocatePixels is never called, so the plane has no buffer to
    // write.
    plane.Height = 4;
    const std::string path = dir.File("hollow");
    EXPECT_FALSE(GetParam().write(path, plane, {}));
    EXPECT_EQ(recorder.MessageTexts(), Texts{"Error writing file " + path + "."});
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Writers, ImgWriteFailureTest,
                         ::testing::Values(WriterCase{"Img", WriteImgFile},
                                           WriterCase{"Raw", WriteRawFile}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
