// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/IndiClient.h"

#include <libindi/basedevice.h>
#include <libindi/indipropertyblob.h>
#include <libindi/indipropertynumber.h>
#include <libindi/indipropertyswitch.h>
#include <libindi/indipropertytext.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "libvyr/IndiSocket.h"

namespace vyrsim {
namespace {

// Used when the address names a host without ":port"; ConnectError ignores it for a local socket
// path.
constexpr unsigned kDefaultPort = 7624;
// The server describes its devices in a burst after connecting; this much silence ends it.
constexpr auto kDescriptionQuiet = std::chrono::milliseconds(500);
// The longest the library's thread may take to report a connection that ended on its own.
constexpr auto kDisconnectNotice = std::chrono::seconds(5);

// Tries a connection as the client library does and returns its errno (0: it connects).
int ConnectError(const std::string& hostOrPath, unsigned port,
                 std::chrono::steady_clock::duration within) {
    // Large enough for a Unix path address or any address getaddrinfo returns, so one connect call
    // serves both branches.
    sockaddr_storage address{};
    socklen_t size = 0;
    int family = AF_UNIX;
    // A leading '/' is read as the server's local socket path, as Start() does; snprintf keeps the
    // copy NUL-terminated within sun_path.
    if (!hostOrPath.empty() && hostOrPath.front() == '/') {
        auto* a = reinterpret_cast<sockaddr_un*>(&address);
        a->sun_family = AF_UNIX;
        std::snprintf(a->sun_path, sizeof a->sun_path, "%s", hostOrPath.c_str());
        size = sizeof *a;
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        // Only the first resolved address is tried, and a name that does not resolve is reported
        // as EHOSTUNREACH rather than as a getaddrinfo code.
        if (getaddrinfo(hostOrPath.c_str(), service.c_str(), &hints, &found) != 0 || !found)
            return EHOSTUNREACH;
        std::memcpy(&address, found->ai_addr, found->ai_addrlen);
        size = found->ai_addrlen;
        family = found->ai_family;
        freeaddrinfo(found);
    }
    // Non-blocking, so connect returns at once (EINPROGRESS while a TCP handshake runs) and the
    // wait below can be bounded by `within`.
    const int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    int error = connect(s, reinterpret_cast<sockaddr*>(&address), size) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(within).count();
        // The wait is at least 1 ms: a `within` of 400 µs truncates to 0 ms, and poll with 0 would
        // return at once. poll returning 0 (time up) or -1 both count as ETIMEDOUT.
        if (poll(&p, 1, int(std::max<int64_t>(1, ms))) != 1) {
            error = ETIMEDOUT;
        } else {
            socklen_t length = sizeof error;
            // Once the socket is writable, SO_ERROR holds the outcome: 0 when connected, otherwise
            // an errno such as ECONNREFUSED.
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
    // The socket is only a probe and is closed whatever happened.
    close(s);
    return error;
}

}  // namespace

// The pointer points into the snapshot; it stays valid only while devices_ does not change, that
// is inside Read() under mutex_.
const IndiProperty* IndiDevice::Find(const std::string& name) const {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : &it->second;
}

// nullptr when either the property or the element is unknown.
const IndiNumber* IndiDevice::FindNumber(const std::string& property,
                                         const std::string& element) const {
    const IndiProperty* p = Find(property);
    if (!p) return nullptr;
    auto it = p->numbers.find(element);
    return it == p->numbers.end() ? nullptr : &it->second;
}

bool IndiDevice::IsCamera() const {
    return Offers(INDI::BaseDevice::CCD_INTERFACE);
}

// DRIVER_INTERFACE holds a decimal bit mask as text; from_chars stops at the first non-digit and
// leaves 0 when no digit starts the text, so such text offers nothing. E.g. "6" with interface 2
// gives 6 & 2 = 2, true; with interface 1, false.
bool IndiDevice::Offers(unsigned interface) const {
    const IndiProperty* info = Find("DRIVER_INFO");
    if (!info) return false;
    auto it = info->texts.find("DRIVER_INTERFACE");
    if (it == info->texts.end()) return false;
    unsigned interfaces = 0;
    const std::string& text = it->second;
    std::from_chars(text.data(), text.data() + text.size(), interfaces);
    return (interfaces & interface) != 0;
}

// Only stores the settings; nothing connects before Start().
IndiClient::IndiClient(const std::string& address, double timeoutSeconds)
    : address_(address), timeoutS_(timeoutSeconds) {}

IndiClient::~IndiClient() {
    // Stops the listening thread while this object's callbacks can still run safely.
    Stop();
}

void IndiClient::Stop() {
    // exchange makes every call after the first return at once, so an explicit Stop() followed by
    // the destructor disconnects only once.
    if (stopped_.exchange(true)) return;
    if (socket_ >= 0) UnwatchSocket(socket_);
    // When disconnectServer() reports success, or Start() never connected, there is no disconnect
    // notice to wait for.
    if (disconnectServer() || !started_) return;
    // The server went away on its own: the library counts itself disconnected before its thread
    // has called serverDisconnected(), which must be over before this object goes.
    std::unique_lock lock(mutex_);
    // Waits at most kDisconnectNotice; the predicate ends the wait at once when
    // serverDisconnected() has already run.
    changed_.wait_for(lock, kDisconnectNotice, [this] { return lost_; });
}

// The steps run in order: parse the address, resolve it, give the library server and timeout,
// connect, then wait for a first property and for the burst of definitions to go quiet. Each
// failure goes through fail(), which sets failure_ and returns false.
bool IndiClient::Start() {
    const auto fail = [&](const std::string& why) {
        failure_ = "INDI server " + address_ + " not reachable: " + why;
        return false;
    };
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", timeoutS_);
    std::string host = address_;
    unsigned port = kDefaultPort;
    // A leading '/' means a local socket path; the port then stays 7624.
    const bool local = !address_.empty() && address_.front() == '/';
    if (local) {
        host = "localhost:" + address_;  // the client library's form of a local socket
    } else if (size_t colon = address_.rfind(':'); colon != std::string::npos) {
        host = address_.substr(0, colon);
        const char* first = address_.data() + colon + 1;
        const char* last = address_.data() + address_.size();
        auto [end, ec] = std::from_chars(first, last, port);
        // end != last refuses trailing text such as "7624x"; an empty port ("host:") or a sign
        // ("-1") fails from_chars itself.
        if (ec != std::errc() || end != last || port == 0 || port > 65535)
            return fail("the port is not a number in 1..65535");
    }
    if (!local) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // Resolved here only to report "host not found" plainly; no service is asked, so the port
        // plays no part.
        const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (found) freeaddrinfo(found);
        if (r != 0) return fail(std::string("host not found (") + gai_strerror(r) + ")");
    }
    setServer(host.c_str(), port);
    // The library takes whole seconds and microseconds: 2.5 s becomes 2 and 500000.
    const double whole = std::floor(timeoutS_);
    setConnectionTimeout(static_cast<uint32_t>(whole),
                         static_cast<uint32_t>((timeoutS_ - whole) * 1e6));
    // The same timeout bounds the library's connect, the wait for a first answer and
    // WaitDescribed; each wait after connecting starts a fresh full timeout.
    const auto timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutS_));
    // Cleared before connecting so that LastConnectedSocket() afterwards names this attempt's
    // socket, or stays -1 without the wrappers.
    ResetConnectedSocket();
    const auto connecting = Clock::now();
    // On failure ConnectError repeats the attempt within the time left to learn an errno. E.g.
    // timeout 2 s and a refusal after 10 ms: the probe gets 1.99 s, sees ECONNREFUSED, and its
    // strerror text becomes the reason; a probe that connects or times out gives "no connection
    // within 2 s".
    if (!connectServer()) {
        // The client library keeps the reason to itself; a quick failure is asked again.
        const auto left = timeout - (Clock::now() - connecting);
        const int error = left > Clock::duration::zero()
                              ? ConnectError(local ? address_ : host, port, left)
                              : ETIMEDOUT;
        return fail(error && error != ETIMEDOUT ? std::strerror(error)
                                                : std::string("no connection within ") + seconds);
    }
    // From here the library's thread exists, so Stop() may have to wait for its disconnect notice.
    started_ = true;
    socket_ = LastConnectedSocket();
    // With no socket known nothing is watched, and ImageArriving() stays false.
    if (socket_ >= 0) WatchSocket(socket_);
    // A server behind a slow link takes a while to answer at all; its description is complete
    // once it has been quiet for a moment after that.
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, Clock::now() + timeout,
                            [this] { return answered_ || lost_ || cancelled_; });
        // Cancel is checked first, so a cancel that lands together with a loss is reported as a
        // cancel.
        if (cancelled_) return fail("the scan was cancelled");
        if (lost_) return fail("it closed the connection");
        if (!answered_) return fail(std::string("no answer within ") + seconds);
    }
    // WaitDescribed also returns true on cancel and at the deadline, so the cancel is checked on
    // the next line.
    if (!WaitDescribed(Clock::now() + timeout)) return fail("it closed the connection");
    if (Cancelled()) return fail("the scan was cancelled");
    return true;
}

