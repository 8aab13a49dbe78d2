// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the grab worker builds: countdowns and GPS time stamps.
#pragma once

#include <cstddef>
#include <string>

inline constexpr char GRAB_EXPOSING_FORMAT[] = "Exposing (%02.0lf:%02.0lf:%05.2lf)";
inline constexpr char GRAB_DELAYING_FORMAT[] = "Delaying (%02.0lf:%02.0lf:%05.2lf)";

// Formats seconds as hours, minutes and seconds with one of the two formats above. The time
// is rounded to hundredths before it is split, so 59.999 s shows as 00:01:00.00 rather than
// 00:00:60.00; negative times show as zero.
std::string FormatGrabCountdown(const char* format, double seconds);

// The GPS receiver's time-stamp reply.
inline constexpr std::size_t GPS_REPLY_SIZE = 18;
inline constexpr std::size_t GPS_REPLY_BUFFER_SIZE = 64;
inline constexpr unsigned char GPS_TIME_REQUEST = 0x14;

struct GpsReply {
    int status = 0;
    std::string openTime;  // "YYYY-MM-DDThh:mm:ss.fffff", fraction in 10-microsecond steps
    std::string closeTime;
};

// Decodes the 18 reply bytes (status, shutter-open time, shutter-close time).
GpsReply DecodeGpsReply(const unsigned char* reply);
