// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/IndiSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace vyrsim {
namespace {

constexpr std::string_view kBlobStart = "<setBLOBVector";
constexpr std::string_view kBlobEnd = "</setBLOBVector";

struct Watch {
    SocketProgress progress;
    // The last bytes of the previous read, for a tag cut in two by the reads.
    char tail[kBlobEnd.size()] = {};
    size_t tailSize = 0;
};

std::mutex gWatchMutex;
std::map<int, Watch> gWatches;
// The client library connects on a thread of its own.
std::atomic<int> gConnected{-1};

// Follows the BLOB tags through the bytes; base64 has no '<', so only tags are looked at.
void Scan(const char* data, size_t size, bool& inBlob) {
    const char* end = data + size;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '<', end - p))); ++p) {
        const std::string_view rest(p, size_t(end - p));
        if (rest.starts_with(kBlobStart))
            inBlob = true;
        else if (rest.starts_with(kBlobEnd))
            inBlob = false;
    }
}

void NoteArrival(int fd, const char* data, size_t size) {
    std::lock_guard lock(gWatchMutex);
    auto it = gWatches.find(fd);
    if (it == gWatches.end()) return;
    Watch& w = it->second;
    w.progress.lastArrival = std::chrono::steady_clock::now();
    char joint[2 * sizeof w.tail];
    const size_t head = std::min(size, sizeof w.tail);
    std::memcpy(joint, w.tail, w.tailSize);
    std::memcpy(joint + w.tailSize, data, head);
    Scan(joint, w.tailSize + head, w.progress.imageOnItsWay);
    Scan(data, size, w.progress.imageOnItsWay);
    // The new tail: the last bytes of what came before and what came now.
    const size_t keep = std::min(sizeof w.tail, w.tailSize + head);
    if (size >= sizeof w.tail) {
        std::memcpy(w.tail, data + size - sizeof w.tail, sizeof w.tail);
        w.tailSize = sizeof w.tail;
    } else {
        std::memmove(w.tail, joint + w.tailSize + head - keep, keep);
        w.tailSize = keep;
    }
}

}  // namespace

void ResetConnectedSocket() {
    gConnected = -1;
}

int LastConnectedSocket() {
    return gConnected;
}

void WatchSocket(int fd) {
    std::lock_guard lock(gWatchMutex);
    Watch& w = gWatches[fd];
    w = Watch{};
    w.progress.watched = true;
    w.progress.lastArrival = std::chrono::steady_clock::now();
}

void UnwatchSocket(int fd) {
    std::lock_guard lock(gWatchMutex);
    gWatches.erase(fd);
}

SocketProgress ReadSocketProgress(int fd) {
    std::lock_guard lock(gWatchMutex);
    auto it = gWatches.find(fd);
    return it == gWatches.end() ? SocketProgress{} : it->second.progress;
}

}  // namespace vyrsim

#ifdef LIBVYR_INDI_MESSAGES_ROUTED

extern "C" {

int __real_connect(int fd, const sockaddr* address, socklen_t size);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_recvmsg(int fd, msghdr* message, int flags);

int __wrap_connect(int fd, const sockaddr* address, socklen_t size) {
    if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        // The client writes a command in several small pieces; each goes out at once.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    vyrsim::gConnected = fd;
    return __real_connect(fd, address, size);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    const ssize_t n = __real_read(fd, buffer, size);
    if (n > 0) {
        const int error = errno;
        vyrsim::NoteArrival(fd, static_cast<const char*>(buffer), size_t(n));
        errno = error;
    }
    return n;
}

// The client reads the server's messages this way.
ssize_t __wrap_recvmsg(int fd, msghdr* message, int flags) {
    const ssize_t n = __real_recvmsg(fd, message, flags);
    if (n > 0) {
        const int error = errno;
        size_t left = size_t(n);
        for (size_t i = 0; i < message->msg_iovlen && left > 0; ++i) {
            const size_t part = std::min(left, message->msg_iov[i].iov_len);
            vyrsim::NoteArrival(fd, static_cast<const char*>(message->msg_iov[i].iov_base), part);
            left -= part;
        }
        errno = error;
    }
    return n;
}

}  // extern "C"

#endif  // LIBVYR_INDI_MESSAGES_ROUTED
