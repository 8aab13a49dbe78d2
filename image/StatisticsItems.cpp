// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/StatisticsItems.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/OperatorHooks.h"
#include "image/ImagePlane.h"

namespace {

// Indexed by item number, in the same order as the cases of StatisticsItemLine.
constexpr const char* kItemNames[kStatisticsItemCount] = {
    "Filename", "Image Date", "Brightest", "Dimmest",       "Standard Deviation",
    "Mean",     "Mode",       "Median",    "Exposure Time",
};

// Leading blanks, an optional sign, then digits up to the first other character.
int ReadPiece(const std::string& piece) {
    // strtol gives LONG_MIN or LONG_MAX on overflow, which the clamp narrows to int; "-5" reads as
    // -5 and is then refused by AddDisplayedItem.
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The frame's date as its file records it (the GPS time when there is one), or N/A.
std::string ImageDateText(const CImagePlane* p) {
    if (!p) return "N/A";
    // strnlen keeps the read inside the array even when the text fills it without a terminator.
    const std::string gps(p->GpsOpenTime, strnlen(p->GpsOpenTime, sizeof p->GpsOpenTime));
    if (!gps.empty()) return gps;
    const time_t seconds = static_cast<time_t>(p->ObservationTime);
    struct tm calendar {};
    char text[32];
    // A zero time counts as none; the date is printed in UTC, and N/A also comes back if the
    // conversion or formatting fails.
    if (p->ObservationTime == 0 || gmtime_r(&seconds, &calendar) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &calendar) == 0)
        return "N/A";
    return text;
}

}  // namespace

const char* StatisticsItemName(int item) {
    return item >= 0 && item < kStatisticsItemCount ? kItemNames[item] : "";
}

std::string StatisticsItemLine(int item, bool hasDocument, const std::string& title,
                               const CImagePlane* plane) {
    // Without a document the plane is ignored, so every numeric item takes its Unknown form.
    const CImagePlane* p = hasDocument ? plane : nullptr;
    switch (item) {
        case 0:
            return hasDocument ? "Filename: " + title : "Filename: Unknown";
        case 1:
            if (!hasDocument) return "Date: Unknown";
            return "Date: " + ImageDateText(p);
        case 2:
            return p ? FormatText("Brightest:  %5d at (%d,%d)", p->Brightest, p->BrightestX,
                                  p->BrightestY)
                     : "Brightest: Unknown";
        case 3:
            return p ? FormatText("Dimmest:  %5d at (%d,%d)", p->Dimmest, p->DimmestX, p->DimmestY)
                     : "Dimmest: Unknown";
        case 4:
            return p ? FormatText("Std. Deviation: %.1f", p->StdDev) : "Std Dev: Unknown";
        case 5:
            return p ? FormatText("Mean: %.1f", p->Mean) : "Mean: Unknown";
        case 6:
            return p ? FormatText("Mode: %.1f", p->Mode) : "Mode: Unknown";
        case 7:
            return p ? FormatText("Median: %.1f", p->Median) : "Median: Unknown";
        case 8:
            // The image's own exposure: a grabbed frame shows it, a loaded file 0.000.
            return FormatText("Exposure Time: %.3f", p ? p->ExposureTime : 0.0);
        default:
            // Any number outside 0 ... 8, such as one read from a stored list, shows this line.
            return kEmptyStatisticsLine;
    }
}

std::vector<std::string> WidestStatisticsLines() {
    // Dimmest reads 65536 after an analysis of no pixels; exposures are whole milliseconds in
    // an int.
    return {
        FormatText("Brightest:  %5d at (%d,%d)", 65535, 99999, 99999),
        FormatText("Dimmest:  %5d at (%d,%d)", 65536, 99999, 99999),
        FormatText("Std. Deviation: %.1f", 65535.0),
        FormatText("Mean: %.1f", 65535.0),
        FormatText("Mode: %.1f", 65535.0),
        FormatText("Median: %.1f", 65535.0),
        FormatText("Exposure Time: %.3f", INT_MAX / 1000.0),
    };
}

bool AddDisplayedItem(std::vector<int>& items, int item) {
    // Fullness is checked first, so a full list refuses duplicates and new items alike.
    if (item < 0 || static_cast<int>(items.size()) >= kMaxDisplayedItems) return false;
    if (std::find(items.begin(), items.end(), item) != items.end()) return false;
    items.push_back(item);
    return true;
}

std::vector<int> ParseDisplayedItems(const std::string& text) {
    std::vector<int> items;
    size_t start = 0;
    for (;;) {
        // For the last piece find gives npos, so the substring runs to the end: "3,,5" reads as 3,
        // 0, 5, while "1,1" keeps one 1.
        const size_t comma = text.find(',', start);
        AddDisplayedItem(items, ReadPiece(text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string FormatDisplayedItems(const std::vector<int>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? FormatText("%d", items[i]) : FormatText(",%d", items[i]));
    return text;
}