bool IndiClient::ImageArriving(Clock::duration within) const {
    if (socket_ < 0) return false;
    const SocketProgress p = ReadSocketProgress(socket_);
    // Both are needed: being inside a BLOB message and bytes within `within`. With within 2 s,
    // bytes 0.5 s ago give true; 3 s ago give false even if the BLOB never ended.
    return p.watched && p.imageOnItsWay && Clock::now() - p.lastArrival < within;
}

bool IndiClient::WaitDescribed(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (!lost_ && !cancelled_) {
        const auto now = Clock::now();
        // Each newProperty() moves lastDefinition_ and notifies, pushing the quiet end on. E.g.
        // last definition at t = 0 and now 0.2 s: waits until 0.5 s unless the deadline comes
        // first or another definition arrives.
        const auto quietEnd = lastDefinition_ + kDescriptionQuiet;
        if (now >= quietEnd || now >= deadline) break;
        changed_.wait_until(lock, std::min(quietEnd, deadline));
    }
    // True also when cancelled or at the deadline; only a loss gives false.
    return !lost_;
}

bool IndiClient::Lost() {
    std::lock_guard lock(mutex_);
    return lost_;
}

void IndiClient::Cancel() {
    std::lock_guard lock(mutex_);
    // Nothing in this file clears cancelled_, so Start() fails on this object after any Cancel().
    cancelled_ = true;
    changed_.notify_all();
}

