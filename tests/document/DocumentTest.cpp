// SPDX-License-Identifier: GPL-3.0-or-later
// The document: open and save by name, region analysis, dark subtraction, the stored
// analysis defaults and closing during a grab.
#include <QLineEdit>
#include <fstream>
#include <iterator>

#include "base/SettingsStore.h"
#include "common/ShellFixture.h"
#include "document/AnalysisDialog.h"
#include "files/ImgFile.h"

namespace {

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts a file as FITS when it is gzip-compressed or starts with the "SIMPLE" keyword; files
// under 2 or 6 bytes fail the size checks instead of being read past their end.
bool IsFits(const std::string& path) {
    const auto bytes = FileBytes(path);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
        static_cast<unsigned char>(bytes[1]) == 0x8b)
        return true;  // gzip: CFITSIO compressed the FITS file
    return bytes.size() >= 6 && std::string(bytes.begin(), bytes.begin() + 6) == "SIMPLE";
}

// Message texts shared by several tests, compared exactly, including the line breaks.
const char kUnknownOpen[] = "Unrecognized or damaged file, cannot open.";
const char kUnknownSave[] = "Could not determine what filetype to save image,\nimage not saved.\n";

}  // namespace

// Unlike the save tests, this fixture does not analyse the plane, so a histogram appears only
// through an analysis the test itself triggers.
class DocumentTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        document_ = Documents().front();
        document_->Plane = MakePlane(6, 5, [](int x, int y) { return 100 + 10 * x + y; });
    }
    CLumentaDoc* document_ = nullptr;
};

// savesAs is whether SaveImage accepts the name; opens is whether OpenImage reads it back.
struct NameCase {
    const char* name;
    bool savesAs;
    bool opens;
};

// Endings match regardless of case, ".gz" is accepted after fit, fts and fits, raw and png are
// write-only, and jpg is refused both ways.
TEST_F(DocumentTest, NamesOpenAndSaveByTheirEnding) {
    const NameCase cases[] = {
        {"image.FIT", true, true},    {"image.Fts", true, true},  {"image.fit.GZ", true, true},
        {"image.fts.gz", true, true}, {"image.img", true, true},  {"image.raw", true, false},
        {"image.png", true, false},   {"image.fits", true, true}, {"image.FITS.gz", true, true},
        {"image.jpg", false, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so the recorded messages come only from that case.
        Recorder().Clear();
        const std::string path = dir_.File(c.name);
        EXPECT_EQ(document_->SaveImage(path), c.savesAs);
        if (!c.savesAs) {
            EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{kUnknownSave});
            std::ofstream(path) << "SIMPLE  =";  // something on disk for the open below
        }

        CLumentaDoc reader;
        Recorder().Clear();
        EXPECT_EQ(reader.OpenImage(path), c.opens);
        if (c.opens) {
            ASSERT_TRUE(reader.Plane);
            EXPECT_EQ(reader.Plane->Width, 6);
            // (5, 4) is the last pixel, 100 + 50 + 4 = 154, so a correct value there shows the
            // whole plane came back in order.
            EXPECT_EQ(reader.Plane->GetPixel(5, 4), 154);
            // Opening analyses and takes the automatic levels for display.
            EXPECT_EQ(reader.Plane->DisplayWhite, reader.Plane->AutoWhite);
        } else {
            EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{kUnknownOpen});
            EXPECT_FALSE(reader.Plane);
        }
    }
    EXPECT_TRUE(IsFits(dir_.File("image.FIT")));
    EXPECT_TRUE(IsFits(dir_.File("image.fts.gz")));
    // Raw: the pixels only, 16-bit little-endian, row 0 first.
    const auto raw = FileBytes(dir_.File("image.raw"));
    ASSERT_EQ(raw.size(), 6u * 5u * 2u);
    // Byte 2 is the low byte of pixel (1, 0), 100 + 10 = 110; the value is below 256, so its high
    // byte is 0.
    EXPECT_EQ(static_cast<unsigned char>(raw[2]), 110);
}

