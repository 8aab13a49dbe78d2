// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated cameras behind the camera seam: the backend that lists and opens them, and the
// device that hands each operation to its SimCamera with the faults in force.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "libvyr/CameraDevice.h"
#include "libvyr/SimCooler.h"

namespace vyrsim {

class SimBackend : public CameraBackend {
  public:
    void ListCameras(std::vector<ScanEntry>& list) override;
    int Open(const std::string& name, int deviceCode, std::unique_ptr<CameraDevice>& out) override;
    void ListWheels(std::vector<ScanEntry>& list) override;
    void ListFocusers(std::vector<ScanEntry>& list) override;
    int OpenWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) override;
    int OpenFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) override;

  private:
    std::shared_ptr<CoolerState> CoolerFor(const std::string& name, double ambient, double maxDelta,
                                           double rate);

    // Coolers outlive connections, as a real camera keeps cooling while the program reconnects.
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CoolerState>> coolers_;
    uint64_t coolerGeneration_ = 0;
};

// The process's one simulation backend.
SimBackend& TheSimBackend();

}  // namespace vyrsim
