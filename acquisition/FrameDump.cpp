// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/FrameDump.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/ImagePlane.h"

namespace {

// The deleter lets each dump file close when its File goes out of scope.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Binary mode: every line ends with the single byte 10 on every host.
File Create(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty File, whose false test makes the caller skip
    // that dump.
    return File(std::fopen(path.c_str(), "wb"));
}

}  // namespace

std::filesystem::path FixedFileFolder() {
#ifdef _WIN32
    return "C:\\";
#else
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the current working folder.
    return home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
#endif
}

void ExtractFrame(const CImagePlane& plane, const std::filesystem::path& folder) {
    // Without pixels, width and height are taken as 0: the frame dump is left empty and the mean
    // dump gets only a line end.
    const int width = plane.Pixels ? plane.Width : 0;
    const int height = plane.Pixels ? plane.Height : 0;

    if (File dump = Create(folder / kFrameDumpFile)) {
        for (int y = 0; y < height; ++y) {
            // Row y starts y * width pixels into one block; the offset is computed in size_t so it
            // cannot overflow int on large frames.
            const std::uint16_t* row = plane.Pixels.get() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) std::fprintf(dump.get(), "%d ", row[x]);
            std::fputc('\n', dump.get());
        }
    }

    if (plane.Histogram) {
        if (File histogram = Create(folder / kHistogramDumpFile)) {
            for (int i = 0; i < CImagePlane::HistogramSize; ++i)
                std::fprintf(histogram.get(), "%d\n", static_cast<int>(plane.Histogram[i]));
        }
    }

    if (File means = Create(folder / kRowMeanDumpFile)) {
        // One sum per column; dividing by height gives each column's mean, e.g. values 10, 20 and
        // 30 down a column write 20.000000.
        std::vector<double> sums(static_cast<std::size_t>(width), 0.0);
        for (int y = 0; y < height; ++y) {
            const std::uint16_t* row = plane.Pixels.get() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) sums[x] += row[x];
        }
        // With no pixels, sums is empty, so the zero height is never divided by.
        for (double sum : sums) std::fprintf(means.get(), "%f ", sum / height);
        std::fputc('\n', means.get());
    }
}
