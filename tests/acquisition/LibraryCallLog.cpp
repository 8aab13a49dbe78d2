// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibraryCallLog.h"

#include <fstream>
#include <map>
#include <sstream>

#include "common/TempDir.h"
#include "libvyr/libvyr.h"

namespace {

// The folder and path are function-local statics, so they are made once on the first call and
// every later call returns the same path. ClearLibraryCalls therefore points the library at the
// same file that LibraryCalls reads.
const std::string& LogPath() {
    static const TempDir folder;
    static const std::string path = folder.File("calls.log");
    return path;
}

// This stays false until ClearLibraryCalls has had VYRSetLogOutput return 0. Until then
// LibraryCalls returns an empty list without opening the file.
bool logStarted = false;

// The calls the tests look at, with how many arguments after the handle they show (the
// reserved argument of VYRSetTDI is left out); the log also holds the other set-up calls.
const std::map<std::string, int> kWatched = {{"VYRSetTDI", 1},           {"VYRSetDarkMode", 1},
                                             {"VYRDriveShutter", 1},     {"VYRSetFlushCount", 1},
                                             {"VYRSetReadoutWindow", 4}, {"VYRStartExposure", 0},
                                             {"VYRStartVideo", 0},       {"VYRAbortExposure", 0}};

// "<date> <time> [thread] VYRSetTDI(1, 2500, 0) = 0" becomes "VYRSetTDI 2500".
std::string CallOf(const std::string& line) {
    // The name lies between the first "] " and the first '(' after it. A line missing any of the
    // three markers gives an empty string, which LibraryCalls drops; so does a call not in
    // kWatched.
    const size_t start = line.find("] ");
    const size_t open = line.find('(', start);
    const size_t close = line.find(')', open);
    if (start == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    std::string call = line.substr(start + 2, open - start - 2);
    const auto watched = kWatched.find(call);
    if (watched == kWatched.end()) return {};
    std::istringstream arguments(line.substr(open + 1, close - open - 1));
    std::string argument;
    // Only the text inside the parentheses is split on commas. After the handle, at most the
    // kWatched count of fields is appended, with leading blanks skipped. For example,
    // "VYRSetReadoutWindow(3, 0, 0, 64, 48)" gives "VYRSetReadoutWindow 0 0 64 48". With a count
    // of 1, the third argument of VYRSetTDI is never read.
    std::getline(arguments, argument, ',');  // the handle
    for (int i = 0; i < watched->second && std::getline(arguments >> std::ws, argument, ','); ++i)
        call += " " + argument;
    return call;
}

}  // namespace

std::vector<std::string> LibraryCalls() {
    std::vector<std::string> calls;
    if (!logStarted) return calls;
    std::ifstream log(LogPath());
    for (std::string line; std::getline(log, line);) {
        std::string call = CallOf(line);
        if (!call.empty()) calls.push_back(std::move(call));
    }
    return calls;
}

// A call matches on its exact name when it has no arguments, or on the name followed by a space.
// The rfind at position 0 is a prefix test, so "VYRSetTDI" matches "VYRSetTDI 2500" but not a
// longer name that merely begins the same way.
std::vector<std::string> LibraryCalls(const std::string& function) {
    std::vector<std::string> matching;
    for (const auto& call : LibraryCalls())
        if (call == function || call.rfind(function + " ", 0) == 0) matching.push_back(call);
    return matching;
}

void ClearLibraryCalls() {
    // A nonzero return leaves logStarted false, so LibraryCalls then reports no calls at all.
    logStarted = VYRSetLogOutput(LogPath().c_str(), VYR_LOG_CHANGES) == 0;
}
