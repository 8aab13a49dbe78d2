// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/CalibrationLibrary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "calibration/MasterFile.h"

namespace {

// The extension is compared case-insensitively, so ".FIT" counts too.
bool IsFitsName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".fit" || ext == ".fits" || ext == ".fts";
}

// Exposures are typed in milliseconds; anything closer counts as equal.
bool SameExposure(double a, double b) {
    // The tolerance is half a millisecond, with exposures in seconds.
    return std::fabs(a - b) < 0.0005;
}

}  // namespace

// For example, take a master at origin 0, bin 2, width 1000, and a frame at origin 100, width 400.
// Then dx is 100, which is divisible by 2, and 50 + 400 = 450 ≤ 1000, so the master covers the
// frame. An origin of 101 fails the divisibility test.
bool MasterCovers(const MasterInfo& m, const FrameInfo& f) {
    if (m.camera != f.camera || m.binX != f.binX || m.binY != f.binY) return false;
    const int dx = f.originX - m.originX, dy = f.originY - m.originY;
    if (dx < 0 || dy < 0 || dx % m.binX != 0 || dy % m.binY != 0) return false;
    return dx / m.binX + f.width <= m.width && dy / m.binY + f.height <= m.height;
}

CalibrationLibrary::CalibrationLibrary(std::string folder) : folder_(std::move(folder)) {}

// The index is emptied first. An unreadable or missing folder leaves it empty and returns 0,
// because errors go to ec.
size_t CalibrationLibrary::Rebuild() {
    masters_.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (!entry.is_regular_file(ec) || !IsFitsName(entry.path())) continue;
        // Files that are no masters (or are being written) are simply not in the index.
        MasterInfo info;
        std::string error;
        if (ReadMasterInfo(entry.path().string(), info, error)) masters_.push_back(info);
    }
    // Sorting by path fixes the order in which Match sees candidates. On equal keys, the earliest
    // path wins.
    std::sort(masters_.begin(), masters_.end(),
              [](const MasterInfo& a, const MasterInfo& b) { return a.path < b.path; });
    return masters_.size();
}

// For example, a camera "My Cam 2" taking a 120 s dark at 1x1 and −10 °C over 4096x4096+0+0 is
// filed as "My-Cam-2_dark_120.000s_1x1_-10.0C_4096x4096+0+0.fit".
bool CalibrationLibrary::Store(Master& master, std::string& error) {
    const MasterInfo& m = master.info;
    static const char* const kNames[] = {"bias", "dark", "flat"};
    // The camera model leads, so that two cameras of the same settings keep their own masters;
    // characters a file name cannot hold everywhere become '-'.
    std::string camera = m.camera.empty() ? "camera" : m.camera;
    for (char& c : camera)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '-';
    char settings[128];
    std::snprintf(settings, sizeof settings, "_%s_%.3fs_%dx%d_%+.1fC_%dx%d+%d+%d.fit",
                  kNames[static_cast<int>(m.kind)], m.exposure, m.binX, m.binY, m.setTemp, m.width,
                  m.height, m.originX, m.originY);
    const std::string name = camera + settings;
    const std::string path = (std::filesystem::path(folder_) / name).string();
    // If the write fails, the index and master.info.path stay as they were.
    if (!WriteMasterFile(path, master, error)) return false;
    master.info.path = path;
    // Storing the same settings again overwrites the file, and this keeps the index free of a
    // duplicate entry. The new entry goes at the end, and path order returns only on the next
    // Rebuild.
    std::erase_if(masters_, [&](const MasterInfo& i) { return i.path == path; });
    masters_.push_back(master.info);
    return true;
}

