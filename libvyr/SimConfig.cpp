// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimConfig.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "libvyr/CallLog.h"
#include "libvyr/SimModels.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> SplitList(std::string_view s) {
    std::vector<std::string> items;
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view item = Trim(s.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return items;
}

bool ParseInt(std::string_view s, long long& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& v) {
    std::string copy(s);
    char* end = nullptr;
    v = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(v);
}

bool ParseFlag(std::string_view s, bool& v) {
    if (s == "1" || s == "yes" || s == "on" || s == "true") return v = true, true;
    if (s == "0" || s == "no" || s == "off" || s == "false") return v = false, true;
    return false;
}

bool ParseSize(std::string_view s, int& w, int& h) {
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    long long lw = 0, lh = 0;
    if (!ParseInt(Trim(s.substr(0, x)), lw) || !ParseInt(Trim(s.substr(x + 1)), lh)) return false;
    if (lw < 1 || lh < 1 || lw > 16384 || lh > 16384) return false;
    w = static_cast<int>(lw);
    h = static_cast<int>(lh);
    return true;
}

const char* DefaultModelFor(const std::string& name) {
    if (name == "vyrcam0") return "KX-4096";
    if (name == "vyrcam1") return "LB-512";
    return "KX-1024";
}

std::mutex gConfigMutex;
std::shared_ptr<const SimConfig> gConfig;
uint64_t gGeneration = 1;

void LoadFromEnvironmentLocked() {
    if (gConfig) return;
    auto config = std::make_shared<SimConfig>();
    std::string error;
    ParseSimConfig("", *config, error);
    if (const char* path = std::getenv("VYR_SIM_CONFIG"); path && *path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        auto fromFile = std::make_shared<SimConfig>();
        // A file that cannot be read or parsed leaves the defaults in force.
        if (in && ParseSimConfig(text.str(), *fromFile, error)) config = fromFile;
    }
    gConfig = std::move(config);
}

}  // namespace

const DeviceConfig* SimConfig::FindCamera(std::string_view name) const {
    for (const DeviceConfig& d : cameras)
        if (d.name == name) return &d;
    return nullptr;
}

bool SimConfig::ConnectRefused(std::string_view name) const {
    for (const std::string& n : faultConnect)
        if (n == name) return true;
    return false;
}

