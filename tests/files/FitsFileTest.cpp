// SPDX-License-Identifier: GPL-3.0-or-later
// The FITS writer's header and pixels, read back through CFITSIO and judged by fitsverify, and
// the FITS reader on good and bad input.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/FileTestSupport.h"
#include "common/OperatorRecorder.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"
#include "files/PlaneFile.h"

namespace {

using Texts = std::vector<std::string>;

constexpr const char* FormatError = "Error in FITS file format, or format not currently supported.";

struct Card {
    std::string name;
    char kind;  // 'C' text, 'I' integer, 'F' real, as the value is written
    std::string value;
    std::string comment;
    bool operator==(const Card&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Card& card) {
    return out << card.name << " [" << card.kind << "] = " << card.value << " / " << card.comment;
}

// Every card of the primary header except COMMENT lines, values in their written form (text
// without quotes and padding, numbers as printed).
std::vector<Card> ReadCards(const std::string& path) {
    // On an open failure the empty result makes the callers' comparisons fail rather than crash.
    // ffghsp gives the number of keywords in the header, which CFITSIO numbers from 1, and the
    // loop stops at the first card whose read sets status.
    std::vector<Card> cards;
    int status = 0;
    fitsfile* fptr = nullptr;
    if (ffopen(&fptr, path.c_str(), READONLY, &status) != 0) return cards;
    int count = 0;
    ffghsp(fptr, &count, nullptr, &status);
    for (int i = 1; i <= count && status == 0; ++i) {
        char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
        ffgkyn(fptr, i, name, value, comment, &status);
        if (std::strcmp(name, "COMMENT") == 0) continue;
        // ffdtyp classifies the value string. It gets its own status so that a value it cannot
        // classify stays 'C' without ending the loop.
        char kind = 'C';
        int typeStatus = 0;
        ffdtyp(value, &kind, &typeStatus);
        std::string text = value;
        // The loop copies from just after the opening quote up to the character before the closing
        // one, collapsing each doubled quote. For example, 'It''s   ' yields It's followed by
        // spaces, which are trimmed below.
        if (kind == 'C' && text.size() >= 2 && text.front() == '\'') {
            std::string unquoted;
            for (size_t at = 1; at + 1 < text.size(); ++at) {
                unquoted += text[at];
                if (text[at] == '\'' && text[at + 1] == '\'') ++at;  // '' stands for one quote
            }
            // If the value is all spaces, find_last_not_of returns npos and npos + 1 wraps to 0,
            // so everything is erased. That is how an empty camera model comes back as "".
            text = unquoted.erase(unquoted.find_last_not_of(' ') + 1);
        }
        cards.push_back({name, kind, text, comment});
    }
    ffclos(fptr, &status);
    return cards;
}

// The cards the writer adds after the mandatory ones, minus the creation date, whose value is
// the clock's.
std::vector<Card> WriterCards(const std::vector<Card>& cards) {
    // afterExtend is set only after the check, so EXTEND itself is left out. A DATE card is
    // dropped wherever it falls after EXTEND. If the header has no EXTEND card, the result is
    // empty.
    std::vector<Card> tail;
    bool afterExtend = false;
    for (const auto& card : cards) {
        if (afterExtend && card.name != "DATE") tail.push_back(card);
        if (card.name == "EXTEND") afterExtend = true;
    }
    return tail;
}

// Every test gets its own temporary folder. The recorder keeps the messages and debug lines the
// code under test produces, and the tests read them through MessageTexts and DebugLines.
class FitsFileTest : public ::testing::Test {
  protected:
    // Writes the plane, expects success and a clean fitsverify report.
    void WriteVerified(const std::string& path, const CImagePlane& plane) {
        // A failed ASSERT returns only from this helper, not from the calling test. On failure the
        // recorded messages are printed to show why the write failed.
        ASSERT_EQ(WriteFitsFile(path, plane), 0)
            << ::testing::PrintToString(recorder.MessageTexts());
        ExpectFitsverifyClean(path);
    }