CalibrationMatch CalibrationLibrary::Match(const FrameInfo& frame, double tolerance) const {
    CalibrationMatch match;
    // Of several candidates the exact window is preferred to a cut-out, then the nearest
    // set-point (or, for darks, exposure).
    auto better = [&](const std::optional<MasterInfo>& old, const MasterInfo& m, double key,
                      double oldKey) {
        // When the old candidate ties on both window and key, it stays.
        if (!old) return true;
        const bool exact = m.width == frame.width && m.height == frame.height;
        const bool oldExact = old->width == frame.width && old->height == frame.height;
        if (exact != oldExact) return exact;
        return key < oldKey;
    };
    double biasKey = 0, darkKey = 0, flatKey = 0;
    std::optional<MasterInfo> equalDark;
    double equalKey = 0;
    bool anyCamera = false, anyTemp = false;
    for (const MasterInfo& m : masters_) {
        if (!MasterCovers(m, frame)) continue;
        // This is set by any covering master, of any kind or set-point. It separates "nothing for
        // this geometry" from "nothing at this temperature".
        anyCamera = true;
        const double tempOff = std::fabs(m.setTemp - frame.setTemp);
        // Flats skip the tolerance test. They are ranked by set-point distance alone.
        if (m.kind == MasterKind::Flat) {
            if (better(match.flat, m, tempOff, flatKey)) match.flat = m, flatKey = tempOff;
            continue;
        }
        if (tempOff > tolerance) continue;
        anyTemp = true;
        if (m.kind == MasterKind::Bias) {
            if (better(match.bias, m, tempOff, biasKey)) match.bias = m, biasKey = tempOff;
        } else if (SameExposure(m.exposure, frame.exposure)) {
            if (better(equalDark, m, tempOff, equalKey)) equalDark = m, equalKey = tempOff;
        } else {
            // Exposures are compared by log ratio, so halving and doubling rank alike. For
            // example, for a 120 s frame, a 60 s dark scores 0.69 and a 300 s dark scores 0.92, so
            // the 60 s dark is chosen.
            const double key =
                std::fabs(std::log(std::max(m.exposure, 1e-6) / std::max(frame.exposure, 1e-6)));
            if (better(match.dark, m, key, darkKey)) match.dark = m, darkKey = key;
        }
    }
    if (equalDark) {
        match.dark = equalDark;
        match.darkScale = 1;
    } else if (match.dark && match.bias && match.dark->exposure > 0) {
        // For example, a 120 s frame with a 60 s dark gives a darkScale of 2.
        match.darkScale = frame.exposure / match.dark->exposure;
    } else {
        // A dark of another exposure cannot be scaled without a bias to take off first.
        match.dark.reset();
        if (match.bias && frame.exposure > 0) match.reason = "no dark for this exposure";
    }
    // The checks below can replace the reason set above. They do so only when there is no bias or
    // dark.
    if (!anyCamera)
        match.reason = "no master for this camera, binning and window";
    else if (!match.bias && !match.dark)
        match.reason = anyTemp ? "no bias or dark for this exposure"
                               : "no bias or dark within the set-point tolerance";
    // A flat divides the light alone; over an unsubtracted bias it would distort the frame.
    if (!match.bias && !match.dark) match.flat.reset();
    return match;
}

// Binned sizes truncate: a 4095-pixel width at bin 2 gives 2047. The origin stays in unbinned
// pixels.
std::vector<MasterInfo> MissingMasters(const LibraryPlan& plan, const CalibrationLibrary& library,
                                       const FrameInfo& fullFrame, double tolerance) {
    std::vector<MasterInfo> missing;
    for (int bin : plan.binnings) {
        if (bin < 1) continue;
        FrameInfo frame = fullFrame;
        frame.binX = frame.binY = bin;
        frame.width = fullFrame.width / bin;
        frame.height = fullFrame.height / bin;
        frame.setTemp = plan.setTemp;
        // A flat of any set-point or exposure, or a bias of any exposure, counts as already held.
        auto have = [&](MasterKind kind, double exposure) {
            for (const MasterInfo& m : library.Masters()) {
                if (m.kind != kind || !MasterCovers(m, frame)) continue;
                if (kind == MasterKind::Flat) return true;
                if (std::fabs(m.setTemp - plan.setTemp) <= tolerance &&
                    (kind == MasterKind::Bias || SameExposure(m.exposure, exposure)))
                    return true;
            }
            return false;
        };
        auto add = [&](MasterKind kind, double exposure) {
            if (have(kind, exposure)) return;
            MasterInfo m;
            m.kind = kind;
            m.exposure = exposure;
            m.setTemp = plan.setTemp;
            m.binX = m.binY = bin;
            m.originX = frame.originX;
            m.originY = frame.originY;
            m.width = frame.width;
            m.height = frame.height;
            m.camera = frame.camera;
            m.count = plan.count;
            missing.push_back(m);
        };
        // Within each binning the order is bias, darks, then flat, and binnings follow the plan's
        // order.
        if (plan.bias) add(MasterKind::Bias, 0);
        for (double exposure : plan.darkExposures) add(MasterKind::Dark, exposure);
        if (plan.flatExposure > 0) add(MasterKind::Flat, plan.flatExposure);
    }
    return missing;
}
