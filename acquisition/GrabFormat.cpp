// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/GrabFormat.h"

#include <cmath>
#include <cstdio>

std::string FormatGrabCountdown(const char* format, double seconds) {
    // The negated test also turns NaN into zero.
    if (!(seconds > 0.0)) seconds = 0.0;
    // Rounding to hundredths before splitting: 3725.678 s gives 372568, so 1 hour, 2 minutes and
    // 5.68 s.
    const long long hundredths = std::llround(seconds * 100.0);
    const long long hours = hundredths / 360000;
    const long long minutes = hundredths % 360000 / 6000;
    const double rest = static_cast<double>(hundredths % 6000) / 100.0;
    char text[128];
    // All three values are passed as double to match the formats' %lf conversions.
    std::snprintf(text, sizeof text, format, static_cast<double>(hours),
                  static_cast<double>(minutes), rest);
    return text;
}

namespace {

// Eight bytes: hour, minute, second, month, day, year - 2000, fraction (1/4000 s, LE).
std::string FormatGpsTime(const unsigned char* t) {
    // The fraction is little-endian: t[6] is the low byte.
    const unsigned fraction = t[6] | (t[7] << 8);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%05d", t[5] + 2000, t[3], t[4],
                  t[0], t[1], t[2], static_cast<int>(fraction * 25));
    return text;
}

}  // namespace

GpsReply DecodeGpsReply(const unsigned char* reply) {
    GpsReply decoded;
    decoded.status = reply[0];
    decoded.openTime = FormatGpsTime(reply + 1);
    // The open time is read from bytes 1 to 8 and the close time from byte 10 on.
    decoded.closeTime = FormatGpsTime(reply + 10);
    return decoded;
}
