// SPDX-License-Identifier: GPL-3.0-or-later
// Devices on an INDI server: the backend that lists the server's cameras, filter wheels and
// focusers and opens them.
// The camera operations map onto the standard CCD properties; what INDI cannot serve fails
// with VYR_ERROR_UNSUPPORTED so that the program hides the feature.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libvyr/CameraDevice.h"

namespace vyrsim {

class IndiClient;
struct IndiDevice;

// Switches the device's CONNECTION on (unless it is) and waits, up to the server's timeout, until
// ready(device) holds and its description has settled. VYR_ERROR_NOT_FOUND when the server has
// no such device with that interface (INDI::BaseDevice::CCD_INTERFACE, ...).
int ConnectIndiDevice(IndiClient& client, const std::string& name, unsigned interface,
                      const std::function<bool(const IndiDevice&)>& ready);

class IndiBackend : public CameraBackend {
  public:
    void ListCameras(std::vector<ScanEntry>& list) override;
    int Open(const std::string& name, int deviceCode, std::unique_ptr<CameraDevice>& out) override;
    std::string ListFailure() override;
    void ListWheels(std::vector<ScanEntry>& list) override;
    void ListFocusers(std::vector<ScanEntry>& list) override;
    int OpenWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) override;
    int OpenFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) override;

    // Ends every connection to a server and lets the clients go: after the last device was
    // closed, and before the process ends. The next scan or connect makes a new connection.
    void Release();
    // Cuts short a connection being made (by a scan on another thread).
    void CancelStart();

  private:
    // The connection to the configured server, made afresh after it was lost; null when the
    // server cannot be reached.
    std::shared_ptr<IndiClient> Client();
    // As Client(), with the result of failing: VYR_ERROR_NOT_FOUND without a server.
    std::shared_ptr<IndiClient> ClientFor(int& failure);
    void List(std::vector<ScanEntry>& list, int code, unsigned interface, const char* kind);

    std::mutex mutex_;
    std::shared_ptr<IndiClient> client_;
    std::string failure_;  // why the last connection could not be made
    std::mutex startingMutex_;
    std::shared_ptr<IndiClient> starting_;            // while its Start() runs
    std::vector<std::weak_ptr<IndiClient>> started_;  // every client that connected
};

// Made once and never destroyed: no client may be left to the static destructors, which may
// run after the client library's own tables are gone.
IndiBackend& TheIndiBackend();

}  // namespace vyrsim