    TempDir dir;
    OperatorRecorder recorder;
};

// Numbers here are compared as text in the writer's form; "I" and "F" show the value's type.
std::vector<Card> CommonCards(const char* exposure, const char* binX, const char* binY,
                              const char* originX, const char* originY, const char* ccd,
                              const char* base, const char* model, const char* mode,
                              const char* serial, const char* type) {
    // Order matters, because the tests compare whole vectors of cards. With BZERO 32768 and BSCALE
    // 1, a stored value plus 32768 gives the pixel, so signed shorts can hold 0..65535.
    return {{"BZERO", 'F', "32768.", "DATA ZERO"},
            {"BSCALE", 'F', "1.", "DATA SCALE"},
            {"EXPTIME", 'F', exposure, "duration of exposure in seconds"},
            {"XBINNING", 'I', binX, "binning factor used on X axis"},
            {"YBINNING", 'I', binY, "binning factor used on Y axis"},
            {"XORGSUBF", 'I', originX, "subframe origin on X axis"},
            {"YORGSUBF", 'I', originY, "subframe origin on Y axis"},
            {"CCD-TEMP", 'F', ccd, "CCD Temperature (C)"},
            {"BASETEMP", 'F', base, "Heatsink Temperature (C)"},
            {"INSTRUME", 'C', model, "camera model"},
            {"CAM-MODE", 'C', mode, "camera mode"},
            {"SERIAL", 'C', serial, "camera serial"},
            {"IMAGETYP", 'C', type, "frame type"}};
}

void GrabbedMetadata(CImagePlane& plane) {
    plane.ExposureTime = 1.5;
    plane.BinX = 2;
    plane.BinY = 3;
    plane.OriginX = 40000;  // beyond 16 bits signed: stored as its low 16 bits, -25536
    plane.OriginY = 50;
    plane.CcdTemperature = -10.25;
    plane.HeatsinkTemperature = 20.5;
    plane.CameraModel = "VX-4021";
    plane.CameraMode = "High Gain";
    plane.CameraSerial = "SN0042";
    plane.ImageType = "Light Frame";
    plane.ObservationTime = 1700000000;  // 2023-11-14T22:13:20
}

// These strings are GrabbedMetadata's values in the writer's printed form, for example -10.25 and
// 20.5. The origin appears as -25536 because that is what the file holds.
std::vector<Card> GrabbedCards() {
    return CommonCards("1.5", "2", "3", "-25536", "50", "-10.25", "20.5", "VX-4021", "High Gain",
                       "SN0042", "Light Frame");
}

// Takes the first vector by value, so the caller's vector is left unchanged.
std::vector<Card> Concat(std::vector<Card> a, const std::vector<Card>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The writer adds this row-order card after DATE unless the plane says otherwise.
const Card TopDown{"ROWORDER", 'C', "TOP-DOWN", "order of the rows in the image array"};

// setup changes a plane that is already filled with a pattern. expected lists the cards between
// EXTEND and DATE, and added lists those after DATE.
struct HeaderCase {
    const char* name;
    std::function<void(CImagePlane&)> setup;
    std::vector<Card> expected;
    // The cards other programs need, after the date stamp.
    std::vector<Card> added = {TopDown};
};

const Card ClockDate{"DATE-OBS", 'C', "2023-11-14T22:13:20", "date of observation (UTC)"};
// S-CLOSE below is 1.5 s after this stamp, the exposure GrabbedMetadata sets.
const Card GpsOpen{"S-OPEN", 'C', "2023-11-14T22:13:20.1234567", "GPS shutter open time (UTC)"};
// When an open stamp is present, DATE-OBS takes its fractional form instead of the clock's.
const Card GpsDate{"DATE-OBS", 'C', "2023-11-14T22:13:20.1234567", "date of observation (UTC)"};
const Card GpsClose{"S-CLOSE", 'C', "2023-11-14T22:13:21.6234567", "GPS shutter close (UTC)"};

const HeaderCase HeaderCases[] = {
    {"FromFile", [](CImagePlane&) {},
     Concat(CommonCards("0.", "0", "0", "0", "0", "0.", "0.", "", "", "", ""),
            {{"DATE-OBS", 'C', "1970-01-01T00:00:00", "date of observation (UTC)"}})},
    {"GrabbedWithoutGps", GrabbedMetadata, Concat(GrabbedCards(), {ClockDate})},
    {"GpsLockedOpenAndClose",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // Status 1 is expected to give LOCKED, and both stamps give S-OPEN before DATE-OBS and
         // S-CLOSE last.
         p.GpsStatus = 1;
         // The stamp is 27 characters plus its terminator, which fits the plane's 64-byte field.
         std::strcpy(p.GpsOpenTime, GpsOpen.value.c_str());
         std::strcpy(p.GpsCloseTime, GpsClose.value.c_str());
     },
     Concat(
         GrabbedCards(),
         {GpsOpen, GpsDate, {"GPS-STAT", 'C', "LOCKED", "GPS status during exposure"}, GpsClose})},
    {"GpsNotLocked",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // Status 2 gives NOT LOCKED. With no close stamp set, no S-CLOSE card is expected.
         p.GpsStatus = 2;
         std::strcpy(p.GpsOpenTime, GpsOpen.value.c_str());
     },
     Concat(GrabbedCards(),
            {GpsOpen, GpsDate, {"GPS-STAT", 'C', "NOT LOCKED", "GPS status during exposure"}})},
    {"GpsCloseOnly",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // With no status and no open stamp, DATE-OBS comes from the clock and no GPS-STAT or
         // S-OPEN card is written.
         std::strcpy(p.GpsCloseTime, GpsClose.value.c_str());
     },
     Concat(GrabbedCards(), {ClockDate, GpsClose})},
    {"NoCalendarTime",  // an empty DATE-OBS would not be a valid date: the card is left out
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // The largest 64-bit time is used as one that has no calendar form.
         p.ObservationTime = INT64_MAX;
     },
     GrabbedCards()},
    {"GpsFieldWithoutTerminator",  // a receiver text filling all 64 bytes is cut, not overrun
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // A card is 80 characters. "S-CLOSE = '" uses 11, the 64 digits bring it to 75, the
         // closing quote to 76, and " / " to 79, leaving one character of comment.
         std::memset(p.GpsCloseTime, '7', sizeof p.GpsCloseTime);
     },
     // the card has room left for only the comment's first letter
     Concat(GrabbedCards(), {ClockDate, {"S-CLOSE", 'C', std::string(64, '7'), "G"}})},
    {"CoolerOn",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // A set-point is written as SET-TEMP after ROWORDER. Planes that leave it unset get no
         // such card.
         p.SetPointTemperature = -15;
     },
     Concat(GrabbedCards(), {ClockDate}),
     {TopDown, {"SET-TEMP", 'F', "-15.", "CCD temperature set-point (C)"}}},
    {"WheelAndFocuser",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // Filter and focuser cards follow ROWORDER in this order: FILTER, FOCUSPOS, FOCTEMP.
         p.FilterName = "H-alpha 7nm";
         p.FocuserPosition = 25310;
         p.FocuserTemperature = 11.75;
     },
     Concat(GrabbedCards(), {ClockDate}),
     {TopDown,
      {"FILTER", 'C', "H-alpha 7nm", "filter"},
      {"FOCUSPOS", 'I', "25310", "focuser position (steps)"},
      {"FOCTEMP", 'F', "11.75", "focuser temperature (C)"}}},
    {"FocuserWithoutThermometer",
     [](CImagePlane& p) {
         GrabbedMetadata(p);
         // Position 0 is still written. With no focuser temperature set, no FOCTEMP card appears.
         p.FocuserPosition = 0;
     },
     Concat(GrabbedCards(), {ClockDate}),
     {TopDown, {"FOCUSPOS", 'I', "0", "focuser position (steps)"}}},
    {"BottomUpFileSavedAgain",
     [](CImagePlane& p) { p.RowOrder = "BOTTOM-UP"; },
     Concat(CommonCards("0.", "0", "0", "0", "0", "0.", "0.", "", "", "", ""),
            {{"DATE-OBS", 'C', "1970-01-01T00:00:00", "date of observation (UTC)"}}),
     {{"ROWORDER", 'C', "BOTTOM-UP", "order of the rows in the image array"}}},
};