bool ParseSimConfig(std::string_view text, SimConfig& out, std::string& error) {
    SimConfig c;
    std::vector<std::string> names = {"vyrcam0", "vyrcam1"};
    std::map<std::string, DeviceConfig> props;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        auto bad = [&](const char* why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return bad("expected key = value");
        std::string key(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        long long iv = 0;
        double dv = 0;
        bool flag = false;
        if (key == "cameras") {
            names = SplitList(value);
        } else if (key == "seed") {
            if (!ParseInt(value, iv) || iv < 0) return bad("seed must be a non-negative integer");
            c.seed = static_cast<uint64_t>(iv);
        } else if (key == "ambient") {
            if (!ParseDouble(value, dv) || dv < -60 || dv > 60)
                return bad("ambient out of -60..60");
            c.ambient = dv;
        } else if (key == "cooler.rate") {
            if (!ParseDouble(value, dv) || dv <= 0 || dv > 1000)
                return bad("cooler.rate out of range");
            c.coolerRate = dv;
        } else if (key == "gps") {
            if (value == "locked")
                c.gps = GpsMode::Locked;
            else if (value == "unlocked")
                c.gps = GpsMode::Unlocked;
            else if (value == "absent")
                c.gps = GpsMode::Absent;
            else
                return bad("gps must be locked, unlocked or absent");
        } else if (key == "sim.cameras") {
            if (!ParseFlag(value, flag)) return bad("sim.cameras must be on or off");
            c.simCameras = flag;
        } else if (key == "indi.server") {
            c.indiServer = std::string(value);
        } else if (key == "indi.timeout") {
            if (!ParseDouble(value, dv) || dv < 0.1 || dv > 600)
                return bad("indi.timeout out of 0.1..600 seconds");
            c.indiTimeoutS = dv;
        } else if (key == "fault.connect") {
            c.faultConnect = SplitList(value);
        } else if (key == "fault.read_row") {
            if (!ParseInt(value, iv) || iv < -1 || iv > 1000000)
                return bad("fault.read_row must be a row");
            c.faultReadRow = static_cast<int>(iv);
        } else if (key == "fault.status") {
            if (value == "allones")
                c.faultStatusAllOnes = true;
            else if (value == "none" || value == "0")
                c.faultStatusAllOnes = false;
            else
                return bad("fault.status must be allones or none");
        } else if (key.rfind("fault.", 0) == 0) {
            bool* target = key == "fault.temperature" ? &c.faultTemperature
                           : key == "fault.setpoint"  ? &c.faultSetpoint
                           : key == "fault.gps"       ? &c.faultGps
                           : key == "fault.duty"      ? &c.faultDuty
                           : key == "fault.start"     ? &c.faultStart
                                                      : nullptr;
            if (!target) return bad("unknown fault");
            if (!ParseFlag(value, flag)) return bad("expected 0 or 1");
            *target = flag;
        } else if (size_t dot = key.rfind('.'); dot != std::string::npos && dot > 0) {
            std::string device = key.substr(0, dot);
            std::string prop = key.substr(dot + 1);
            DeviceConfig& d = props[device];
            if (prop == "model") {
                if (!FindModel(value)) return bad("unknown model");
                d.model = std::string(value);
            } else if (prop == "size") {
                if (!ParseSize(value, d.width, d.height)) return bad("size must be WxH, 1..16384");
            } else if (prop == "row_us") {
                if (!ParseInt(value, iv) || iv < 0 || iv > 10000000)
                    return bad("row_us out of range");
                d.rowUs = static_cast<int>(iv);
            } else if (prop == "seeing") {
                if (!ParseDouble(value, dv) || !(dv > 0 && dv <= 50))
                    return bad("seeing out of range");
                d.seeing = dv;
            } else if (prop == "focus_offset") {
                if (!ParseDouble(value, dv) || !(dv >= -200 && dv <= 200))
                    return bad("focus_offset out of range");
                d.focusOffset = dv;
            } else if (prop == "flat") {
                if (!ParseDouble(value, dv) || !(dv >= 0 && dv <= 1e6))
                    return bad("flat out of 0..1000000");
                d.flat = dv;
            } else {
                return bad("unknown device key");
            }
        } else {
            return bad("unknown key");
        }
    }
    for (const auto& [device, d] : props) {
        bool listed = false;
        for (const std::string& n : names) listed = listed || n == device;
        if (!listed) {
            error = "device " + device + " is not in the cameras list";
            return false;
        }
    }
    for (const std::string& n : names) {
        if (c.FindCamera(n)) {
            error = "camera " + n + " listed twice";
            return false;
        }
        DeviceConfig d;
        if (auto it = props.find(n); it != props.end()) d = it->second;
        d.name = n;
        if (d.model.empty()) d.model = DefaultModelFor(n);
        c.cameras.push_back(std::move(d));
    }
    out = std::move(c);
    return true;
}

std::shared_ptr<const SimConfig> CurrentConfig() {
    std::lock_guard lock(gConfigMutex);
    LoadFromEnvironmentLocked();
    return gConfig;
}

uint64_t ConfigGeneration() {
    std::lock_guard lock(gConfigMutex);
    return gGeneration;
}

}  // namespace vyrsim

extern "C" int VYRSimConfigure(const char* configText) {
    auto config = std::make_shared<vyrsim::SimConfig>();
    std::string error;
    int r = 0;
    if (!vyrsim::ParseSimConfig(configText ? configText : "", *config, error)) {
        r = vyrsim::Fail(VYR_ERROR_ARGUMENT, "configuration not understood");
    } else {
        std::lock_guard lock(vyrsim::gConfigMutex);
        vyrsim::gConfig = std::move(config);
        ++vyrsim::gGeneration;
    }
    vyrsim::LogCall(VYR_LOG_CHANGES, r, "VYRSimConfigure(%s)%s%s", configText ? "text" : "NULL",
                    error.empty() ? "" : " ", error.c_str());
    return r;
}