bool IndiClient::Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void IndiClient::Wake() {
    std::lock_guard lock(mutex_);
    // WaitUntil compares against a count taken beforehand, so a Wake() between taking it and
    // waiting is not missed.
    ++wakes_;
    changed_.notify_all();
}

void IndiClient::SendNumbers(const std::string& device, const std::string& property,
                             const std::map<std::string, double>& values) {
    // The vector holds only the given elements, in the map's name order; an empty map sends a
    // vector with none.
    INDI::PropertyNumber p(values.size());
    p->setDeviceName(device);
    p.setName(property);
    size_t i = 0;
    for (const auto& [element, value] : values) {
        p[i].setName(element);
        p[i].setValue(value);
        ++i;
    }
    // sendMutex_ keeps messages from different threads from mixing on the socket.
    std::lock_guard lock(sendMutex_);
    sendNewNumber(p);
}

void IndiClient::SendSwitch(const std::string& device, const std::string& property,
                            const std::string& element) {
    // The names are read under mutex_, and that lock is let go before sending, so the library
    // thread's callbacks are not held up while the switch is sent.
    std::vector<std::string> names = Read([&](const IndiDevices& devices) {
        std::vector<std::string> known;
        auto d = devices.find(device);
        if (d == devices.end()) return known;
        if (const IndiProperty* p = d->second.Find(property))
            for (const auto& [name, on] : p->switches) known.push_back(name);
        return known;
    });
    // With the property unknown or without switches, only the requested element is sent, turned
    // on. Otherwise, e.g., known {A, B, C} and element B sends A off, B on, C off; an element not
    // among the known ones leaves all of them sent off.
    if (names.empty()) names.push_back(element);
    INDI::PropertySwitch p(names.size());
    p->setDeviceName(device);
    p.setName(property);
    for (size_t i = 0; i < names.size(); ++i) {
        p[i].setName(names[i]);
        p[i].setState(names[i] == element ? ISS_ON : ISS_OFF);
    }
    std::lock_guard lock(sendMutex_);
    sendNewSwitch(p);
}

