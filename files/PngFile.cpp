// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/PngFile.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "files/SafeWrite.h"

namespace {

constexpr int kCompressionLevel = 9;
constexpr size_t kBytesPerSample = 2;
// Readers take IDAT chunks of any size; 256 KiB keeps the count small and each one cheap to check.
constexpr size_t kIdatChunkBytes = size_t{256} << 10;

enum Filter : uint8_t { None, Sub, Up, Average, Paeth };
constexpr int kFilterCount = 5;

// How well a filtered row will compress, as libpng estimates it: every byte counted as its
// distance from zero taken as a signed value. The lowest sum wins, the earlier filter on a tie.
size_t RowCost(const uint8_t* bytes, size_t count) {
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row (cur, with prev the row above, zeros for row 0) with the given filter.
void ApplyFilter(Filter filter, const uint8_t* cur, const uint8_t* prev, size_t count,
                 uint8_t* out) {
    constexpr size_t bpp = kBytesPerSample;
    for (size_t i = 0; i < count; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
            case None:
                predicted = 0;
                break;
            case Sub:
                predicted = a;
                break;
            case Up:
                predicted = b;
                break;
            case Average:
                predicted = (a + b) / 2;
                break;
            case Paeth:
                predicted = PaethPredictor(a, b, c);
                break;
        }
        out[i] = static_cast<uint8_t>(cur[i] - predicted);
    }
}

// The scanlines as PNG stores them before compression: per row a filter byte and the row
// filtered with the filter that the cost estimate favours, samples most significant byte first.
std::vector<uint8_t> FilteredRows(int32_t width, int32_t height, const uint16_t* pixels) {
    const size_t rowBytes = static_cast<size_t>(width) * kBytesPerSample;
    std::vector<uint8_t> out((rowBytes + 1) * static_cast<size_t>(height));
    std::vector<uint8_t> cur(rowBytes), prev(rowBytes, 0), trial(rowBytes), best(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            cur[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(row[x] >> 8);
            cur[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(row[x] & 0xff);
        }
        Filter bestFilter = None;
        size_t bestCost = RowCost(cur.data(), rowBytes);
        std::copy(cur.begin(), cur.end(), best.begin());
        for (int f = Sub; f < kFilterCount; ++f) {
            ApplyFilter(static_cast<Filter>(f), cur.data(), prev.data(), rowBytes, trial.data());
            const size_t cost = RowCost(trial.data(), rowBytes);
            if (cost < bestCost) {
                bestCost = cost;
                bestFilter = static_cast<Filter>(f);
                best.swap(trial);
            }
        }
        uint8_t* line = out.data() + static_cast<size_t>(y) * (rowBytes + 1);
        line[0] = bestFilter;
        std::copy(best.begin(), best.end(), line + 1);
        prev.swap(cur);
    }
    return out;
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// One chunk: length, type, data and the CRC of type and data.
bool WriteChunk(std::FILE* file, const char (&type)[5], const uint8_t* data, size_t size) {
    std::array<uint8_t, 8> head{};
    PutBigEndian32(head.data(), static_cast<uint32_t>(size));
    std::copy(type, type + 4, head.begin() + 4);
    uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    std::array<uint8_t, 4> tail{};
    PutBigEndian32(tail.data(), crc);
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// The zlib stream of the filtered rows; empty when the compressor cannot be set up.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& filtered) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor) return {};
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    const size_t size = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                                 out.data(), out.size());
    out.resize(size);
    return out;
}

bool WriteImage(std::FILE* file, int32_t width, int32_t height, const uint16_t* pixels) {
    static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::fwrite(kSignature.data(), 1, kSignature.size(), file) != kSignature.size())
        return false;
    // Bit depth 16, greyscale, deflate, adaptive filtering, no interlacing.
    std::array<uint8_t, 13> header{0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0};
    PutBigEndian32(header.data(), static_cast<uint32_t>(width));
    PutBigEndian32(header.data() + 4, static_cast<uint32_t>(height));
    if (!WriteChunk(file, "IHDR", header.data(), header.size())) return false;

    const std::vector<uint8_t> stream = Compressed(FilteredRows(width, height, pixels));
    if (stream.empty()) return false;
    for (size_t at = 0; at < stream.size(); at += kIdatChunkBytes) {
        if (!WriteChunk(file, "IDAT", stream.data() + at,
                        std::min(kIdatChunkBytes, stream.size() - at)))
            return false;
    }
    return WriteChunk(file, "IEND", nullptr, 0);
}

}  // namespace

bool WritePngFile(const std::string& path, int32_t width, int32_t height, const uint16_t* pixels) {
    // PNG has no empty picture.
    if (width <= 0 || height <= 0 || pixels == nullptr) return false;

    std::FILE* file = OpenOutputFile(path);
    if (file == nullptr) return false;
    bool written = false;
    try {
        written = WriteImage(file, width, height, pixels);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // Whatever stdio still buffers reaches the disk only here; a full disk shows now.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
