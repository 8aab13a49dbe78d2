// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a plane in the form its name asks for, through a temporary name: what a save leaves on
// disk and what it tells the operator, for every form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "SmallFileSystem.h"
#include "common/FileTestSupport.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "files/PlaneFile.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// Saves planes through WritePlaneFile, with each parameterised test run once for every form in
// Forms, and checks both the disk and what the operator is told. Told joins the recorder's
// messages and then the message WritePlaneFile hands back, and it is compared with the one message
// the form is expected to give. Names, the sorted listing of the folder, must hold the target name
// alone, which shows no temporary file was left. Each form's check function reads the saved file
// back in that form, and tests that need a small file system skip when it cannot be mounted.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so that a listing compares equal to an expected list, whatever order the directory
    // gives.
    std::sort(names.begin(), names.end());
    return names;
}

// Noise, so that no form compresses it below the size of a small file system.
std::unique_ptr<CImagePlane> NoisePlane(int width, int height) {
    // A fixed seed gives the same noise on every run; the mask keeps 16 bits per pixel.
    std::mt19937 random(11);
    return MakePlane(width, height, [&](int, int) { return random() & 0xFFFF; });
}

// What the operator is told: the writers' own messages, then the one handed back.
Texts Told(const OperatorRecorder& recorder, const std::string& returned) {
    Texts texts = recorder.MessageTexts();
    if (!returned.empty()) texts.push_back(returned);
    return texts;
}

// One form: name is the file name that is saved and, with its punctuation stripped, the test
// suffix.
struct FormCase {
    const char* name;
    // Checks that the file holds the plane in its form.
    std::function<void(const std::string& path, const CImagePlane& plane)> check;
    // The operator's message when the disk is full; "%s" stands for the final name.
    const char* fullDiskMessage;
    // ... and when the target cannot be written (read-only, a pipe nobody reads).
    const char* refusedMessage;
};

// Message templates; FormatText puts the final path where %s stands.
constexpr char kOpenFailure[] = "Could not open file %s for output.";
constexpr char kWriteFailure[] = "Error writing file %s.";

void ExpectFits(const std::string& path, const CImagePlane& plane) {
    ExpectFitsverifyClean(path);
    CImagePlane read;
    ASSERT_TRUE(ReadFitsFile(path, read, FitsOpenFailure::Report));
    EXPECT_EQ(PixelsOf(read), PixelsOf(plane));
}

// The FITS forms report a full disk without naming the file and the other forms name it; only PNG
// reports a refused target with the write message instead of the open message.
const FormCase Forms[] = {
    {"frame.fit", ExpectFits, "Error writing FITS file, file has not been saved.", kOpenFailure},
    {"frame.FTS", ExpectFits, "Error writing FITS file, file has not been saved.", kOpenFailure},
    {"M31.fit.gz",
     [](const std::string& path, const CImagePlane& plane) {
         const auto bytes = ReadBytes(path);
         ASSERT_GE(bytes.size(), 2u);
         EXPECT_EQ(bytes[0], 0x1f);  // gzip's mark
         EXPECT_EQ(bytes[1], 0x8b);
         ExpectFits(path, plane);
     },
     "Error writing FITS file, file has not been saved.", kOpenFailure},
    {"frame.img",
     [](const std::string& path, const CImagePlane& plane) {
         std::FILE* file = std::fopen(path.c_str(), "rb");
         ASSERT_NE(file, nullptr);
         CImagePlane read;
         EXPECT_TRUE(ReadImgFile(file, read));
         std::fclose(file);
         EXPECT_EQ(PixelsOf(read), PixelsOf(plane));
     },
     "Error writing file %s.", kOpenFailure},
    {"frame.raw",
     [](const std::string& path, const CImagePlane& plane) {
         // Raw has no header, so the file is exactly two bytes per pixel; a 7 x 5 plane gives 70
         // bytes.
         EXPECT_EQ(fs::file_size(path), plane.PixelCount() * 2);
     },
     "Error writing file %s.", kOpenFailure},
    {"frame.png",
     [](const std::string& path, const CImagePlane&) {
         const auto bytes = ReadBytes(path);
         ASSERT_GE(bytes.size(), 4u);
         // Bytes 1 to 3 of the PNG signature spell PNG; byte 0 is 0x89.
         EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
     },
     "Error writing file %s.", kWriteFailure},
};

class PlaneFileTest : public ::testing::TestWithParam<FormCase> {
  protected:
    TempDir dir;
    OperatorRecorder recorder;
};