// Each case in HeaderCases runs through the fixture, which supplies its own folder and recorder.
class FitsHeaderTest : public FitsFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FitsHeaderTest, WritesKeywordsInOrderWithTypesAndComments) {
    CImagePlane plane;
    // A 5 x 4 pattern, so NAXIS1 must read 5 and NAXIS2 must read 4 below.
    FillPattern(plane, 5, 4);
    GetParam().setup(plane);
    const std::string path = dir.File("header.fit");
    WriteVerified(path, plane);

    const auto cards = ReadCards(path);
    ASSERT_GE(cards.size(), 6u);
    const std::vector<std::string> mandatory = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2"};
    for (size_t i = 0; i < mandatory.size(); ++i) EXPECT_EQ(cards[i].name, mandatory[i]);
    // 16 is BITPIX, the signed 16-bit storage that the BZERO offset maps to unsigned values.
    EXPECT_EQ(cards[1].value, "16");
    EXPECT_EQ(cards[3].value, "5");
    EXPECT_EQ(cards[4].value, "4");
    const std::vector<Card>& added = GetParam().added;
    EXPECT_EQ(WriterCards(cards), Concat(GetParam().expected, added));
    // The library's date stamp ends the specified cards; ours follow it.
    ASSERT_GT(cards.size(), added.size());
    // With one added card and N cards in all, index N - 2 must be DATE. This holds the added cards
    // directly after the date stamp.
    EXPECT_EQ(cards[cards.size() - added.size() - 1].name, "DATE");
    // A successful save reports nothing to the operator.
    EXPECT_TRUE(recorder.MessageTexts().empty());
}

// What was saved comes back into the plane's fields, so that a second save writes the same cards,
// and the cards read are those FitsHeaderCards gives for the saved plane.
TEST_P(FitsHeaderTest, ReadsBackItsValuesAndWritesTheSameCardsAgain) {
    if (std::string(GetParam().name) == "NoCalendarTime")
        GTEST_SKIP() << "a time without calendar form has no card to read back";
    CImagePlane saved;
    FillPattern(saved, 5, 4);
    GetParam().setup(saved);
    const std::string first = dir.File("first.fts");
    ASSERT_EQ(WriteFitsFile(first, saved), 0);

    CImagePlane loaded;
    ASSERT_TRUE(ReadFitsFile(first, loaded, FitsOpenFailure::Report));
    EXPECT_EQ(loaded.ExposureTime, saved.ExposureTime);
    EXPECT_EQ(loaded.BinX, saved.BinX);
    EXPECT_EQ(loaded.BinY, saved.BinY);
    EXPECT_EQ(loaded.OriginX, saved.OriginX);  // 40000 too, although stored as -25536
    EXPECT_EQ(loaded.OriginY, saved.OriginY);
    EXPECT_EQ(loaded.CcdTemperature, saved.CcdTemperature);
    EXPECT_EQ(loaded.HeatsinkTemperature, saved.HeatsinkTemperature);
    EXPECT_EQ(loaded.FilterName, saved.FilterName);
    // Pointers to members let one loop check the three optional numbers. Unset ones are NaN, and
    // NaN never equals itself, so NaN-ness is compared first and values only when set.
    for (auto field : {&CImagePlane::SetPointTemperature, &CImagePlane::FocuserPosition,
                       &CImagePlane::FocuserTemperature}) {
        EXPECT_EQ(std::isnan(loaded.*field), std::isnan(saved.*field));
        if (!std::isnan(saved.*field)) {
            EXPECT_EQ(loaded.*field, saved.*field);
        }
    }
    EXPECT_EQ(loaded.CameraModel, saved.CameraModel);
    EXPECT_EQ(loaded.CameraMode, saved.CameraMode);
    EXPECT_EQ(loaded.CameraSerial, saved.CameraSerial);
    EXPECT_EQ(loaded.ImageType, saved.ImageType);
    EXPECT_EQ(loaded.ObservationTime, saved.ObservationTime);
    EXPECT_EQ(loaded.RowOrder, saved.RowOrder);
    // The reader keeps the header text it found, which is compared with FitsHeaderCards below.
    ASSERT_FALSE(loaded.HeaderCards.empty());

    const std::string second = dir.File("second.fts");
    ASSERT_EQ(WriteFitsFile(second, loaded), 0);
    // Every card except DATE, including the GPS and optional ones, must survive a read and a
    // second save unchanged.
    EXPECT_EQ(WriterCards(ReadCards(second)), WriterCards(ReadCards(first)));
    EXPECT_TRUE(recorder.MessageTexts().empty());

    // The header window shows these for a frame without a file: exactly what a save writes.
    auto withoutDate = [](std::vector<std::string> cards) {
        // The keyword is padded to eight characters, so "DATE    =" matches the clock stamp but
        // not DATE-OBS.
        std::erase_if(cards, [](const std::string& card) { return card.starts_with("DATE    ="); });
        return cards;
    };
    EXPECT_EQ(withoutDate(FitsHeaderCards(saved)), withoutDate(loaded.HeaderCards));
    EXPECT_TRUE(loaded.HeaderCards.front().starts_with("SIMPLE  ="));
}

