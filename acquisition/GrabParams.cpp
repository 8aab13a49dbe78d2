// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/GrabParams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void GrabParams::Reset() {
    if (thread.joinable()) thread.join();
    owner = nullptr;
    buffer = nullptr;
    camera = 0;
    width = height = offsetX = offsetY = binX = binY = 0;
    exposureMs = flushes = delayMs = noFlush = frameType = trigger = shutterOpen = tdiRate = 0;
    startTime = 0;
    sensorTemp = baseTemp = 0.0;
    // The four GRAB_TEXT_SIZE fields are cleared in one loop; model has its own size and is
    // cleared separately.
    for (char* text : {modeName, serial, frameTypeName, filterName})
        std::memset(text, 0, GRAB_TEXT_SIZE);
    std::memset(model, 0, sizeof model);
    std::memset(gpsOpenTime, 0, sizeof gpsOpenTime);
    std::memset(gpsCloseTime, 0, sizeof gpsCloseTime);
    gpsStatus = 0;
    std::memset(seqPath, 0, sizeof seqPath);
    std::memset(seqPrefix, 0, sizeof seqPrefix);
    appendDate = appendTime = appendSeq = overwrite = appendFilter = 0;
    seqStart = seqCounter = seqCount = sequenceMode = 0;
    // setPoint returns to NaN rather than 0, since NaN is what marks the cooler as off.
    setPoint = std::numeric_limits<double>::quiet_NaN();
    calibrator = nullptr;
    calibration = {};
    calibrationNote.clear();
    prepareFrame = nullptr;
    awaitFrameRoom = nullptr;
    readyForFrame = nullptr;
    abort.store(0);
    hold.store(0);
    holding.store(0);
    exposureStartUs.store(0);
    exposureEndUs.store(0);
    failedResult = failedBeforeExposure = noFrameMemory = 0;
    std::memset(failedStep, 0, sizeof failedStep);
}

// The steady clock is used so that a change of the wall clock cannot distort measured exposures.
std::int64_t GrabSteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ExposedSeconds(const GrabParams& block) {
    const double set = block.exposureMs / 1000.0;
    const std::int64_t start = block.exposureStartUs.load();
    const std::int64_t end = block.exposureEndUs.load();
    // The measured time is used only when a start was recorded and the end follows it; otherwise
    // the set time stands.
    if (start <= 0 || end <= start) return set;
    // The measured time never exceeds the set one: e.g. 5000 ms set and ended after 2.5 s gives
    // 2.5.
    return std::min(set, static_cast<double>(end - start) / 1e6);
}

void CopyGrabText(char* field, std::size_t fieldSize, std::string_view text) {
    if (!field || fieldSize == 0) return;
    // At most fieldSize - 1 characters are kept; e.g. 60 characters into a 48-byte field keep 47.
    const std::size_t kept = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), kept);
    // The rest of the field is zeroed, which writes the terminator and clears any bytes of an
    // earlier, longer text.
    std::memset(field + kept, 0, fieldSize - kept);
}
