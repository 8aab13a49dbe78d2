// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "libvyr/CallLog.h"
#include "libvyr/SimModels.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

// Carriage returns are trimmed so CRLF files parse. Newlines are not trimmed, because lines were
// already split on them.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Items are trimmed and empty ones dropped, so " a, ,b," gives {"a", "b"} and empty text gives an
// empty list.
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

// from_chars accepts no leading '+' or whitespace, and the whole text must be used, so "12 "
// fails. Overflow is reported as an error.
bool ParseInt(std::string_view s, long long& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& v) {
    // The copy provides the terminating null that strtod needs. Empty text, trailing characters,
    // infinities, NaN and overflow to infinity are all rejected.
    std::string copy(s);
    char* end = nullptr;
    v = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(v);
}

bool ParseFlag(std::string_view s, bool& v) {
    // The match is case-sensitive, so "Yes" is rejected. The comma expressions assign the value
    // and return true.
    if (s == "1" || s == "yes" || s == "on" || s == "true") return v = true, true;
    if (s == "0" || s == "no" || s == "off" || s == "false") return v = false, true;
    return false;
}

// Takes "WxH" with x or X and allows spaces around each number, so "640 x 480" is accepted. Both
// numbers must be 1..16384.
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

// Any camera not named here gets KX-1024.
const char* DefaultModelFor(const std::string& name) {
    if (name == "vyrcam0") return "KX-4096";
    if (name == "vyrcam1") return "LB-512";
    return "KX-1024";
}

// gConfig stays null until the first CurrentConfig call. gGeneration starts at 1 and goes up with
// each accepted VYRSimConfigure.
std::mutex gConfigMutex;
std::shared_ptr<const SimConfig> gConfig;
uint64_t gGeneration = 1;

// A file that cannot be read or parsed leaves the defaults in force, and the log says why.
void LoadFromEnvironmentLocked() {
    // The configuration is loaded only once. Once VYRSimConfigure has set gConfig, the environment
    // is never read again.
    if (gConfig) return;
    auto config = std::make_shared<SimConfig>();
    std::string error;
    // Empty text gives the defaults.
    ParseSimConfig("", *config, error);
    if (const char* path = std::getenv("VYR_SIM_CONFIG"); path && *path) {
        std::string text;
        // A separate object means a parse that fails partway leaves the defaults untouched.
        auto fromFile = std::make_shared<SimConfig>();
        if (!ReadConfigFile(path, text, error))
            SetConfigNote(std::string("VYR_SIM_CONFIG ") + path + " refused: " + error);
        else if (!ParseSimConfig(text, *fromFile, error))
            SetConfigNote(std::string("VYR_SIM_CONFIG ") + path + " ignored: " + error);
        else
            config = fromFile;
    }
    // The caller holds gConfigMutex.
    gConfig = std::move(config);
}

// A key of a named device, parsed once the lists say what kind of device it is.
struct DeviceKey {
    std::string prop;
    // Points into the configuration text, so it is valid only during ParseSimConfig.
    std::string_view value;
    int line;
};

}  // namespace