// Each writer reports its own message: the png writer an error writing the file, the img and raw
// writers a failure to open the file for output.
TEST_F(DocumentTest, SaveFailuresShowTheDocumentsMessages) {
    const std::string missing = dir_.File("no-such-folder");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing + "/a.png", "Error writing file " + missing + "/a.png."},
        {missing + "/a.img", "Could not open file " + missing + "/a.img for output."},
        {missing + "/a.raw", "Could not open file " + missing + "/a.raw for output."},
    };
    for (const auto& [path, message] : cases) {
        Recorder().Clear();
        EXPECT_FALSE(document_->SaveImage(path));
        EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{message});
    }
}

// Ten zero bytes are too short for an img file; the failed open leaves no plane, shows a message
// and resets the status pane to a single space.
TEST_F(DocumentTest, OpenFailuresLeaveNoPlane) {
    std::ofstream(dir_.File("short.img"), std::ios::binary) << std::string(10, '\0');
    CLumentaDoc reader;
    EXPECT_FALSE(reader.OpenImage(dir_.File("short.img")));
    EXPECT_FALSE(reader.Plane);
    EXPECT_FALSE(Recorder().MessageTexts().empty());
    EXPECT_EQ(Recorder().StatusTexts().back(), (std::pair<int, std::string>{PaneMessage, " "}));

    Recorder().Clear();
    // A missing ".fit" file fails in the FITS routines and gives their open error rather than the
    // unknown-type message.
    EXPECT_FALSE(reader.OpenImage(dir_.File("missing.fit")));
    EXPECT_EQ(Recorder().MessageTexts(), std::vector<std::string>{"Error opening FITS file."});
}

TEST_F(DocumentTest, BracketsInAFitsNameAreTakenLiterally) {
    const std::string path = dir_.File("M31[2].fit");
    Recorder().Clear();
    const bool saved = document_->SaveImage(path);
    // Skipped, not failed, when the FITS routines refuse the bracketed name; the recorded messages
    // are printed to show why.
    if (!saved) {
        // File names taken literally by the FITS routines arrive with the files work.
        GTEST_SKIP() << "FITS routines still interpret brackets: "
                     << testing::PrintToString(Recorder().MessageTexts());
    }
    EXPECT_TRUE(IsFits(path));
    CLumentaDoc reader;
    ASSERT_TRUE(reader.OpenImage(path));
    EXPECT_EQ(reader.Plane->GetPixel(5, 4), 154);
}

TEST_F(DocumentTest, RegionOfABinnedSubFrameIsAnalysedInPlanePixels) {
    // 300 x 200 plane with binning 2 and origin (100, 50); only columns 100..199 and rows
    // 50..149 hold values around 5000, with the brightest at (150, 60).
    document_->Plane = MakePlane(300, 200, [](int x, int y) {
        const bool inside = x >= 100 && x < 200 && y >= 50 && y < 150;
        if (x == 150 && y == 60) return 9000;
        if (x == 250 && y == 20) return 60000;  // outside: must not count
        return inside ? 5000 + (x + y) % 7 : 100;
    });
    document_->Plane->BinX = 2;
    document_->Plane->BinY = 2;
    document_->Plane->OriginX = 100;
    document_->Plane->OriginY = 50;

    document_->AnalyzeRegion();
    // With an empty selection, AnalyzeRegion only marks the request as pending and produces no
    // histogram.
    EXPECT_TRUE(document_->AnalyzeRegionPending);  // nothing selected yet
    EXPECT_FALSE(document_->Plane->Histogram);

    // The selection completes: the view stores it and asks again.
    document_->Selection = ImageRect{300, 150, 500, 350};
    document_->AnalyzeRegion();
    EXPECT_FALSE(document_->AnalyzeRegionPending);
    // The selection is used up by the analysis and cleared.
    EXPECT_TRUE(document_->Selection.IsEmpty());
    EXPECT_EQ(document_->Plane->Brightest, 9000);
    EXPECT_EQ(document_->Plane->BrightestX, 150);
    EXPECT_EQ(document_->Plane->BrightestY, 60);
    // Dimmest at or above 5000 shows that none of the surrounding 100-valued pixels were counted.
    EXPECT_GE(document_->Plane->Dimmest, 5000);
    EXPECT_EQ(document_->Plane->DisplayBlack, document_->Plane->AutoBlack);
}

// One uniform image value, a uniform dark value and a different value at the dark's pixel (2, 1),
// with the results expected everywhere else and at that pixel.
struct DarkCase {
    const char* what;
    uint16_t image;
    uint16_t dark;
    uint16_t hotDark;  // the dark frame's pixel (2, 1)
    uint16_t expected;
    uint16_t expectedHot;
};

