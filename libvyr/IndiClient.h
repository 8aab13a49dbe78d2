// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to an INDI server. The client library calls back on its own thread; every
// callback copies what arrived into our own snapshot under mutex_, so that the camera
// operations never read the library's property objects while that thread changes them.
#pragma once

#include <libindi/baseclient.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vyrsim {

inline std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

struct IndiNumber {
    double value = 0, min = 0, max = 0;
};

// The last known state of one property.
struct IndiProperty {
    IPState state = IPS_IDLE;
    std::map<std::string, IndiNumber> numbers;
    std::map<std::string, bool> switches;
    std::map<std::string, std::string> texts;
    std::chrono::steady_clock::time_point updated;
};

struct IndiDevice {
    std::map<std::string, IndiProperty> properties;
    // The last image the device sent, and how many it has sent since we met it.
    std::vector<char> image;
    std::string imageFormat;
    uint64_t images = 0;
    // The newest video frame (raw pixels of the stream), how many have come, and when.
    std::vector<char> streamFrame;
    std::string streamFormat;
    uint64_t streamFrames = 0;
    std::chrono::steady_clock::time_point streamFrameTime;

    const IndiProperty* Find(const std::string& name) const;
    const IndiNumber* FindNumber(const std::string& property, const std::string& element) const;
    // Whether the driver offers that interface (INDI::BaseDevice::CCD_INTERFACE, ...).
    bool Offers(unsigned interface) const;
    bool IsCamera() const;
};

using IndiDevices = std::map<std::string, IndiDevice>;

class IndiClient : public INDI::BaseClient {
  public:
    using Clock = std::chrono::steady_clock;

    // address: "host:port", "host" (port 7624) or the path of the server's local socket.
    IndiClient(const std::string& address, double timeoutSeconds);
    ~IndiClient() override;

    const std::string& Address() const { return address_; }
    double TimeoutSeconds() const { return timeoutS_; }

    // Connects, waits for the server's first answer and then until it has described its
    // devices; false when it cannot, with Failure() saying why.
    bool Start();
    const std::string& Failure() const { return failure_; }
    // Ends Start()'s waits for the server at once; Start() then fails. The client library's
    // own connection attempt is not cut short.
    void Cancel();
    bool Cancelled();
    // Whether an image is still arriving: bytes of one came within the last `within`. False
    // when the socket's bytes cannot be watched.
    bool ImageArriving(Clock::duration within) const;
    // Disconnects and waits until the library's thread is done with this object; once.
    void Stop();
    bool Lost();
    // Waits until the server has sent no new property for a moment (a device defines its
    // properties in a burst after it connects), the server is lost or the deadline passes;
    // false when lost.
    bool WaitDescribed(Clock::time_point deadline);

    // Runs f on the snapshot under the lock.
    template <class F>
    auto Read(F&& f) {
        std::lock_guard lock(mutex_);
        return f(devices_);
    }
    // Waits until ready(devices) holds, the server is lost, Wake() was called since the count
    // of wakes was `wakes`, or the deadline passes; returns ready's last answer.
    template <class F>
    bool WaitUntil(Clock::time_point deadline, uint64_t wakes, F&& ready) {
        std::unique_lock lock(mutex_);
        while (!ready(devices_)) {
            if (lost_ || wakes_ != wakes) return false;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                return ready(devices_);
        }
        return true;
    }
    template <class F>
    bool WaitUntil(Clock::time_point deadline, F&& ready) {
        return WaitUntil(deadline, Wakes(), std::forward<F>(ready));
    }
    uint64_t Wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    // Ends the waits of WaitUntil early (an abort or a close).
    void Wake();

    // Sends a number vector with the given elements; other elements keep their values.
    void SendNumbers(const std::string& device, const std::string& property,
                     const std::map<std::string, double>& values);
    // Turns one element of a switch vector on and the vector's other known elements off.
    void SendSwitch(const std::string& device, const std::string& property,
                    const std::string& element);
    void ReceiveImages(const std::string& device);

  protected:
    void newProperty(INDI::Property property) override;
    void updateProperty(INDI::Property property) override;
    void removeProperty(INDI::Property property) override;
    void removeDevice(INDI::BaseDevice device) override;
    void serverDisconnected(int exitCode) override;

  private:
    void Copy(INDI::Property property);
    void NotifyLocked();

    const std::string address_;
    const double timeoutS_;
    bool started_ = false;  // connected once, so the library's thread has run
    int socket_ = -1;       // watched while connected
    std::string failure_;
    std::atomic<bool> stopped_{false};
    std::mutex sendMutex_;  // one message at a time on the socket

    std::mutex mutex_;
    std::condition_variable changed_;
    IndiDevices devices_;
    bool lost_ = false;
    uint64_t wakes_ = 0;
    Clock::time_point lastDefinition_;
    bool answered_ = false;  // the server has sent a first property
    bool cancelled_ = false;
};

}  // namespace vyrsim
