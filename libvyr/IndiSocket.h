// SPDX-License-Identifier: GPL-3.0-or-later
// What passes on the INDI client library's sockets. Linked in from its archive, the library's
// connect() and read() go through wrappers here (--wrap): its TCP connections send at once
// (no Nagle delay waiting for the server's acknowledgement), a failed connect keeps its reason,
// and the bytes arriving on a watched socket show whether an image is still on its way.
#pragma once

#include <chrono>

namespace vyrsim {

// The socket of the calling thread's last connect() and that call's errno (0: connected or
// under way); fd -1 when none was made since the reset, or without the wrappers.
struct ConnectAttempt {
    int fd = -1;
    int error = 0;
};
void ResetConnectAttempt();
ConnectAttempt LastConnectAttempt();

struct SocketProgress {
    bool watched = false;
    bool imageOnItsWay = false;  // inside a BLOB message
    std::chrono::steady_clock::time_point lastArrival;
};
void WatchSocket(int fd);
void UnwatchSocket(int fd);
SocketProgress ReadSocketProgress(int fd);

}  // namespace vyrsim
