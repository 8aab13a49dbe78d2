// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimGps.h"

#include <ctime>
#include <mutex>

namespace vyrsim {
namespace {

// One record shared by every camera and guarded by gMutex: the open and close times of the last
// exposure. They are valid only while gHaveExposure is set.
std::mutex gMutex;
bool gHaveExposure = false;
std::chrono::system_clock::time_point gOpen, gClose;

// Writes eight bytes: UTC hour, minute, second, month, day, and the year since 2000 in one byte.
// The fraction of the second follows, low byte first.
void EncodeTime(std::chrono::system_clock::time_point tp, uint8_t* out) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(tp);
    auto sub = duration_cast<microseconds>(tp - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // For example, 0.5 s past the second gives 500000 * 4000 / 1000000 = 2000, stored as 208 then
    // 7.
    unsigned fraction = static_cast<unsigned>(sub * 4000 / 1000000);  // units of 1/4000 s
    out[0] = static_cast<uint8_t>(utc.tm_hour);
    out[1] = static_cast<uint8_t>(utc.tm_min);
    out[2] = static_cast<uint8_t>(utc.tm_sec);
    out[3] = static_cast<uint8_t>(utc.tm_mon + 1);
    out[4] = static_cast<uint8_t>(utc.tm_mday);
    out[5] = static_cast<uint8_t>((utc.tm_year + 1900 - 2000) & 0xFF);
    out[6] = static_cast<uint8_t>(fraction & 0xFF);
    out[7] = static_cast<uint8_t>(fraction >> 8);
}

}  // namespace

void RecordExposure(std::chrono::system_clock::time_point open,
                    std::chrono::system_clock::time_point close) {
    std::lock_guard lock(gMutex);
    gHaveExposure = true;
    gOpen = open;
    gClose = close;
}

// Clears only the flag; the stored times stay but are no longer reported.
void ForgetExposure() {
    std::lock_guard lock(gMutex);
    gHaveExposure = false;
}

// The reply is zeroed first, so with no exposure recorded both times read as zeros. Byte 9,
// between the two times, is always zero.
void BuildGpsReply(bool locked, uint8_t* reply) {
    for (int i = 0; i < kGpsReplySize; ++i) reply[i] = 0;
    reply[0] = locked ? 1 : 0;
    std::lock_guard lock(gMutex);
    if (!gHaveExposure) return;
    EncodeTime(gOpen, reply + 1);
    EncodeTime(gClose, reply + 10);
}

}  // namespace vyrsim
