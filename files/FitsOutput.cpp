// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/FitsOutput.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/OperatorHooks.h"
#include "files/SafeWrite.h"

namespace {

constexpr std::size_t kFitsBlock = 2880;
constexpr std::size_t kGzipChunk = 1 << 18;
constexpr int kGzipWindowBits = 15 + 16;  // deflate with a gzip header and trailer
constexpr int kGzipMemoryLevel = 8;

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

void ReportSystemError(const char* what, const std::string& path, int error) {
    DebugOutput(FormatText("%s %s: %s\n", what, path.c_str(), std::strerror(error)));
}

}  // namespace

FitsOutput::FitsOutput(std::string path) : path_(std::move(path)), gzip_(EndsWith(path_, ".gz")) {}

FitsOutput::~FitsOutput() {
    if (file_) std::fclose(file_);
    std::free(memory_);
}

void FitsOutput::Create(fitsfile** fptr, std::size_t expectedBytes, int* status) {
    struct stat existing {};
    const bool absent = ::lstat(path_.c_str(), &existing) != 0;
    if (!gzip_ && (absent || S_ISREG(existing.st_mode))) {
        // The disk-file create refuses an existing file. Only a regular file is removed for
        // it: a device, a pipe or a link is written through, never replaced.
        if (!absent && ::unlink(path_.c_str()) != 0)
            ReportSystemError("Could not remove", path_, errno);
        ffdkinit(fptr, path_.c_str(), status);
        return;
    }
    inMemory_ = true;
    file_ = OpenOutputFile(path_);
    if (!file_) {
        ReportSystemError("Could not create", path_, errno);
        *status = FILE_NOT_CREATED;
        return;
    }
    // Sized for the whole file, so that the library rarely has to grow it.
    memorySize_ = std::max(kFitsBlock, expectedBytes);
    memory_ = std::malloc(memorySize_);
    if (!memory_) {
        memorySize_ = 0;
        *status = MEMORY_ALLOCATION;
        return;
    }
    ffimem(fptr, &memory_, &memorySize_, memorySize_, std::realloc, status);
}

bool FitsOutput::Finish(std::size_t bytes) {
    if (!inMemory_) {
        // The library ignores a failure to write its last buffered block at close, which a full
        // disk gives a small file; the size on disk shows it.
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) {
            ReportSystemError("Could not check", path_, errno);
            return false;
        }
        if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) != bytes) {
            DebugOutput(FormatText("Could not write %s: %lld of %zu bytes on disk\n", path_.c_str(),
                                   static_cast<long long>(info.st_size), bytes));
            return false;
        }
        return true;
    }
    const bool written =
        bytes <= memorySize_ &&
        (gzip_ ? WriteGzip(bytes) : std::fwrite(memory_, 1, bytes, file_) == bytes);
    if (!written && !gzip_) ReportSystemError("Could not write", path_, errno);
    const bool closed = std::fclose(file_) == 0;
    if (!closed) ReportSystemError("Could not write", path_, errno);
    file_ = nullptr;
    return written && closed;
}

bool FitsOutput::WriteGzip(std::size_t bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        DebugOutput(FormatText("Could not start compressing %s\n", path_.c_str()));
        return false;
    }
    std::vector<unsigned char> out(kGzipChunk);
    auto* next = static_cast<unsigned char*>(memory_);
    std::size_t left = bytes;
    bool ok = true;
    int result = Z_OK;
    while (ok && result != Z_STREAM_END) {
        // avail_in is 32 bits wide; feed the input in pieces.
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
            stream.next_in = next;
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            left -= piece;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) {
            DebugOutput(FormatText("Could not compress %s\n", path_.c_str()));
            ok = false;
            break;
        }
        const std::size_t produced = out.size() - stream.avail_out;
        if (std::fwrite(out.data(), 1, produced, file_) != produced) {
            ReportSystemError("Could not write", path_, errno);
            ok = false;
        }
    }
    deflateEnd(&stream);
    return ok;
}
