// SPDX-License-Identifier: GPL-3.0-or-later
// The GPS time-stamp receiver: remembers the shutter times of the last exposure of any camera
// and answers the 0x14 request with the 18-byte time-stamp reply.
#pragma once

#include <chrono>
#include <cstdint>

namespace vyrsim {

constexpr int kGpsRequestByte = 0x14;
constexpr int kGpsReplySize = 18;

void RecordExposure(std::chrono::system_clock::time_point open,
                    std::chrono::system_clock::time_point close);
void ForgetExposure();

// Fills reply[0..17]: status, then open and close times as the receiver encodes them.
void BuildGpsReply(bool locked, uint8_t* reply);

}  // namespace vyrsim