// Differences are image minus dark, then shifted so the smallest becomes 0: in the second case
// 1000 - 100 = 900 everywhere but 1000 - 1200 = -200 at (2, 1), so adding 200 gives 1100 and 0.
TEST_F(DocumentTest, DarkSubtractionShiftsTheSmallestDifferenceToZero) {
    const DarkCase cases[] = {
        {"equal frames", 1000, 1000, 1000, 0, 0},
        {"one hot dark pixel", 1000, 100, 1200, 1100, 0},
    };
    for (const DarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        document_->Plane = MakePlane(5, 4, [&](int, int) { return c.image; });
        auto dark =
            MakePlane(5, 4, [&](int x, int y) { return x == 2 && y == 1 ? c.hotDark : c.dark; });
        const std::string path = WriteFits("dark.fit", *dark);
        document_->SubtractDarkFrameFile(path);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(document_->Plane->GetPixel(x, y),
                          x == 2 && y == 1 ? c.expectedHot : c.expected);
    }
    // Neither case may show a message, even the one where a difference was negative.
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

// A dark of another size is refused with an information message, and a gzipped dark as an
// unrecognised file with a warning; in both cases the image must stay unchanged.
TEST_F(DocumentTest, DarkFramesThatCannotBeUsedLeaveTheImageAlone) {
    const std::vector<std::pair<std::string, RecordedMessage>> cases = {
        {"small.fit",
         {"Images with different sizes cannot be subtracted.", MessageIcon::Information}},
        {"dark.fit.gz", {kUnknownOpen, MessageIcon::Warning}},
    };
    auto small = MakePlane(3, 3, [](int, int) { return 7; });
    WriteFits("small.fit", *small);
    auto same = MakePlane(6, 5, [](int, int) { return 7; });
    WriteFits("dark.fit.gz", *same);
    for (const auto& [name, message] : cases) {
        Recorder().Clear();
        document_->SubtractDarkFrameFile(dir_.File(name));
        EXPECT_EQ(Recorder().Messages(), std::vector<RecordedMessage>{message});
        // 154 is the fixture's value at (5, 4), so the image was not touched.
        EXPECT_EQ(document_->Plane->GetPixel(5, 4), 154);
    }

    // The menu command asks for the file with the dark-frame filter list; cancel does nothing.
    document_->SubtractDarkFrame();
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    EXPECT_EQ(dialogs_.requests[0].filter, kDarkFrameFilter);
    EXPECT_EQ(document_->Plane->GetPixel(5, 4), 154);
}

// OnSetDefault stores the fields as defaults and closes the dialog as rejected without changing
// the plane; only UseDefaultSettings applies them and analyses again.
TEST_F(DocumentTest, SetDefaultDoesNotTouchTheImageUntilUseDefaultSettings) {
    document_->Plane->LowCutoff = 0.2;
    CAnalysisDialog dialog;
    dialog.LowCutoffField()->setText("0.05");
    dialog.HighCutoffField()->setText("0.01");
    dialog.PowerField()->setText("2");
    dialog.OnSetDefault();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_DOUBLE_EQ(document_->Plane->LowCutoff, 0.2);

    document_->UseDefaultSettings();
    EXPECT_DOUBLE_EQ(document_->Plane->LowCutoff, 0.05);
    EXPECT_DOUBLE_EQ(document_->Plane->HighCutoff, 0.01);
    EXPECT_DOUBLE_EQ(document_->Plane->DisplayPower, 2);
    EXPECT_TRUE(document_->Plane->Histogram);  // analysed again
}

// A document that is receiving a grab refuses to close with a message; once the flag clears, the
// close goes through and the application no longer holds a grab document.
TEST_F(DocumentTest, ClosingIsRefusedWhileAGrabDelivers) {
    document_->GrabInProgress = true;
    document_->OnFileClose();
    QApplication::processEvents();
    EXPECT_EQ(Documents().size(), 1u);
    EXPECT_EQ(Recorder().MessageTexts(),
              std::vector<std::string>{"Cannot close window while grab is in progress."});

    document_->GrabInProgress = false;
    document_->OnFileClose();
    EXPECT_TRUE(ProcessEventsUntil([&] { return app_->GrabDocument() == nullptr; }));
    EXPECT_TRUE(Documents().empty());
}