TEST_P(PlaneFileTest, ReplacesAnEarlierFileWholeKeepingItsPermissions) {
    const std::string path = dir.File(GetParam().name);
    // An earlier file with other content and mode 0640, so the test can tell that it was replaced
    // whole and that its mode carried over.
    std::ofstream(path) << "earlier";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Values go up to 6 x 9000 + 4 x 13 = 54052, which fits in 16 bits, and no two places share a
    // value.
    const auto plane = MakePlane(7, 5, [](int x, int y) { return x * 9000 + y * 13; });
    std::string message;
    ASSERT_TRUE(WritePlaneFile(path, *plane, message));
    EXPECT_EQ(Told(recorder, message), Texts{});
    GetParam().check(path, *plane);
    EXPECT_EQ(Names(dir.Path()), Texts{GetParam().name}) << "a temporary file was left";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_P(PlaneFileTest, AFullDiskKeepsTheEarlierFileAndNamesTheFinalOne) {
    const fs::path folder = dir.Path() / "small";
    // A 16k file system that the plane cannot fit in: 128 x 128 noise pixels are 32768 bytes
    // before any header.
    SmallFileSystem small(folder, "16k");
    if (!small.Mounted()) GTEST_SKIP() << "a small file system needs the right to mount";
    const std::string path = (folder / GetParam().name).string();
    // 8000 bytes, which must survive the failed save unchanged.
    const std::string earlier(8000, 'e');
    std::ofstream(path) << earlier;

    std::string message;
    EXPECT_FALSE(WritePlaneFile(path, *NoisePlane(128, 128), message));
    EXPECT_EQ(Told(recorder, message), Texts{FormatText(GetParam().fullDiskMessage, path.c_str())});
    EXPECT_EQ(ReadAll(path), earlier);
    // Only the earlier file is left; nothing the save began remains.
    EXPECT_EQ(Names(folder), Texts{GetParam().name});
}

TEST_P(PlaneFileTest, AReadOnlyFileIsRefusedAndLeftAsItWas) {
    const std::string path = dir.File(GetParam().name);
    std::ofstream(path) << "earlier";
    // Read-only for everyone: the save must refuse rather than replace the file, and must keep its
    // contents and mode.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    std::string message;
    EXPECT_FALSE(WritePlaneFile(path, *MakePlane(4, 3, [](int x, int) { return x; }), message));
    EXPECT_EQ(Told(recorder, message), Texts{FormatText(GetParam().refusedMessage, path.c_str())});
    EXPECT_EQ(ReadAll(path), "earlier");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(Names(dir.Path()), Texts{GetParam().name});
}

// What is not a regular file is written through in place or refused, and stays what it was.
TEST_P(PlaneFileTest, ANonRegularTargetIsWrittenInPlaceOrRefusedNeverReplaced) {
    // Noise, so that every form is larger than what a pipe holds.
    const auto plane = NoisePlane(300, 300);
    const std::string path = dir.File(GetParam().name);
    const std::string refused = FormatText(GetParam().refusedMessage, path.c_str());
    const std::string broken = FormatText(GetParam().fullDiskMessage, path.c_str());
    enum class Reader { None, ReadsAll, LeavesEarly };
    // A FIFO at the target path, made fresh for each of the three pipe cases.
    auto fifo = [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); };
    struct Case {
        const char* what;
        std::function<void()> make;
        Reader reader;
        const std::string* told;  // null when written
        mode_t type;              // what lstat shows afterwards
    } cases[] = {
        {"pipe nobody reads", fifo, Reader::None, &refused, S_IFIFO},
        {"pipe with a reader", fifo, Reader::ReadsAll, nullptr, S_IFIFO},
        // The write fails; the program is not ended by the broken pipe.
        {"pipe whose reader leaves", fifo, Reader::LeavesEarly, &broken, S_IFIFO},
        {"dangling link", [&] { fs::create_symlink(dir.File("nowhere"), path); }, Reader::None,
         &refused, S_IFLNK},
        {"link to a device", [&] { fs::create_symlink("/dev/null", path); }, Reader::None, nullptr,
         S_IFLNK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Clear();
        // Clears what the previous case left at the path, a FIFO or a link, before this case makes
        // its own.
        fs::remove(path);
        c.make();
        std::string received;
        std::thread reader;
        if (c.reader != Reader::None) {
            // Opened before the save, so the save finds a reader.
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            // With O_NONBLOCK cleared, a read waits while a writer holds the pipe and returns 0
            // while none does; the loop below tells these apart by whether any data has come yet.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // all is true only for ReadsAll. LeavesEarly stops after its first bytes and closes
            // the pipe, so the saving side is left writing into a pipe with no reader.
            reader = std::thread([fd, &received, all = c.reader == Reader::ReadsAll] {
                char buffer[4096];
                // Until the writer has been and gone, or after its first bytes.
                for (bool opened = false;;) {
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n > 0) {
                        opened = true;
                        received.append(buffer, static_cast<size_t>(n));
                        if (!all) break;
                    } else if (n == 0 && opened) {
                        break;
                    } else {
                        // No data and no writer yet, or a read error: wait a millisecond and try
                        // again.
                        usleep(1000);
                    }
                }
                close(fd);
            });
        }
        std::string message;
        // The save must succeed exactly when the case expects no message.
        EXPECT_EQ(WritePlaneFile(path, *plane, message), c.told == nullptr);
        // Joined before the checks, so that received is complete and the reader's descriptor is
        // closed.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(Told(recorder, message), c.told ? Texts{*c.told} : Texts{});
        struct stat info {};
        // lstat and not stat, so a link is seen as the link itself and not as what it points to.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_EQ(Names(dir.Path()), Texts{GetParam().name});
        if (c.reader == Reader::ReadsAll) {
            // What came through the pipe is the file a save would have written.
            const fs::path copy = dir.Path() / "copy" / GetParam().name;
            fs::create_directories(copy.parent_path());
            // The received bytes go into a file of the same name in a subfolder, so the check sees
            // the form's own ending. The subfolder is then removed so the test folder still lists
            // a single name.
            WriteBytes(copy.string(), {received.begin(), received.end()});
            GetParam().check(copy.string(), *plane);
            fs::remove_all(copy.parent_path());
        }
    }
    struct stat device {};
    ASSERT_EQ(stat("/dev/null", &device), 0);
    // Writing through the link must not have replaced /dev/null, so it must still be a character
    // device.
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST_P(PlaneFileTest, TheLongestNameTheFileSystemTakesIsSaved) {
    // 255 characters in all; for frame.fit that is 246 'n' characters followed by its 9.
    const std::string name = std::string(255 - std::strlen(GetParam().name), 'n') + GetParam().name;
    const std::string path = dir.File(name);
    const auto plane = MakePlane(5, 5, [](int x, int y) { return x + 7 * y; });
    std::string message;
    ASSERT_TRUE(WritePlaneFile(path, *plane, message));
    EXPECT_EQ(Told(recorder, message), Texts{});
    GetParam().check(path, *plane);
    EXPECT_EQ(Names(dir.Path()), Texts{name});
}

INSTANTIATE_TEST_SUITE_P(Forms, PlaneFileTest, ::testing::ValuesIn(Forms), [](const auto& info) {
    std::string name = info.param.name;
    // Test names may hold only letters, digits and underscores, so M31.fit.gz becomes M31fitgz.
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    return name;
});

TEST(PlaneFile, FailuresBeforeWritingTellWhatADirectWriteWould) {
    TempDir dir;
    const auto plane = MakePlane(3, 2, [](int x, int) { return x; });
    struct Case {
        std::string path;
        std::string told;
    } cases[] = {
        {dir.File("missing/a.fit"),
         "Could not open file " + dir.File("missing/a.fit") + " for output."},
        {dir.File("missing/a.img"),
         "Could not open file " + dir.File("missing/a.img") + " for output."},
        {dir.File("missing/a.png"), "Error writing file " + dir.File("missing/a.png") + "."},
        {dir.File("a.jpg"), kUnknownSaveTypeMessage},
        // A folder under the name is never renamed over; the writer meets it as before.
        {dir.Path().string() + "/sub.fit",
         "Could not open file " + dir.Path().string() + "/sub.fit for output."},
    };
    // A folder under a name that could be saved, made before the loop so that the last case meets
    // it.
    fs::create_directory(dir.Path() / "sub.fit");
    for (const Case& c : cases) {
        OperatorRecorder recorder;
        std::string message;
        EXPECT_FALSE(WritePlaneFile(c.path, *plane, message)) << c.path;
        EXPECT_EQ(Told(recorder, message), Texts{c.told}) << c.path;
    }
    // No failing case created anything in the test folder or inside sub.fit.
    EXPECT_EQ(Names(dir.Path()), Texts{"sub.fit"});
    EXPECT_TRUE(fs::is_empty(dir.Path() / "sub.fit"));
}

TEST(PlaneFile, TypesFollowTheNamesEndingInAnyCase) {
    struct Case {
        const char* name;
        PlaneFileType type;
    } cases[] = {
        {"a.fit", PlaneFileType::Fits},         {"A.FTS", PlaneFileType::Fits},
        {"a.Fit.GZ", PlaneFileType::Fits},      {"a.fts.gz", PlaneFileType::Fits},
        {"S0.FIT", PlaneFileType::Fits},        {"a.img", PlaneFileType::Img},
        {"a.RAW", PlaneFileType::Raw},          {"a.png", PlaneFileType::Png},
        {"a.fits", PlaneFileType::Fits},        {"a.FITS.Gz", PlaneFileType::Fits},
        {"a.fits.bak", PlaneFileType::Unknown}, {"a.img.gz", PlaneFileType::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaneFileTypeOf(c.name), c.type) << c.name;
}

}  // namespace
