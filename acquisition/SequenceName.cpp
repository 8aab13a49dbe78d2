// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/SequenceName.h"

#include <cstring>
#include <ctime>
#include <filesystem>

#include "acquisition/GrabParams.h"

namespace {

std::string WithoutChar(std::string text, char unwanted) {
    std::erase(text, unwanted);
    return text;
}

// Returns an empty string when localtime_r fails, because the buffer starts zeroed and strftime is
// then skipped; 32 characters is enough for the "%Y%m%d" and "%H%M%S" formats used here.
std::string LocalTimeText(std::int64_t seconds, const char* format) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&time, &local)) std::strftime(text, sizeof text, format, &local);
    return text;
}

// A filter's name as part of a file name on any system.
std::string FileNamePart(std::string text) {
    // Path separators, wildcards, quotes, the pipe, spaces and control characters each become '_',
    // so "H-alpha 7nm" becomes "H-alpha_7nm".
    for (char& c : text)
        if (std::strchr("/\\:*?\"<>| ", c) || static_cast<unsigned char>(c) < 0x20) c = '_';
    return text;
}

}  // namespace

std::string BuildSequenceFileName(const GrabParams& block) {
    constexpr char kSeparator = std::filesystem::path::preferred_separator;
    // The block's text fields are fixed arrays that may lack a terminator, so strnlen stops at the
    // array's size.
    std::string name(block.seqPath, strnlen(block.seqPath, sizeof block.seqPath));
    while (!name.empty() && (name.back() == kSeparator || name.back() == '/')) name.pop_back();
    name += kSeparator;
    name.append(block.seqPrefix, strnlen(block.seqPrefix, sizeof block.seqPrefix));
    const std::string filter(block.filterName, strnlen(block.filterName, sizeof block.filterName));
    if (block.appendFilter && !filter.empty()) name += 'F' + FileNamePart(filter);

    // "YYYY-MM-DDThh:mm:ss.fffff"
    const std::string gps(block.gpsOpenTime, strnlen(block.gpsOpenTime, sizeof block.gpsOpenTime));
    if (block.appendDate) {
        name += 'D';
        // The first ten GPS characters "YYYY-MM-DD" lose their dashes and give "YYYYMMDD", the
        // same shape as the local "%Y%m%d".
        name += gps.empty() ? LocalTimeText(block.startTime, "%Y%m%d")
                            : WithoutChar(gps.substr(0, 10), '-');
    }
    if (block.appendTime) {
        name += 'T';
        // Characters 11 to 18 are "hh:mm:ss" and become "hhmmss". A GPS text of 11 characters or
        // fewer leaves nothing after the 'T'.
        name += gps.empty() ? LocalTimeText(block.startTime, "%H%M%S")
                            : WithoutChar(gps.size() > 11 ? gps.substr(11, 8) : "", ':');
    }
    // For example, seqStart 100 and seqCounter 4 give "S104".
    if (block.appendSeq) name += 'S' + std::to_string(block.seqStart + block.seqCounter);
    return name + ".FIT";
}