// Each case's own name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Planes, FitsHeaderTest, ::testing::ValuesIn(HeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FitsFileTest, StoresUnsignedValuesAsOffsetSignedShorts) {
    CImagePlane plane;
    // Three pixels holding the lowest, middle and highest unsigned values.
    plane.Width = 3;
    plane.Height = 1;
    ASSERT_TRUE(plane.AllocatePixels());
    plane.Pixels[0] = 0;
    plane.Pixels[1] = 32768;
    plane.Pixels[2] = 65535;
    const std::string path = dir.File("extremes.fts");
    WriteVerified(path, plane);

    // Read the stored numbers with the scaling switched off.
    int status = 0;
    fitsfile* fptr = nullptr;
    ffopen(&fptr, path.c_str(), READONLY, &status);
    // A scale of 1 and a zero of 0 turn off the header's BZERO, so the raw shorts come back.
    ffpscl(fptr, 1.0, 0.0, &status);
    short stored[3] = {};
    ffgpv(fptr, TSHORT, 1, 3, nullptr, stored, nullptr, &status);
    ffclos(fptr, &status);
    // CFITSIO calls do nothing once status is nonzero, so one check after the close covers them
    // all.
    ASSERT_EQ(status, 0);
    // Stored value is pixel minus 32768: 0 gives -32768, 32768 gives 0, and 65535 gives 32767.
    EXPECT_EQ(stored[0], -32768);
    EXPECT_EQ(stored[1], 0);
    EXPECT_EQ(stored[2], 32767);
}

// Written pixels come back pixel for pixel through the document's reader; the gzip form really
// is compressed; ReadImageFile knows FITS only by its plain start.
struct RoundTripCase {
    const char* name;
    bool compressed;
};

