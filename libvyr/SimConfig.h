// SPDX-License-Identifier: GPL-3.0-or-later
// The simulation's configuration: which devices exist, their models and sizes, and injected faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyrsim {

struct DeviceConfig {
    std::string name;
    std::string model;
    int width = 0;  // imaging area override; 0 keeps the model's
    int height = 0;
    int rowUs = -1;           // row time override in microseconds; -1 keeps the readout mode's
    double seeing = 0;        // point-spread function sigma in pixels; 0 keeps the model's
    double seeingSpread = 0;  // relative spread of the seeing from frame to frame
    double focusOffset = 0;   // distance from best focus: radius of the blur disc in pixels
    double flat = 0;          // flat light source, e-/s per pixel at the centre; 0: the sky
    int maxAdu = 65535;       // the value at which pixels clip (the full well through the gain)
    bool shutter = true;      // false: the shutter cannot be held open, as on shutterless cameras
};

struct WheelConfig {
    std::string name;
    int slots = 5;
    std::vector<std::string> names;  // one per slot, filled in by the parser
    int moveMs = 400;                // per slot passed
};

// Positions in steps 0..max. The optics follow the position with the backlash as play; best
// focus lies at `best` at the start temperature and moves by stepsPerDegree as it drifts.
struct FocuserConfig {
    std::string name;
    std::string camera;  // whose focus it drives; empty: none
    int max = 50000;
    int position = 25000;        // at the first connection
    int best = 25000;            // the start position unless set
    double stepsPerPixel = 100;  // steps per pixel of blur radius
    int backlash = 0;
    double speed = 2000;         // steps per second
    double temperature = 20.0;   // at the start; the ambient temperature unless set
    double driftPerHour = -1.0;  // degrees per hour
    double stepsPerDegree = 20;
    bool hasTemperature = true;
};

enum class GpsMode { Locked, Unlocked, Absent };

struct SimConfig {
    std::vector<DeviceConfig> cameras;
    std::vector<WheelConfig> wheels;
    std::vector<FocuserConfig> focusers;
    uint64_t seed = 1;
    double ambient = 20.0;
    double coolerRate = 0.5;  // degrees per second at full drive
    GpsMode gps = GpsMode::Locked;
    bool simCameras = true;  // off: only the cameras of an INDI server are listed
    std::string indiServer;  // "host:port", "host" or a local socket path; empty: none
    double indiTimeoutS = 5.0;

    std::vector<std::string> faultConnect;
    int faultReadRow = -1;
    bool faultTemperature = false;
    bool faultSetpoint = false;
    bool faultStatusAllOnes = false;
    bool faultGps = false;
    bool faultDuty = false;
    bool faultStart = false;
    int faultFocuserMove = 0;  // the focusers' move of this number (from 1) fails; 0: none

    const DeviceConfig* FindCamera(std::string_view name) const;
    const WheelConfig* FindWheel(std::string_view name) const;
    const FocuserConfig* FindFocuser(std::string_view name) const;
    bool ConnectRefused(std::string_view name) const;
};

// Parses "key = value" lines on top of the defaults. On failure, error names the line.
bool ParseSimConfig(std::string_view text, SimConfig& out, std::string& error);

// The largest configuration file read; anything bigger is refused unread.
constexpr long long kMaxConfigFileBytes = 1 << 20;

// Reads a regular file of at most kMaxConfigFileBytes; on failure, error says why.
bool ReadConfigFile(const char* path, std::string& text, std::string& error);

// The configuration in force: read from VYR_SIM_CONFIG at first use, replaced by VYRSimConfigure.
std::shared_ptr<const SimConfig> CurrentConfig();
// Bumped whenever the configuration is replaced, so that per-device state built from it is renewed.
uint64_t ConfigGeneration();

}  // namespace vyrsim
