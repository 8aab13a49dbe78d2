// SPDX-License-Identifier: GPL-3.0-or-later
// The one block shared by the grab start, the grab worker and the status handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "image/AppliedCalibration.h"
#include "libvyr/libvyr.h"

class FrameCalibrator;
class IGrabStatusReceiver;

// Frame-type codes, in the values the panel produces (3 and 5 are never used).
enum GrabFrameType {
    FRAME_NORMAL = 0,
    FRAME_DARK = 1,
    FRAME_FOCUS = 2,
    FRAME_BIAS = 4,
    FRAME_VIDEO = 6,
    FRAME_TDI_LIGHT = 7,
    FRAME_TDI_DARK = 8,
};

inline constexpr std::size_t GRAB_TEXT_SIZE = 48;      // panel texts, 47 characters kept
inline constexpr std::size_t GRAB_GPS_TIME_SIZE = 64;  // "YYYY-MM-DDThh:mm:ss.fffff"
inline constexpr std::size_t GRAB_PATH_SIZE = 261;     // sequence folder and prefix

struct GrabParams {
    IGrabStatusReceiver* owner = nullptr;
    std::thread thread;
    std::uint16_t* buffer = nullptr;  // width * height pixels, row after row; not owned
    CameraHandle camera = 0;
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;
    int binX = 0, binY = 0;
    int exposureMs = 0;
    int flushes = 0;
    int delayMs = 0;
    int noFlush = 0;
    int frameType = 0;
    int trigger = 0;
    int shutterOpen = 0;
    int tdiRate = 0;
    std::int64_t startTime = 0;  // seconds since 1970-01-01 UTC
    double sensorTemp = 0.0, baseTemp = 0.0;
    char modeName[GRAB_TEXT_SIZE] = {};
    char model[VYR_FULL_MODEL_NAME_SIZE] = {};  // the camera's whole model name
    char serial[GRAB_TEXT_SIZE] = {};
    char frameTypeName[GRAB_TEXT_SIZE] = {};
    char filterName[GRAB_TEXT_SIZE] = {};  // the wheel's filter in place; empty without a wheel
    char gpsOpenTime[GRAB_GPS_TIME_SIZE] = {};
    char gpsCloseTime[GRAB_GPS_TIME_SIZE] = {};
    int gpsStatus = 0;
    char seqPath[GRAB_PATH_SIZE] = {};
    char seqPrefix[GRAB_PATH_SIZE] = {};
    int appendDate = 0, appendTime = 0, appendSeq = 0, overwrite = 0;
    int appendFilter = 0;
    int seqStart = 0;
    int seqCounter = 0;
    int seqCount = 0;
    int sequenceMode = 0;
    // The cooler's set-point in force at the start; not a number while the cooler is off.
    double setPoint = std::numeric_limits<double>::quiet_NaN();
    // Calibrate Frames: set, the worker applies the library's matching masters to each frame
    // before sending it. The session owns it; while the worker runs, no one else uses it.
    FrameCalibrator* calibrator = nullptr;
    // Written by the worker before each frame is sent: the masters applied, and why the frame
    // stayed raw or lacks a master (empty: nothing to say).
    AppliedCalibration calibration;
    std::string calibrationNote;
    // Run by the worker on each frame after calibration, before sending it: the session works
    // out there what the user-interface thread would otherwise compute while it waits.
    std::function<void()> prepareFrame;
    // Run by the worker before its first exposure and after each frame's delivery, while the
    // camera exposes: what the next frame will need is allocated then, not on its way or on the
    // user-interface thread; buffer is set there. False when the memory cannot be had.
    std::function<bool()> readyForFrame;
    // Run by the worker before each further exposure of a sequence: returns when the frames
    // still to be written leave room for one more, or when the grab is aborted.
    std::function<void()> awaitFrameRoom;
    // The only fields the user-interface thread writes while the worker runs.
    std::atomic<int> abort{0};
    // Steady-clock microseconds: the worker's start of the current exposure, and the moment
    // End Exposure ended it early (0: not ended early), so the frame records what it got.
    std::atomic<std::int64_t> exposureStartUs{0};
    std::atomic<std::int64_t> exposureEndUs{0};
    // Set by the user-interface thread: the worker waits before its next exposure of a sequence
    // (a refocus), and sets the camera up again when released, since another run used it.
    std::atomic<int> hold{0};
    // Set by the worker while it waits at the hold: the camera is free.
    std::atomic<int> holding{0};
    // Why the worker gave up: the library's result and what it was asked (empty: no failure
    // of a library call), for the operator's message at the end of the grab.
    int failedResult = 0;
    char failedStep[GRAB_TEXT_SIZE] = {};
    int failedBeforeExposure = 0;  // the grab could not start at all
    int noFrameMemory = 0;         // the worker gave up without a buffer for its next frame

    // Zeroes every field for the next grab. A finished worker thread is joined first: it has
    // already sent its end code, so the wait is short, and assigning over a joinable
    // std::thread would terminate the program.
    void Reset();
};

// Steady-clock microseconds, the time base of exposureStartUs and exposureEndUs.
std::int64_t GrabSteadyMicros();

// The exposure a frame actually received, in seconds: the set time, or less when End
// Exposure ended it early.
double ExposedSeconds(const GrabParams& block);

// Copies text into a fixed field, cut to the field size less the terminating zero.
void CopyGrabText(char* field, std::size_t fieldSize, std::string_view text);

template <std::size_t N>
void CopyGrabText(char (&field)[N], std::string_view text) {
    CopyGrabText(field, N, text);
}