class FitsRoundTripTest : public FitsFileTest,
                          public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FitsRoundTripTest, ReadsBackWhatWasWritten) {
    CImagePlane saved;
    FillPattern(saved, 37, 23);
    GrabbedMetadata(saved);
    const std::string path = dir.File(GetParam().name);
    ASSERT_EQ(WriteFitsFile(path, saved), 0);
    const auto bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    // 0x1f 0x8b is the gzip signature. The ".gz" name alone decides whether the writer compresses.
    EXPECT_EQ(bytes[0] == 0x1f && bytes[1] == 0x8b, GetParam().compressed);
    ExpectFitsverifyClean(path);  // fitsverify reads gzip files through the same library

    CImagePlane loaded;
    loaded.OriginX = 7;
    // A field is changed before Reset, so the read starts from a plane that has been reset after
    // use.
    loaded.Reset();
    ASSERT_TRUE(ReadFitsFile(path, loaded, FitsOpenFailure::Report));
    EXPECT_EQ(loaded.Width, 37);
    EXPECT_EQ(loaded.Height, 23);
    // A 37 x 23 pattern has odd sides, so a row or column mix-up would change the pixels.
    EXPECT_EQ(PixelsOf(loaded), PixelsOf(saved));
    EXPECT_EQ(loaded.ExposureTime, saved.ExposureTime);

    CImagePlane dark;
    if (GetParam().compressed) {
        // ReadImageFile does not recognise the gzip start as FITS, so it refuses the file with its
        // general message.
        EXPECT_FALSE(dark.ReadImageFile(path));
        EXPECT_EQ(recorder.MessageTexts(), Texts{"Unrecognized or damaged file, cannot open."});
    } else {
        EXPECT_TRUE(dark.ReadImageFile(path));
        EXPECT_EQ(PixelsOf(dark), PixelsOf(saved));
        EXPECT_TRUE(recorder.MessageTexts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FitsRoundTripTest,
                         ::testing::Values(RoundTripCase{"plain.fit", false},
                                           RoundTripCase{"packed.fit.gz", true}),
                         [](const auto& info) {
                             return std::string(info.param.compressed ? "Gzip" : "Plain") +
                                    std::to_string(info.index);
                         });

TEST_F(FitsFileTest, ReplacesAnExistingFile) {
    CImagePlane plane;
    FillPattern(plane, 4, 4);
    // Each name is first filled with 10000 bytes of 'x', larger than the file the writer makes.
    for (const char* name : {"existing.fit", "existing.fit.gz"}) {
        const std::string path = dir.File(name);
        WriteBytes(path, std::vector<unsigned char>(10000, 'x'));
        WriteVerified(path, plane);
        CImagePlane loaded;
        ASSERT_TRUE(ReadFitsFile(path, loaded, FitsOpenFailure::Report)) << name;
        EXPECT_EQ(PixelsOf(loaded), PixelsOf(plane)) << name;
    }
    // One 2880-byte header block plus one data block: 4 x 4 x 2 = 32 bytes, padded to 2880. Any
    // leftover of the 10000 bytes would show here.
    EXPECT_EQ(ReadBytes(dir.File("existing.fit")).size(), 2u * 2880u);
    const auto packed = ReadBytes(dir.File("existing.fit.gz"));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_TRUE(packed[0] == 0x1f && packed[1] == 0x8b) << "gzip magic";
}

// Runs a test body inside a folder, so that a name can begin with "-" or "!".
class ScopedWorkingFolder {
  public:
    // The current path is process-wide. The constructor saves it and changes it, and the
    // destructor puts it back even when the test body fails an assertion.
    explicit ScopedWorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

// Names the library's extended syntax would read as instructions: extensions, filters,
// compression, replacing, standard input and output. Each names that file and nothing else.
struct LiteralNameCase {
    const char* name;
    // A file that the name's special meaning would refer to, created first so the test can show it
    // is not read, written or removed.
    const char* bystander;  // a file the name must not touch, or null
};

class FitsLiteralNameTest : public FitsFileTest,
                            public ::testing::WithParamInterface<LiteralNameCase> {};

TEST_P(FitsLiteralNameTest, WritesReplacesAndReadsExactlyThatFile) {
    const LiteralNameCase& c = GetParam();
    SCOPED_TRACE(c.name);
    // Relative names are used, so the test must run inside the temporary folder.
    ScopedWorkingFolder inside(dir.Path());
    const std::vector<unsigned char> kept = {'k', 'e', 'e', 'p'};
    if (c.bystander) WriteBytes(c.bystander, kept);
    // The file under the exact name already exists, so the write must replace it in place.
    WriteBytes(c.name, std::vector<unsigned char>(7000, 'x'));  // replaced

    CImagePlane saved;
    FillPattern(saved, 9, 7);
    ASSERT_EQ(WriteFitsFile(c.name, saved), 0) << ::testing::PrintToString(recorder.MessageTexts());
    CImagePlane loaded;
    ASSERT_TRUE(ReadFitsFile(c.name, loaded, FitsOpenFailure::Report));
    EXPECT_EQ(PixelsOf(loaded), PixelsOf(saved));

    const auto bytes = ReadBytes(c.name);
    ASSERT_GE(bytes.size(), 2u);
    const std::string name = c.name;
    // Only a true ".gz" suffix compresses. "M31[2].fit.gz" does, but "sky.fit[compress]" does not.
    const bool gzip = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
    EXPECT_EQ(bytes[0] == 0x1f && bytes[1] == 0x8b, gzip);
    // fitsverify takes names with the extended syntax, so it judges a plainly named copy.
    const std::string copy = dir.File(gzip ? "copy.fit.gz" : "copy.fit");
    WriteBytes(copy, bytes);
    ExpectFitsverifyClean(copy);
    // The copy is removed so that the folder listing below sees only the test's own files.
    std::filesystem::remove(copy);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {c.name};
    if (c.bystander) expected.push_back(c.bystander);
    std::sort(expected.begin(), expected.end());
    // The folder must hold exactly the named file and any bystander, so no other file such as
    // "M31" was created.
    EXPECT_EQ(files, expected);
    if (c.bystander) {
        EXPECT_EQ(ReadBytes(c.bystander), kept);
    }
    EXPECT_TRUE(recorder.MessageTexts().empty());
}

// Names are numbered, since brackets and other punctuation are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(Names, FitsLiteralNameTest,
                         ::testing::Values(LiteralNameCase{"M31[2].fit", "M31"},
                                           LiteralNameCase{"M31[2].fit.gz", "M31"},
                                           LiteralNameCase{"sky.fit[compress]", "sky.fit"},
                                           LiteralNameCase{"-dark.fit", nullptr},
                                           LiteralNameCase{"-", nullptr},
                                           LiteralNameCase{"!bias.fit", "bias.fit"},
                                           LiteralNameCase{"flat.fit(template.fit)", "flat.fit"}),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

TEST_F(FitsFileTest, WriteIntoMissingFolderFailsWithOpenMessage) {
    CImagePlane plane;
    FillPattern(plane, 4, 4);
    const std::string path = dir.File("missing/out.fit");
    // -1 is the writer's failure result, with one message that names the path.
    EXPECT_EQ(WriteFitsFile(path, plane), -1);
    EXPECT_EQ(recorder.MessageTexts(), Texts{"Could not open file " + path + " for output."});
    // The library's own account of the failure reaches the debug output.
    const auto lines = recorder.DebugLines();
    ASSERT_FALSE(lines.empty());
    // The first debug line must name the path, which shows the library's own error text was passed
    // on.
    EXPECT_NE(lines.front().find(path), std::string::npos) << lines.front();
}

TEST_F(FitsFileTest, PlaneClaimingPixelsItDoesNotHoldIsNotSaved) {
    CImagePlane plane;
    // The size says 64 pixels but none are allocated. The writer must refuse rather than read from
    // a missing buffer.
    plane.Width = 8;
    plane.Height = 8;
    EXPECT_EQ(WriteFitsFile(dir.File("hollow.fit"), plane), -1);
    EXPECT_EQ(recorder.MessageTexts(), Texts{"Error writing FITS file, file has not been saved."});
}

// The library replaces an existing name by deleting it first, so /dev/full itself must never be
// the target; a tiny tmpfs in a private mount namespace gives the same ENOSPC.
TEST_F(FitsFileTest, FullDeviceFailsWithWriteMessage) {
    // A small file reaches the disk only when the library closes it.
    struct Case {
        const char* name;
        // At 256 the data is 256 x 256 x 2 = 131072 bytes. At 48 it is 4608 bytes, padded to 5760,
        // plus a 2880-byte header for 8640 bytes. Both exceed the 8192-byte device, the second
        // only just.
        int32_t side;
    } cases[] = {{"full.fit", 256}, {"full.fit.gz", 256}, {"small.fit", 48}};
    for (const Case& c : cases) {
        const char* name = c.name;
        const std::string path = dir.File(name);
        // The body's outcome comes back only as the returned text, "result|first message|message
        // count". An empty optional means the full device could not be set up.
        const auto report = RunWithFullDevice(dir.Path().string(), [&] {
            // This recorder belongs to the body, since the fixture's recorder is not the one read
            // back from it.
            OperatorRecorder childRecorder;
            CImagePlane plane;
            FillPattern(plane, c.side, c.side);  // above the 8 KiB device
            const int result = WriteFitsFile(path, plane);
            const auto texts = childRecorder.MessageTexts();
            return std::to_string(result) + "|" + (texts.empty() ? "" : texts.front()) + "|" +
                   std::to_string(texts.size());
        });
        // GTEST_SKIP returns from the whole test, so the remaining cases are skipped too.
        if (!report) GTEST_SKIP() << "no mount namespace on this machine";
        EXPECT_EQ(*report, "-1|Error writing FITS file, file has not been saved.|1") << name;
    }
}

// Files that the reader meets from elsewhere.
struct ReadCase {
    // succeeds, messages, width, height and pixels are what the reader must leave behind. Width
    // and height can stay set even when no pixels are loaded.
    const char* name;
    std::function<void(const std::string& path)> make;
    bool succeeds;
    Texts messages;
    int32_t width;
    int32_t height;
    std::vector<uint16_t> pixels;
};

void MakeImage(const std::string& path, int bitpix, std::vector<long> axes,
               const std::function<void(fitsfile*, int*)>& fill) {
    int status = 0;
    fitsfile* fptr = nullptr;
    // The "!" prefix makes CFITSIO replace any existing file of that name.
    const std::string name = "!" + path;
    ffinit(&fptr, name.c_str(), &status);
    ffcrim(fptr, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    fill(fptr, &status);
    ffclos(fptr, &status);
    // One status check after the close covers every call, since each call is skipped once status
    // is set.
    ASSERT_EQ(status, 0);
    // Each made input must itself be valid FITS, so a refusal comes from the reader's own limits.
    ExpectFitsverifyClean(path);
}

template <typename T>
std::function<void(const std::string&)> ImageOf(int bitpix, int type, std::vector<long> axes,
                                                std::vector<T> values) {
    // Arguments are captured by value, so the returned function stays valid after the call.
    return [=](const std::string& path) {
        MakeImage(path, bitpix, axes, [&](fitsfile* fptr, int* status) {
            // ffppr takes a non-const buffer, so it gets a copy rather than the captured values.
            auto copy = values;
            ffppr(fptr, type, 1, static_cast<LONGLONG>(copy.size()), copy.data(), status);
        });
    };
}

std::function<void(const std::string&)> BytesOf(std::vector<unsigned char> bytes) {
    // Bytes are written as given, for inputs that CFITSIO itself could not create.
    return [=](const std::string& path) { WriteBytes(path, bytes); };
}

std::vector<unsigned char> Join(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    // Concatenates two byte vectors, copying the first.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The reader's verdict on each input file, with the messages and plane it must leave.
const ReadCase ReadCases[] = {
    {"OneAxis",
     ImageOf<short>(SHORT_IMG, TSHORT, {4}, std::vector<short>(4, 1)),
     false,
     {FormatError},
     0,
     0,
     {}},
    {"AxisOver32767",
     ImageOf<unsigned char>(BYTE_IMG, TBYTE, {40000, 1}, std::vector<unsigned char>(40000, 9)),
     false,
     {FormatError},
     0,
     0,
     {}},
    {"EmptyFile", BytesOf({}), false, {"Error opening FITS file."}, 0, 0, {}},
    {"NotFits", BytesOf({'h', 'e', 'l', 'l', 'o'}), false, {"Error opening FITS file."}, 0, 0, {}},
    {"NegativeAxis",
     BytesOf(FitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                         "NAXIS   =                    2", "NAXIS1  =                   -4",
                         "NAXIS2  =                    4"})),
     false,
     {"Error opening FITS file."},
     0,
     0,
     {}},
    // Header promising 30000 x 30000 pixels (1.8 GB) over one block of data: refused before
    // the allocation.
    {"LyingDimensions",
     BytesOf(Join(FitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                              "NAXIS   =                    2", "NAXIS1  =                30000",
                              "NAXIS2  =                30000"}),
                  std::vector<unsigned char>(2880, 0))),
     false,
     {FormatError},
     30000,
     30000,
     {}},
    // Cut inside the data: the pixels never arrived, so this is not a loaded image.
    {"TruncatedData",
     BytesOf(Join(FitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                              "NAXIS   =                    2", "NAXIS1  =                  100",
                              "NAXIS2  =                  100"}),
                  std::vector<unsigned char>(5000, 0))),
     false,
     {FormatError},
     100,
     100,
     {}},
    // Every pixel is there but the final block's padding is not: the library cannot read the
    // data (it would hand back garbage), so this is refused, not loaded.
    {"UnpaddedData",
     BytesOf(Join(FitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                              "NAXIS   =                    2", "NAXIS1  =                    2",
                              "NAXIS2  =                    1", "BZERO   =                32768"}),
                  {0x80, 0x01, 0xff, 0xff})),
     false,
     {FormatError},
     2,
     1,
     {}},
    {"NoPixels",
     ImageOf<short>(SHORT_IMG, TSHORT, {0, 0}, std::vector<short>{}),
     true,
     {},
     0,
     0,
     {}},
};

