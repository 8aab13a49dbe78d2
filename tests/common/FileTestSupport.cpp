// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileTestSupport.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

// Sets the size and allocates before writing, so any earlier pixels are dropped; the loop writes
// bits of i times a fixed multiplier, shifted right by 7 and cut to 16 bits, so neighbouring
// pixels get widely different values.
void FillPattern(CImagePlane& plane, int32_t width, int32_t height) {
    plane.Width = width;
    plane.Height = height;
    plane.AllocatePixels();
    const size_t count = plane.PixelCount();
    for (size_t i = 0; i < count; ++i) {
        plane.Pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    }
    // The fixed values go in after the loop and overwrite it: 0 first, 65535 last, and 0x1234 at
    // index 1, whose two bytes differ so that swapped byte order shows. The guard count > 2 keeps
    // a two-pixel plane's 65535 at index 1.
    if (count > 0) plane.Pixels[0] = 0;
    if (count > 1) plane.Pixels[count - 1] = 65535;
    if (count > 2) plane.Pixels[1] = 0x1234;
}

// A plane with no pixel buffer gives an empty vector; otherwise the pixels are copied row by row,
// PixelCount() of them.
std::vector<uint16_t> PixelsOf(const CImagePlane& plane) {
    if (!plane.Pixels) return {};
    return std::vector<uint16_t>(plane.Pixels.get(), plane.Pixels.get() + plane.PixelCount());
}

// A file that cannot be opened reads as no bytes, so an empty result does not tell a missing file
// from an empty one.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Replaces any existing content; a failed open or write is not reported.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Each card is padded or cut to exactly 80 columns, then END, then spaces up to the next multiple
// of 2880. For example, 3 cards plus END make 320 bytes, padded to 2880; 36 cards plus END make
// 2960, padded to 5760.
std::vector<unsigned char> FitsHeader(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& card : cards) text += (card + std::string(80, ' ')).substr(0, 80);
    text += (std::string("END") + std::string(80, ' ')).substr(0, 80);
    text.resize((text.size() + 2879) / 2880 * 2880, ' ');
    return std::vector<unsigned char>(text.begin(), text.end());
}

FitsverifyResult Fitsverify(const std::string& path) {
    FitsverifyResult result;
    const std::string program = FITSVERIFY_EXECUTABLE;
    // When the build names no fitsverify program, the result stays ran=false with both counts at
    // -1.
    if (program.empty() || program.find("NOTFOUND") != std::string::npos) return result;
    // The program's stderr is merged into the captured output, so failure text reaches the test's
    // message.
    const std::string command = "'" + program + "' '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    pclose(pipe);
    std::smatch match;
    static const std::regex summary(
        R"(Verification found (\d+) warning\(s\) and (\d+) error\(s\))");
    // Only the summary line sets ran; the program's exit status is ignored, so output without that
    // line counts as not run.
    if (std::regex_search(result.output, match, summary)) {
        result.ran = true;
        result.warnings = std::stoi(match[1]);
        result.errors = std::stoi(match[2]);
    }
    return result;
}

// Not running is a non-fatal failure that reports the output; the counts are not checked then.
void ExpectFitsverifyClean(const std::string& path) {
    const FitsverifyResult verified = Fitsverify(path);
    if (!verified.ran) {
        ADD_FAILURE() << "fitsverify (" << FITSVERIFY_EXECUTABLE << ") did not run on " << path
                      << ": " << verified.output;
        return;
    }
    EXPECT_EQ(verified.errors, 0) << verified.output;
    EXPECT_EQ(verified.warnings, 0) << verified.output;
}

std::optional<std::string> RunWithFullDevice(const std::string& folder,
                                             const std::function<std::string()>& body) {
    // A child exits with 77 only when it cannot set up the mount, which the parent turns into
    // nothing; a body that exits with 77 itself looks the same.
    constexpr int Unavailable = 77;
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    // Flushes stdio before fork so output still buffered is not written once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The new namespace's root is made private, recursively, before the tmpfs goes on folder,
        // so the 8 KiB mount does not propagate outside the child.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k") != 0) {
            _exit(Unavailable);
        }
        const std::string report = body();
        // The whole report goes in one write; a short write makes the child exit 1, which the
        // parent reports as "child failed".
        const ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // The parent closes its write end so that read sees end of file once the child exits, and it
    // drains the pipe before waitpid so a long report cannot block the child.
    close(channel[1]);
    std::string report;
    char buffer[1024];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == Unavailable) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return report;
}

FitsFrameKeys ReadFitsFrameKeys(const std::string& path) {
    FitsFrameKeys k;
    fitsfile* f = nullptr;
    // CFITSIO calls do nothing once status is nonzero, so the first failure, such as a missing
    // file or key, stops the rest and stays in k.status while later fields keep their defaults.
    fits_open_file(&f, path.c_str(), READONLY, &k.status);
    fits_read_key(f, TLONG, "NAXIS1", &k.width, nullptr, &k.status);
    fits_read_key(f, TLONG, "NAXIS2", &k.height, nullptr, &k.status);
    fits_read_key(f, TDOUBLE, "EXPTIME", &k.exposure, nullptr, &k.status);
    fits_read_key(f, TDOUBLE, "XBINNING", &k.binX, nullptr, &k.status);
    fits_read_key(f, TDOUBLE, "YBINNING", &k.binY, nullptr, &k.status);
    fits_read_key(f, TDOUBLE, "CCD-TEMP", &k.ccdTemp, nullptr, &k.status);
    char instrument[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, "INSTRUME", instrument, nullptr, &k.status);
    k.instrument = instrument;
    // The file is closed only when it was opened, and the close status goes to a separate variable
    // so k.status keeps the reading outcome.
    int ignored = 0;
    if (f) fits_close_file(f, &ignored);
    return k;
}

void ExpectSequenceFiles(const std::string& folder, size_t count, const FitsFrameKeys& expected) {
    std::vector<std::string> files;
    // Only names ending exactly in ".FIT" count; sorting fixes the order in which failures are
    // reported.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".FIT") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), count);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ExpectFitsverifyClean(path);
        const FitsFrameKeys h = ReadFitsFrameKeys(path);
        // A file whose keys did not read stops the check of all files after it, because ASSERT
        // returns from this function.
        ASSERT_EQ(h.status, 0);
        EXPECT_EQ(h.width, expected.width);
        EXPECT_EQ(h.height, expected.height);
        EXPECT_DOUBLE_EQ(h.exposure, expected.exposure);
        // Binning is compared as exact doubles, while CCD-TEMP is given a 0.1 tolerance.
        EXPECT_EQ(h.binX, expected.binX);
        EXPECT_EQ(h.binY, expected.binY);
        EXPECT_NEAR(h.ccdTemp, expected.ccdTemp, 0.1);
        if (!expected.instrument.empty()) {
            EXPECT_EQ(h.instrument, expected.instrument);
        }
    }
}