bool ReadConfigFile(const char* path, std::string& text, std::string& error) {
    // Not blocking, so that a FIFO cannot hold the first library call forever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // The file must be a regular file within kMaxConfigFileBytes before any reading starts.
    if (!ok)
        error = std::string("cannot read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        ok = false, error = "not a regular file";
    else if (st.st_size > kMaxConfigFileBytes)
        ok = false, error = "larger than 1 MiB";
    if (ok) {
        // One byte more than allowed tells a file that grew since.
        text.resize(size_t(kMaxConfigFileBytes) + 1);
        size_t got = 0;
        // The loop reads until the buffer is full or read returns 0 at end of file.
        for (ssize_t n;
             got < text.size() && (n = read(fd, text.data() + got, text.size() - got));) {
            // An interrupted read is retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false, error = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            got += size_t(n);
        }
        text.resize(got);
        // More than the limit here means the file grew after fstat.
        if (ok && got > size_t(kMaxConfigFileBytes)) ok = false, error = "larger than 1 MiB";
    }
    // The descriptor is closed on every path once it has been opened.
    close(fd);
    return ok;
}

// ParseSimConfig rejects duplicate names, so the linear search finds at most one match.
const DeviceConfig* SimConfig::FindCamera(std::string_view name) const {
    for (const DeviceConfig& d : cameras)
        if (d.name == name) return &d;
    return nullptr;
}

const WheelConfig* SimConfig::FindWheel(std::string_view name) const {
    for (const WheelConfig& w : wheels)
        if (w.name == name) return &w;
    return nullptr;
}

const FocuserConfig* SimConfig::FindFocuser(std::string_view name) const {
    for (const FocuserConfig& f : focusers)
        if (f.name == name) return &f;
    return nullptr;
}

bool SimConfig::ConnectRefused(std::string_view name) const {
    for (const std::string& n : faultConnect)
        if (n == name) return true;
    return false;
}

namespace {

// Each key helper sets error and returns false on the first bad value, and the caller adds the
// line number. A partly filled device is discarded along with the whole parse.
bool ParseCameraKey(const std::string& prop, std::string_view value, DeviceConfig& d,
                    std::string& error) {
    long long iv = 0;
    double dv = 0;
    auto bad = [&](const char* why) {
        error = why;
        return false;
    };
    if (prop == "model") {
        if (!FindModel(value)) return bad("unknown model");
        d.model = std::string(value);
    } else if (prop == "size") {
        // Width and height are set together, and only when both are valid.
        if (!ParseSize(value, d.width, d.height)) return bad("size must be WxH, 1..16384");
    } else if (prop == "row_us") {
        // A value of 0 or more later replaces the model's row timing in SimCamera::RowSeconds.
        if (!ParseInt(value, iv) || iv < 0 || iv > 10000000) return bad("row_us out of range");
        d.rowUs = static_cast<int>(iv);
    } else if (prop == "seeing") {
        if (!ParseDouble(value, dv) || !(dv > 0 && dv <= 50)) return bad("seeing out of range");
        d.seeing = dv;
    } else if (prop == "seeing_spread") {
        if (!ParseDouble(value, dv) || !(dv >= 0 && dv <= 0.5))
            return bad("seeing_spread out of 0..0.5");
        d.seeingSpread = dv;
    } else if (prop == "focus_offset") {
        if (!ParseDouble(value, dv) || !(dv >= -200 && dv <= 200))
            return bad("focus_offset out of range");
        d.focusOffset = dv;
    } else if (prop == "flat") {
        if (!ParseDouble(value, dv) || !(dv >= 0 && dv <= 1e6))
            return bad("flat out of 0..1000000");
        d.flat = dv;
    } else if (prop == "max_adu") {
        if (!ParseInt(value, iv) || iv < 1 || iv > 65535) return bad("max_adu out of 1..65535");
        d.maxAdu = static_cast<int>(iv);
    } else if (prop == "shutter") {
        // ParseFlag writes d.shutter only when it succeeds.
        if (!ParseFlag(value, d.shutter)) return bad("shutter must be on or off");
    } else {
        return bad("unknown camera key");
    }
    return true;
}

bool ParseWheelKey(const std::string& prop, std::string_view value, WheelConfig& w,
                   std::string& error) {
    long long iv = 0;
    auto bad = [&](const char* why) {
        error = why;
        return false;
    };
    if (prop == "slots") {
        if (!ParseInt(value, iv) || iv < 1 || iv > 32) return bad("slots out of 1..32");
        w.slots = static_cast<int>(iv);
    } else if (prop == "names") {
        // Names are not checked against slots here, because slots may come later. ParseSimConfig
        // checks them after all the keys.
        w.names = SplitList(value);
    } else if (prop == "move_ms") {
        if (!ParseInt(value, iv) || iv < 0 || iv > 60000) return bad("move_ms out of 0..60000");
        w.moveMs = static_cast<int>(iv);
    } else {
        return bad("unknown wheel key");
    }
    return true;
}

bool ParseFocuserKey(const std::string& prop, std::string_view value, FocuserConfig& f,
                     std::string& error) {
    long long iv = 0;
    double dv = 0;
    bool flag = false;
    auto bad = [&](const char* why) {
        error = why;
        return false;
    };
    // Integers run from low to 1e7. The "0..max" messages are enforced only after all the keys, in
    // ParseSimConfig.
    auto steps = [&](int& out, long long low, const char* why) {
        if (!ParseInt(value, iv) || iv < low || iv > 10000000) return bad(why);
        out = static_cast<int>(iv);
        return true;
    };
    // Both bounds are inclusive.
    auto number = [&](double& out, double low, double high, const char* why) {
        if (!ParseDouble(value, dv) || dv < low || dv > high) return bad(why);
        out = dv;
        return true;
    };
    if (prop == "camera") {
        // The caller checks any name given here against the cameras list. An empty name is
        // accepted.
        f.camera = std::string(value);
        return true;
    }
    if (prop == "max") return steps(f.max, 1, "max out of 1..10000000");
    if (prop == "position") return steps(f.position, 0, "position out of 0..max");
    if (prop == "best") return steps(f.best, 0, "best out of 0..max");
    if (prop == "backlash") return steps(f.backlash, 0, "backlash out of 0..10000000");
    if (prop == "steps_per_pixel")
        return number(f.stepsPerPixel, 0.001, 1e6, "steps_per_pixel out of 0.001..1000000");
    if (prop == "speed") return number(f.speed, 1, 1e7, "speed out of 1..10000000");
    if (prop == "temperature") return number(f.temperature, -60, 60, "temperature out of -60..60");
    if (prop == "drift") return number(f.driftPerHour, -36000, 36000, "drift out of range");
    if (prop == "steps_per_degree")
        return number(f.stepsPerDegree, -1e6, 1e6, "steps_per_degree out of range");
    if (prop == "thermometer") {
        if (!ParseFlag(value, flag)) return bad("thermometer must be on or off");
        f.hasTemperature = flag;
        return true;
    }
    return bad("unknown focuser key");
}

}  // namespace

// Works in two passes. Global keys apply line by line, and "name.prop" keys are collected per
// device. After the whole text, the lists decide each device's kind and its keys are parsed, so
// list keys may follow device keys and the last list line wins. out is written only on success.
bool ParseSimConfig(std::string_view text, SimConfig& out, std::string& error) {
    SimConfig c;
    // These defaults apply when no list key appears. "cameras =" with an empty value gives no
    // cameras.
    std::vector<std::string> names = {"vyrcam0", "vyrcam1"};
    std::vector<std::string> wheelNames = {"vyrfil0"}, focuserNames = {"vyrfoc0"};
    std::map<std::string, std::vector<DeviceKey>> deviceKeys;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line does not need to end in a newline.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // '#' starts a comment anywhere in the line, even inside a value.
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        auto bad = [&](const char* why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        // Only the first '=' splits the line, so a value may contain '='.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return bad("expected key = value");
        std::string key(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        long long iv = 0;
        double dv = 0;
        bool flag = false;
        if (key == "cameras") {
            names = SplitList(value);
        } else if (key == "wheels") {
            wheelNames = SplitList(value);
        } else if (key == "focusers") {
            focuserNames = SplitList(value);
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
        } else if (key == "fault.focuser_move") {
            if (!ParseInt(value, iv) || iv < 0 || iv > 1000000)
                return bad("fault.focuser_move must be a move number");
            c.faultFocuserMove = static_cast<int>(iv);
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
            deviceKeys[key.substr(0, dot)].push_back({key.substr(dot + 1), value, lineNo});
        } else {
            return bad("unknown key");
        }
    }
    // A device-key error reports the line its key came from, not the last line of the file.
    auto bad = [&](const DeviceKey& k, const std::string& why) {
        error = "line " + std::to_string(k.line) + ": " + why;
        return false;
    };
    const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
        for (const std::string& n : list)
            if (n == name) return true;
        return false;
    };
    // Every device that has keys must be in exactly one list. std::map visits devices in name
    // order.
    for (const auto& [device, keys] : deviceKeys) {
        const int lists =
            listed(names, device) + listed(wheelNames, device) + listed(focuserNames, device);
        if (lists == 0) {
            error = "device " + device + " is not in the cameras, wheels or focusers list";
            return false;
        }
        if (lists > 1) {
            error = "device " + device + " is in more than one list";
            return false;
        }
    }
    for (const std::string& n : names) {
        // A name that is already among the cameras built so far appears twice in the list.
        if (c.FindCamera(n)) {
            error = "camera " + n + " listed twice";
            return false;
        }
        DeviceConfig d;
        d.name = n;
        // operator[] gives an empty key list for devices without keys. Keys apply in file order,
        // so a later duplicate key wins.
        for (const DeviceKey& k : deviceKeys[n])
            if (!ParseCameraKey(k.prop, k.value, d, error)) return bad(k, error);
        if (d.model.empty()) d.model = DefaultModelFor(n);
        c.cameras.push_back(std::move(d));
    }
    for (const std::string& n : wheelNames) {
        if (c.FindWheel(n)) {
            error = "wheel " + n + " listed twice";
            return false;
        }
        WheelConfig w;
        w.name = n;
        for (const DeviceKey& k : deviceKeys[n])
            if (!ParseWheelKey(k.prop, k.value, w, error)) return bad(k, error);
        if (w.names.size() > size_t(w.slots)) {
            error = "wheel " + n + " has more names than slots";
            return false;
        }
        // For example, 3 slots with names "Red" give {"Red", "Filter 2", "Filter 3"}.
        if (w.names.empty() && w.slots == 5) w.names = {"L", "R", "G", "B", "Ha"};
        for (size_t i = w.names.size(); i < size_t(w.slots); ++i)
            w.names.push_back("Filter " + std::to_string(i + 1));
        c.wheels.push_back(std::move(w));
    }
    for (const std::string& n : focuserNames) {
        if (c.FindFocuser(n)) {
            error = "focuser " + n + " listed twice";
            return false;
        }
        FocuserConfig f;
        f.name = n;
        // A focuser belongs to the first listed camera by default, or to none if there are no
        // cameras.
        f.camera = names.empty() ? "" : names.front();
        // Defaults to the ambient temperature, which the first pass has already set wherever its
        // line was.
        f.temperature = c.ambient;
        bool bestSet = false;
        for (const DeviceKey& k : deviceKeys[n]) {
            if (!ParseFocuserKey(k.prop, k.value, f, error)) return bad(k, error);
            bestSet = bestSet || k.prop == "best";
            // The check runs as the key is applied, so the error names that key's line.
            if (k.prop == "camera" && !f.camera.empty() && !listed(names, f.camera))
                return bad(k, "camera " + f.camera + " is not in the cameras list");
        }
        // Without a best key, best is the final position, whatever order the keys came in.
        if (!bestSet) f.best = f.position;
        // This check waits until all keys are in, because max may come after position or best.
        if (f.position > f.max || f.best > f.max) {
            error = "focuser " + n + ": position or best focus beyond max";
            return false;
        }
        c.focusers.push_back(std::move(f));
    }
    out = std::move(c);
    return true;
}

// Returns a shared snapshot that stays valid for the caller even after VYRSimConfigure replaces
// it.
std::shared_ptr<const SimConfig> CurrentConfig() {
    std::lock_guard lock(gConfigMutex);
    LoadFromEnvironmentLocked();
    return gConfig;
}

// The value changes only when VYRSimConfigure accepts a configuration, so callers can compare it
// with an earlier value.
uint64_t ConfigGeneration() {
    std::lock_guard lock(gConfigMutex);
    return gGeneration;
}

}  // namespace vyrsim

// NULL counts as empty text and sets the defaults. On failure the configuration in force and the
// generation stay as they were.
extern "C" int VYRSimConfigure(const char* configText) {
    auto config = std::make_shared<vyrsim::SimConfig>();
    std::string error;
    int r = 0;
    // Parsing happens outside the lock, and the lock is held only while swapping in the result.
    if (!vyrsim::ParseSimConfig(configText ? configText : "", *config, error)) {
        r = vyrsim::Fail(VYR_ERROR_ARGUMENT, "configuration not understood");
    } else {
        std::lock_guard lock(vyrsim::gConfigMutex);
        vyrsim::gConfig = std::move(config);
        ++vyrsim::gGeneration;
        // The note left by a refused environment file is cleared.
        vyrsim::SetConfigNote("");
    }
    // The log records only whether text was given, not its contents, plus the parse error if there
    // was one.
    vyrsim::LogCall(VYR_LOG_CHANGES, r, "VYRSimConfigure(%s)%s%s", configText ? "text" : "NULL",
                    error.empty() ? "" : " ", error.c_str());
    return r;
}