class FitsReadTest : public FitsFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FitsReadTest, LoadsOrRefusesWithItsMessage) {
    const std::string path = dir.File("input.fit");
    GetParam().make(path);
    CImagePlane plane;
    EXPECT_EQ(ReadFitsFile(path, plane, FitsOpenFailure::Report), GetParam().succeeds);
    EXPECT_EQ(recorder.MessageTexts(), GetParam().messages);
    EXPECT_EQ(plane.Width, GetParam().width);
    EXPECT_EQ(plane.Height, GetParam().height);
    EXPECT_EQ(PixelsOf(plane), GetParam().pixels);
    if (!GetParam().succeeds) {
        // On failure the plane must hold no pixel buffer.
        EXPECT_FALSE(plane.Pixels);
    }
    // Only open failures are expected to pass on the library's own explanation.
    if (GetParam().messages == Texts{"Error opening FITS file."}) {
        // The library's account of why it could not open the file goes to the debug output.
        EXPECT_FALSE(recorder.DebugLines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FitsReadTest, ::testing::ValuesIn(ReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sample types and names other programs write, opened by the document's route (the name decides
// FITS) and read back against known pixels, with the sentence the status bar shows.
struct SampleCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::vector<uint16_t> pixels;
    std::string said;
};

// A 3 x 2 image whose header carries BZERO and BSCALE, stored values written as they are.
std::function<void(const std::string&)> ScaledInt32(double zero, double scale,
                                                    std::vector<int> stored) {
    // Builds a LONG_IMG file whose stored integers carry the given BZERO and BSCALE.
    return [=](const std::string& path) {
        MakeImage(path, LONG_IMG, {3, 2}, [&](fitsfile* fptr, int* status) {
            double z = zero, s = scale;
            ffuky(fptr, TDOUBLE, "BZERO", &z, nullptr, status);
            ffuky(fptr, TDOUBLE, "BSCALE", &s, nullptr, status);
            // ffrdef re-reads the header and picks up the new BZERO and BSCALE. The ffpscl after
            // it then overrides them, so the numbers are written unscaled. Swapping the two calls
            // would scale them.
            ffrdef(fptr, status);
            ffpscl(fptr, 1.0, 0.0, status);  // the stored numbers as given
            auto copy = stored;
            ffppr(fptr, TINT, 1, static_cast<LONGLONG>(copy.size()), copy.data(), status);
        });
    };
}

// A float NaN for an undefined pixel.
const float kNaN = std::nanf("");

const SampleCase SampleCases[] = {
    {"ours.fit",
     ImageOf<uint16_t>(USHORT_IMG, TUSHORT, {3, 2}, {0, 1, 1234, 32768, 65534, 65535}),
     {0, 1, 1234, 32768, 65534, 65535},
     ""},
    {"bytes.FITS",
     ImageOf<unsigned char>(BYTE_IMG, TBYTE, {3, 2}, {0, 1, 127, 128, 254, 255}),
     {0, 1, 127, 128, 254, 255},
     "BITPIX 8 pixels converted to unsigned 16-bit."},
    {"signed.fts",
     ImageOf<short>(SHORT_IMG, TSHORT, {3, 2}, {-5, 0, 1, 300, 32767, -32768}),
     {0, 0, 1, 300, 32767, 0},
     "BITPIX 16 pixels converted to unsigned 16-bit, 2 outside 0..65535 clipped."},
    {"long.fits.gz",
     ImageOf<int>(LONG_IMG, TINT, {3, 2}, {-5, 0, 1234, 65535, 70000, 40000}),
     {0, 0, 1234, 65535, 65535, 40000},
     "BITPIX 32 pixels converted to unsigned 16-bit, 2 outside 0..65535 clipped."},
    {"scaled.fit",
     ScaledInt32(100, 2, {0, 1, 450, 100000, -100, 24950}),
     {100, 102, 1000, 65535, 0, 50000},
     "BITPIX 32 pixels converted to unsigned 16-bit, 2 outside 0..65535 clipped."},
    // Values 0..1 spread over the whole range; an undefined one is 0.
    {"unit.fit",
     ImageOf<float>(FLOAT_IMG, TFLOAT, {3, 2}, {0.0f, 0.25f, 0.5f, 1.0f, kNaN, 0.75f}),
     {0, 16384, 32768, 65535, 0, 49151},
     "BITPIX -32 pixels scaled from 0..1 to 0..65535, 1 undefined as 0."},
    {"double.fts.gz",
     ImageOf<double>(DOUBLE_IMG, TDOUBLE, {3, 2}, {-1.0, 1.0, 0.0, 0.5, -0.5, 1.0}),
     {0, 65535, 32768, 49151, 16384, 65535},
     "BITPIX -64 pixels scaled from -1..1 to 0..65535."},
    {"flat.fit", ImageOf<float>(FLOAT_IMG, TFLOAT, {3, 2}, std::vector<float>(6, 5.0f)),
     std::vector<uint16_t>(6, 5), "BITPIX -32 pixels all 5, rounded and clipped to 0..65535."},
    {"colour.fits",
     ImageOf<uint16_t>(USHORT_IMG, TUSHORT, {3, 2, 3},
                       {0, 100, 200, 300, 400, 500, 9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7}),
     {0, 100, 200, 300, 400, 500},
     "First of 3 planes shown."},
    {"colour8.FTS",
     ImageOf<unsigned char>(BYTE_IMG, TBYTE, {3, 2, 3},
                            {1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7}),
     {1, 2, 3, 4, 5, 6},
     "First of 3 planes shown; BITPIX 8 pixels converted to unsigned 16-bit."},
};

class FitsSampleTest : public FitsFileTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(FitsSampleTest, ReadsKnownPixelsAndSaysWhatWasConverted) {
    const SampleCase& c = GetParam();
    const std::string path = dir.File(c.name);
    c.make(path);
    // The suffix alone, in either case and with or without ".gz", must route the file to the FITS
    // reader.
    ASSERT_EQ(PlaneFileTypeOf(path), PlaneFileType::Fits);
    CImagePlane plane;
    // Preset to a non-empty text, so the reader must write the sentence even when it is empty.
    std::string said = "not set";
    ASSERT_TRUE(ReadFitsFile(path, plane, FitsOpenFailure::Report, &said));
    EXPECT_EQ(plane.Width, 3);
    EXPECT_EQ(plane.Height, 2);
    EXPECT_EQ(PixelsOf(plane), c.pixels);
    EXPECT_EQ(said, c.said);
    EXPECT_TRUE(recorder.MessageTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, FitsSampleTest, ::testing::ValuesIn(SampleCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Punctuation is stripped for the test name, so "ours.fit" becomes
                             // "oursfit".
                             std::erase_if(name, [](char c) {
                                 return !std::isalnum(static_cast<unsigned char>(c));
                             });
                             return name;
                         });

// Other programs' bottom-up files are drawn as before, row 0 at the top, and say so again when
// saved; a grabbed frame is written top-down.
TEST_F(FitsFileTest, RowOrderIsReadBackAndKept) {
    for (const char* order : {"BOTTOM-UP", "TOP-DOWN", ""}) {
        SCOPED_TRACE(order);
        const std::string path = dir.File("rows.fit");
        // The same path is reused in each pass, and MakeImage's "!" prefix replaces the previous
        // file.
        ImageOf<uint16_t>(USHORT_IMG, TUSHORT, {2, 2}, {1, 2, 3, 4})(path);
        // An empty order leaves the file with no ROWORDER card at all.
        if (*order) {
            int status = 0;
            fitsfile* fptr = nullptr;
            ffopen(&fptr, path.c_str(), READWRITE, &status);
            // ffuky takes a non-const pointer, so the text is copied into a writable buffer.
            char text[16];
            std::strcpy(text, order);
            ffuky(fptr, TSTRING, "ROWORDER", text, nullptr, &status);
            ffclos(fptr, &status);
            ASSERT_EQ(status, 0);
        }
        CImagePlane plane;
        ASSERT_TRUE(ReadFitsFile(path, plane, FitsOpenFailure::Report));
        // Pixel 1 is the first stored value. For each order it must stay at row 0, so nothing is
        // flipped on load.
        EXPECT_EQ(plane.GetPixel(0, 0), 1);  // the first row stays at the top
        EXPECT_EQ(plane.GetPixel(1, 1), 4);
        const std::string again = dir.File("again.fit");
        ASSERT_EQ(WriteFitsFile(again, plane), 0);
        // Only BOTTOM-UP is carried over. A TOP-DOWN card or a missing card both give TOP-DOWN on
        // save.
        const std::string expected = std::string(order) == "BOTTOM-UP" ? "BOTTOM-UP" : "TOP-DOWN";
        const auto cards = ReadCards(again);
        EXPECT_NE(
            std::find(cards.begin(), cards.end(),
                      Card{"ROWORDER", 'C', expected, "order of the rows in the image array"}),
            cards.end());
    }
}

TEST_F(FitsFileTest, OpenFailureIsSilentOnlyWhenAsked) {
    const std::string missing = dir.File("absent.fit");
    for (const auto& [mode, expected] :
         {std::pair{FitsOpenFailure::Report, Texts{"Error opening FITS file."}},
          std::pair{FitsOpenFailure::Silent, Texts{}}}) {
        // Messages from the previous mode are cleared so each mode is counted on its own.
        recorder.Clear();
        // A missing file and a folder both fail to open. Each gives one message when reporting and
        // none when silent.
        for (const std::string& path : {missing, dir.Path().string()}) {
            CImagePlane plane;
            EXPECT_FALSE(ReadFitsFile(path, plane, mode)) << path;
        }
        Texts twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        EXPECT_EQ(recorder.MessageTexts(), twice);
    }
}

}  // namespace
