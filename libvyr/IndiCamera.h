// SPDX-License-Identifier: GPL-3.0-or-later
// Cameras on an INDI server: the backend that lists the server's CCD devices and opens them.
// The camera operations map onto the standard CCD properties; what INDI cannot serve fails
// with VYR_ERROR_UNSUPPORTED so that the program hides the feature.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libvyr/CameraDevice.h"

namespace vyrsim {

class IndiClient;

class IndiBackend : public CameraBackend {
  public:
    void ListCameras(std::vector<ScanEntry>& list) override;
    int Open(const std::string& name, int deviceCode, std::unique_ptr<CameraDevice>& out) override;

    // Ends every connection to a server and lets the clients go: after the last device was
    // closed, and before the process ends. The next scan or connect makes a new connection.
    void Release();

  private:
    // The connection to the configured server, made afresh after it was lost; null when the
    // server cannot be reached.
    std::shared_ptr<IndiClient> Client();

    std::mutex mutex_;
    std::shared_ptr<IndiClient> client_;
    std::vector<std::weak_ptr<IndiClient>> started_;  // every client that connected
};

// Made once and never destroyed: no client may be left to the static destructors, which may
// run after the client library's own tables are gone.
IndiBackend& TheIndiBackend();

}  // namespace vyrsim