void IndiClient::ReceiveImages(const std::string& device) {
    std::lock_guard lock(sendMutex_);
    // B_ALSO asks for BLOBs alongside the device's other messages; nullptr applies it to all of
    // the device's BLOB properties.
    setBLOBMode(B_ALSO, device.c_str(), nullptr);
}

// Device and property entries are created on first sight, and elements are merged: ones missing
// from this message keep their old values. Other property types only update state and time.
void IndiClient::Copy(INDI::Property property) {
    // Called with mutex_ held, on the client library's thread.
    IndiDevice& device = devices_[property.getDeviceName()];
    IndiProperty& out = device.properties[property.getName()];
    out.state = property.getState();
    out.updated = Clock::now();
    switch (property.getType()) {
        case INDI_NUMBER:
            for (auto& w : INDI::PropertyNumber(property))
                out.numbers[w.getName()] = {w.getValue(), w.getMin(), w.getMax()};
            break;
        case INDI_SWITCH:
            for (auto& w : INDI::PropertySwitch(property))
                out.switches[w.getName()] = w.getState() == ISS_ON;
            break;
        case INDI_TEXT:
            for (auto& w : INDI::PropertyText(property))
                out.texts[w.getName()] = w.getText() ? w.getText() : "";
            break;
        default:
            break;
    }
}

void IndiClient::NotifyLocked() {
    changed_.notify_all();
}

void IndiClient::newProperty(INDI::Property property) {
    std::lock_guard lock(mutex_);
    Copy(property);
    // A definition marks the first answer and restarts the quiet period that WaitDescribed
    // measures.
    lastDefinition_ = Clock::now();
    answered_ = true;
    NotifyLocked();
}

void IndiClient::updateProperty(INDI::Property property) {
    std::lock_guard lock(mutex_);
    // BLOB updates skip Copy(): the property entry is left alone, and only the device's image or
    // frame fields change.
    if (property.getType() == INDI_BLOB) {
        for (auto& w : INDI::PropertyBlob(property)) {
            // Empty or missing data is skipped without being counted.
            if (w.getBlobLen() <= 0 || !w.getBlob()) continue;
            IndiDevice& device = devices_[property.getDeviceName()];
            const char* data = static_cast<const char*>(w.getBlob());
            const std::string format = w.getFormat() ? w.getFormat() : "";
            // Video frames come on the same BLOB as images, told apart by their format.
            if (format.rfind(".stream", 0) == 0) {
                device.streamFrame.assign(data, data + w.getBlobLen());
                device.streamFormat = format;
                device.streamFrameTime = Clock::now();
                ++device.streamFrames;
                continue;
            }
            device.image.assign(data, data + w.getBlobLen());
            device.imageFormat = format;
            // The count lets a reader tell a new image from the last one even when bytes and
            // format are the same.
            ++device.images;
        }
    } else {
        Copy(property);
    }
    NotifyLocked();
}

void IndiClient::removeProperty(INDI::Property property) {
    std::lock_guard lock(mutex_);
    auto d = devices_.find(property.getDeviceName());
    // The device entry stays even when its last property goes.
    if (d != devices_.end()) d->second.properties.erase(property.getName());
    NotifyLocked();
}

void IndiClient::removeDevice(INDI::BaseDevice device) {
    std::lock_guard lock(mutex_);
    devices_.erase(device.getDeviceName());
    NotifyLocked();
}

// The exit code is ignored, and lost_ is never cleared here, so every later WaitUntil on this
// object returns false unless ready already holds.
void IndiClient::serverDisconnected(int) {
    std::lock_guard lock(mutex_);
    lost_ = true;
    NotifyLocked();
}

}  // namespace vyrsim
