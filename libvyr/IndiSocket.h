// SPDX-License-Identifier: GPL-3.0-or-later
// What passes on the INDI client library's sockets. Linked in from its archive, the library's
// connect(), read() and recvmsg() go through wrappers here (--wrap): its TCP connections send at
// once (no Nagle delay waiting for the server's acknowledgement), and the bytes arriving on a
// watched socket show whether an image is still on its way.
#pragma once

#include <chrono>

namespace vyrsim {

// The socket of the process's last connect(); -1 when none was made since the reset, or without
// the wrappers. One connection is made at a time.
void ResetConnectedSocket();
int LastConnectedSocket();

struct SocketProgress {
    bool watched = false;
    bool imageOnItsWay = false;  // inside a BLOB message
    std::chrono::steady_clock::time_point lastArrival;
};
void WatchSocket(int fd);
void UnwatchSocket(int fd);
SocketProgress ReadSocketProgress(int fd);

}  // namespace vyrsim
