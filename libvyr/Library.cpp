// SPDX-License-Identifier: GPL-3.0-or-later
// The C API: handle table, device scan, the GPS receiver, and one log line per call. The
// cameras, filter wheels and focusers live behind their device classes, opened by a backend;
// each has its own lock, so that a long frame read on one thread never holds up the table or
// another device. No exception leaves the API: one that escapes a backend (memory running
// out) fails the call.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "libvyr/CallLog.h"
#include "libvyr/CameraDevice.h"
#ifdef LIBVYR_WITH_INDI
#include "libvyr/IndiCamera.h"
#endif
#include "libvyr/SimConfig.h"
#include "libvyr/SimDevice.h"
#include "libvyr/SimGps.h"
#include "libvyr/libvyr.h"

using namespace vyrsim;

namespace {

// The GPS receiver's only name; Connect and BuildScan handle it themselves, without any backend.
constexpr const char* kGpsName = "vyrgps0";

// One entry per handle. The GPS receiver is the entry with kind VYR_DEVICE_CAMERA and no camera
// object, which is how GpsTransfer tells it apart.
struct Device {
    std::string name;
    int kind = VYR_DEVICE_CAMERA;  // VYR_DEVICE_FILTER_WHEEL, VYR_DEVICE_FOCUSER or a camera
    // At most one is set; none for the GPS receiver.
    std::unique_ptr<CameraDevice> camera;
    std::unique_ptr<WheelDevice> wheel;
    std::unique_ptr<FocuserDevice> focuser;
    // Guards the two flags below; a send sets gpsRequestPending and the next reply read clears it,
    // so each reply needs its own request.
    std::mutex gpsMutex;
    bool gpsClosed = false;
    bool gpsRequestPending = false;
};

std::mutex gMutex;  // the tables below; never held while a device works
// shared_ptr: a call that has found a device keeps it alive after Disconnect erases the handle,
// until that call returns.
std::map<int, std::shared_ptr<Device>> gHandles;
// A device is open at most once per kind: one INDI device may be a camera and a wheel at once.
using OpenName = std::pair<int, std::string>;
// Names are taken per (kind, name): one name may be open as a wheel and as a camera together, but
// not twice as a wheel. The GPS receiver counts under the camera kind.
std::set<OpenName> gOpenNames;
int gNextHandle = 1;  // handles are never reused, so a closed one stays invalid
// The list of the last VYRBeginDeviceScan, the read position in it, whether a scan is open, and
// that scan's failure text, all guarded by gMutex.
std::vector<ScanEntry> gScan;
size_t gScanPosition = 0;
bool gScanActive = false;
std::string gScanFailure;
// Held shared while a scan or a connect may make a server connection, and exclusively while the
// connections are let go after the last device was closed.
std::shared_mutex gConnectionsMutex;

// Returns a copy of the table's pointer, or nullptr for an unknown handle; gMutex is held only for
// the lookup.
std::shared_ptr<Device> FindDevice(CameraHandle h) {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(h);
    return it == gHandles.end() ? nullptr : it->second;
}

// Runs f and turns an exception into a failed call, so that none crosses the C API.
template <class F>
int Guarded(F&& f) {
    // f's own return code passes through unchanged; only exceptions become VYR_ERROR_DEVICE.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return Fail(VYR_ERROR_DEVICE, "out of memory");
    } catch (...) {
        return Fail(VYR_ERROR_DEVICE, "internal failure");
    }
}

// Runs f(device, lock) on the handle's device of the given kind, under its lock.
template <class Kind, class F>
int WithDevice(CameraHandle h, std::unique_ptr<Kind> Device::*member, const char* notKind, F&& f) {
    return Guarded([&] {
        // The order is handle lookup, kind check, device lock, closed check. Closed is checked
        // only after locking because closing a device takes this same lock, possibly while this
        // call was waiting for it.
        std::shared_ptr<Device> device = FindDevice(h);
        if (!device) return Fail(VYR_ERROR_HANDLE, "unknown or closed handle");
        if (!((*device).*member)) return Fail(VYR_ERROR_HANDLE, notKind);
        Kind& d = *((*device).*member);
        // The unique_lock itself is handed to f, so camera calls that accept it (image rows, video
        // frames) get the lock and not only the device.
        std::unique_lock<std::mutex> lock(d.Mutex());
        if (d.Closed()) return Fail(VYR_ERROR_HANDLE, "handle was closed");
        return f(d, lock);
    });
}

template <class F>
int WithCamera(CameraHandle h, F&& f) {
    return WithDevice(h, &Device::camera, "not a camera", std::forward<F>(f));
}
template <class F>
int WithWheel(CameraHandle h, F&& f) {
    return WithDevice(h, &Device::wheel, "not a filter wheel",
                      [&](WheelDevice& w, auto&) { return f(w); });
}
template <class F>
int WithFocuser(CameraHandle h, F&& f) {
    return WithDevice(h, &Device::focuser, "not a focuser",
                      [&](FocuserDevice& d, auto&) { return f(d); });
}

// snprintf truncates to size - 1 characters and always ends with a NUL, so an over-long text
// arrives cut short rather than unterminated.
void CopyText(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// The backends in the order their devices are listed and tried by name; sim.cameras = off
// leaves out the simulated cameras only.
std::vector<CameraBackend*> Backends(int deviceCode = VYR_DEVICE_CAMERA) {
    // The configuration is read on each call, so a change of sim.cameras or the server takes
    // effect at the next scan or connect.
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    std::vector<CameraBackend*> backends;
    // The simulated backend comes first, so a name both backends know opens the simulated device.
    // For wheels and focusers it is always listed.
    if (config->simCameras || deviceCode != VYR_DEVICE_CAMERA) backends.push_back(&TheSimBackend());
#ifdef LIBVYR_WITH_INDI
    if (!config->indiServer.empty()) backends.push_back(&TheIndiBackend());
#endif
    return backends;
}

// The four kinds a scan can list; VYRBeginDeviceScan refuses any other code.
bool ScannedKind(int deviceCode) {
    return deviceCode == VYR_DEVICE_CAMERA || deviceCode == VYR_DEVICE_GPS ||
           deviceCode == VYR_DEVICE_FILTER_WHEEL || deviceCode == VYR_DEVICE_FOCUSER;
}

// The devices of one kind, and why a source could not be asked (empty when every one was).
std::vector<ScanEntry> BuildScan(int deviceCode, const SimConfig& config, std::string& failure) {
    // Held shared, so ReleaseConnectionsWhenIdle cannot drop a server connection while a backend
    // lists through it.
    std::shared_lock connections(gConnectionsMutex);
    std::vector<ScanEntry> list;
    if (deviceCode == VYR_DEVICE_GPS) {
        // The GPS receiver is listed from the configuration alone; no backend is asked.
        if (config.gps != GpsMode::Absent)
            list.push_back({VYR_DEVICE_GPS, kGpsName, "Vyr GPS time-stamp receiver, USB"});
        return list;
    }
    for (CameraBackend* backend : Backends(deviceCode)) {
        if (deviceCode == VYR_DEVICE_CAMERA)
            backend->ListCameras(list);
        else if (deviceCode == VYR_DEVICE_FILTER_WHEEL)
            backend->ListWheels(list);
        else
            backend->ListFocusers(list);
        // A failing backend does not end the scan: the other backends' devices are still listed,
        // and the reasons join with "; ", so "A" and "B" give "A; B".
        std::string why = backend->ListFailure();
        if (!why.empty()) failure += (failure.empty() ? "" : "; ") + why;
    }
    return list;
}

int NextScanned(bool first, int* deviceCode, char* name, char* description) {
    // The output pointers are checked before the table lock; a null one leaves the read position
    // unchanged.
    if (!deviceCode || !name || !description) return Fail(VYR_ERROR_ARGUMENT, "null output");
    std::lock_guard lock(gMutex);
    if (!gScanActive) return Fail(VYR_ERROR_STATE, "no scan begun");
    // first restarts at 0, and each success moves on by one. With two entries: first gives entry
    // 0, next gives entry 1, next gives VYR_ERROR_NOT_FOUND, and first again gives entry 0.
    if (first) gScanPosition = 0;
    if (gScanPosition >= gScan.size()) return Fail(VYR_ERROR_NOT_FOUND, "no more devices");
    const ScanEntry& e = gScan[gScanPosition++];
    *deviceCode = e.code;
    CopyText(name, VYR_DEVICE_NAME_SIZE, e.name);
    CopyText(description, VYR_DEVICE_DESCRIPTION_SIZE, e.description);
    return 0;
}

// Opens a device through the first backend that knows its name.
int OpenDevice(const std::string& name, int deviceCode, Device& out) {
    // Starts as NOT_FOUND, so an empty backend list reports "no such device".
    int r = Fail(VYR_ERROR_NOT_FOUND, "no such device");
    for (CameraBackend* backend : Backends(out.kind)) {
        if (out.kind == VYR_DEVICE_FILTER_WHEEL)
            r = backend->OpenWheel(name, out.wheel);
        else if (out.kind == VYR_DEVICE_FOCUSER)
            r = backend->OpenFocuser(name, out.focuser);
        else
            r = backend->Open(name, deviceCode, out.camera);
        // Stops at the first answer other than NOT_FOUND: a backend's busy or device error is
        // returned and not passed on to the next backend.
        if (r != VYR_ERROR_NOT_FOUND) break;
    }
    return r;
}

// Ends the backends' server connections once no device is connected or being connected, so that
// none outlives its use: the next scan or connect makes a new one.
void ReleaseConnectionsWhenIdle() {
    // The exclusive lock waits for scans and connects in progress, which hold it shared, and keeps
    // new ones out while the connections go. It is taken before gMutex, the same order Connect
    // uses.
    std::unique_lock connections(gConnectionsMutex);
    {
        std::lock_guard lock(gMutex);
        // Checked again here: a Connect may have taken a name after the caller saw the table
        // empty, and then the connections stay.
        if (!gOpenNames.empty()) return;
    }
#ifdef LIBVYR_WITH_INDI
    TheIndiBackend().Release();
#endif
}

int Connect(CameraHandle* handle, const char* name, int deviceCode) {
    // *handle is set to VYR_NO_HANDLE before anything else can fail, so a failed call never leaves
    // an earlier handle in it.
    if (!handle) return Fail(VYR_ERROR_ARGUMENT, "null handle");
    *handle = VYR_NO_HANDLE;
    if (!name) return Fail(VYR_ERROR_ARGUMENT, "null name");
    // Held shared for the whole call, so connections cannot be released while a backend opens
    // through them.
    std::shared_lock connections(gConnectionsMutex);
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    const std::string device(name);
    auto entry = std::make_shared<Device>();
    entry->name = device;
    // Only the wheel and focuser codes change the kind; every other code, VYR_DEVICE_GPS included,
    // opens under the camera kind, and the backend gets deviceCode to judge it.
    if (deviceCode == VYR_DEVICE_FILTER_WHEEL || deviceCode == VYR_DEVICE_FOCUSER)
        entry->kind = deviceCode;
    const OpenName openName{entry->kind, device};
    // For the GPS name, a GPS that is absent from the configuration, a code other than
    // VYR_DEVICE_GPS or kTypedNameCode, and a configured refusal each fail before the name is
    // taken.
    if (device == kGpsName) {
        if (config->gps == GpsMode::Absent)
            return Fail(VYR_ERROR_NOT_FOUND, "no GPS receiver attached");
        if (deviceCode != VYR_DEVICE_GPS && deviceCode != kTypedNameCode)
            return Fail(VYR_ERROR_NOT_FOUND, "device code does not match");
        if (config->ConnectRefused(device))
            return Fail(VYR_ERROR_DEVICE, "simulated connect failure");
    }
    {
        // The name is taken before the backend opens the device, so that no device is ever
        // opened twice; it is given back when opening fails.
        std::lock_guard lock(gMutex);
        // Testing and inserting happen under one hold of the lock, so of two connects for the same
        // kind and name one gets VYR_ERROR_BUSY.
        if (gOpenNames.count(openName)) return Fail(VYR_ERROR_BUSY, "device already connected");
        gOpenNames.insert(openName);
    }
    // The GPS name under the camera kind needs no backend, and the entry then has no device
    // object; under a wheel or focuser kind the name goes to the backends like any other.
    if (device != kGpsName || entry->kind != VYR_DEVICE_CAMERA) {
        // Building the scene or reaching a server takes a moment; do it outside the table lock.
        if (int r = Guarded([&] { return OpenDevice(device, deviceCode, *entry); })) {
            std::lock_guard lock(gMutex);
            gOpenNames.erase(openName);
            return r;
        }
    }
    // A handle is assigned only after the device has opened; the number is taken and stored under
    // one hold of gMutex, so no two callers get the same one.
    std::lock_guard lock(gMutex);
    *handle = gNextHandle++;
    gHandles[*handle] = std::move(entry);
    return 0;
}

// Takes the device's own lock, so a call in progress on the device finishes before the device is
// closed.
template <class Kind>
void CloseOne(Kind& d) {
    std::lock_guard lock(d.Mutex());
    d.Close();
}

// Closes whichever of the three objects is set; an entry with none is the GPS receiver, whose flag
// is set under gpsMutex so that a transfer in progress finishes first.
void CloseDevice(Device& device) {
    if (device.camera) {
        CloseOne(*device.camera);
    } else if (device.wheel) {
        CloseOne(*device.wheel);
    } else if (device.focuser) {
        CloseOne(*device.focuser);
    } else {
        std::lock_guard lock(device.gpsMutex);
        device.gpsClosed = true;
    }
}

int Disconnect(CameraHandle h) {
    std::shared_ptr<Device> device;
    bool last = false;
    {
        // Handle and name leave the tables under gMutex before the device is closed, so no new
        // call finds it and the name can be connected again at once.
        std::lock_guard lock(gMutex);
        auto it = gHandles.find(h);
        if (it == gHandles.end()) return Fail(VYR_ERROR_HANDLE, "unknown or closed handle");
        device = it->second;
        gHandles.erase(it);
        gOpenNames.erase({device->kind, device->name});
        // Decided under the same hold of gMutex; ReleaseConnectionsWhenIdle checks again itself.
        last = gOpenNames.empty();
    }
    // Closed outside gMutex: closing may wait for the device lock held by a long frame read, and
    // the tables stay usable meanwhile.
    CloseDevice(*device);
    // Drops this reference; the device object goes once the calls still holding it return.
    device.reset();
    if (last) ReleaseConnectionsWhenIdle();
    return 0;
}

int CloseLibrary() {
    // The swap empties the handle table in one step. gNextHandle is kept, so old handle numbers
    // stay invalid after devices are opened again.
    std::map<int, std::shared_ptr<Device>> open;
    {
        std::lock_guard lock(gMutex);
        open.swap(gHandles);
        for (const auto& [h, device] : open) gOpenNames.erase({device->kind, device->name});
        gScan.clear();
        gScanActive = false;
    }
    // Closed after gMutex is released, as in Disconnect.
    for (const auto& [h, device] : open) CloseDevice(*device);
    open.clear();
    // Lets the server connections go unless a Connect running meanwhile has taken a name.
    ReleaseConnectionsWhenIdle();
    return 0;
}

int GpsTransfer(CameraHandle h, int endpoint, unsigned char* buffer, int* length) {
    std::shared_ptr<Device> device = FindDevice(h);
    if (!device) return Fail(VYR_ERROR_HANDLE, "unknown or closed handle");
    // Cameras, wheels and focusers all fail here: a camera has its object, and wheels and focusers
    // carry their own kind.
    if (device->camera || device->kind != VYR_DEVICE_CAMERA)
        return Fail(VYR_ERROR_HANDLE, "not a GPS receiver");
    if (!buffer || !length) return Fail(VYR_ERROR_ARGUMENT, "null buffer or length");
    // The configuration is read before the lock; under it, closed is checked first, then the
    // simulated fault, then the receiver's removal.
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    std::lock_guard lock(device->gpsMutex);
    if (device->gpsClosed) return Fail(VYR_ERROR_HANDLE, "handle was closed");
    if (config->faultGps) return Fail(VYR_ERROR_DEVICE, "simulated GPS failure");
    if (config->gps == GpsMode::Absent) return Fail(VYR_ERROR_DEVICE, "GPS receiver removed");
    // Send: only the first byte is checked, against kGpsRequestByte, and *length is left as given.
    if (endpoint == 0x02) {
        if (*length < 1) return Fail(VYR_ERROR_ARGUMENT, "nothing to send");
        if (buffer[0] != kGpsRequestByte) return Fail(VYR_ERROR_ARGUMENT, "unknown GPS request");
        device->gpsRequestPending = true;
        return 0;  // *length bytes taken
    }
    if (endpoint == 0x82) {
        // Read: the buffer must hold a whole reply, and on success *length becomes kGpsReplySize.
        // A second read without a new request fails with VYR_ERROR_STATE.
        if (*length < kGpsReplySize)
            return Fail(VYR_ERROR_ARGUMENT, "buffer shorter than the reply");
        if (!device->gpsRequestPending) return Fail(VYR_ERROR_STATE, "no request sent");
        device->gpsRequestPending = false;
        BuildGpsReply(config->gps == GpsMode::Locked, buffer);
        *length = kGpsReplySize;
        return 0;
    }
    // Any other endpoint value fails.
    return Fail(VYR_ERROR_ARGUMENT, "no such endpoint");
}

}  // namespace

extern "C" {

int VYRConnectDevice(CameraHandle* handle, const char* name, int deviceCode) {
    // Logged whether or not the connect worked; a failed one logs VYR_NO_HANDLE, which Connect
    // wrote at its start when handle was not null.
    int r = Guarded([&] { return Connect(handle, name, deviceCode); });
    LogCall(VYR_LOG_CHANGES, r, "VYRConnectDevice(\"%s\", 0x%04X) handle %d",
            name ? name : "(null)", deviceCode, handle ? *handle : VYR_NO_HANDLE);
    return r;
}

int VYRDisconnectDevice(CameraHandle handle) {
    // A handle already disconnected is no longer in the table, so disconnecting it twice gives
    // VYR_ERROR_HANDLE the second time.
    int r = Disconnect(handle);
    LogCall(VYR_LOG_CHANGES, r, "VYRDisconnectDevice(%d)", handle);
    return r;
}

int VYRCloseLibrary(void) {
    // Always returns 0; every open handle is closed and any open scan ends.
    int r = CloseLibrary();
    LogCall(VYR_LOG_CHANGES, r, "VYRCloseLibrary()");
    return r;
}

int VYRBeginDeviceScan(int deviceCode) {
    // Declared outside the lambda so that the log line can show the reasons.
    std::string failure;
    int r = Guarded([&] {
        std::shared_ptr<const SimConfig> config = CurrentConfig();
        // A refused scan leaves none behind, so the next read of the list fails too.
        const bool known = ScannedKind(deviceCode);
        // Built outside the table lock: asking a network server takes a while.
        std::vector<ScanEntry> list =
            known ? BuildScan(deviceCode, *config, failure) : std::vector<ScanEntry>();
        std::lock_guard lock(gMutex);
        // The whole scan state is replaced at once: an unknown code leaves an empty, inactive
        // list, and the failure text always belongs to this scan, empty when every source
        // answered.
        gScan = std::move(list);
        gScanPosition = 0;
        gScanActive = known;
        gScanFailure = failure;
        return known ? 0 : Fail(VYR_ERROR_ARGUMENT, "unknown device code");
    });
    LogCall(VYR_LOG_CHANGES, r, "VYRBeginDeviceScan(0x%04X)%s%s", deviceCode,
            failure.empty() ? "" : " ", failure.c_str());
    return r;
}

int VYRCancelDeviceScan(void) {
#ifdef LIBVYR_WITH_INDI
    // Ends only an INDI Start() wait in progress; returns 0 even with no scan running.
    TheIndiBackend().CancelStart();
#endif
    LogCall(VYR_LOG_CHANGES, 0, "VYRCancelDeviceScan()");
    return 0;
}

// Copies the last scan's failure text, cut to VYR_SCAN_FAILURE_SIZE; empty before any scan and
// when every source answered.
int VYRReadScanFailure(char* text) {
    int r = 0;
    if (!text) {
        r = Fail(VYR_ERROR_ARGUMENT, "null text");
    } else {
        std::lock_guard lock(gMutex);
        CopyText(text, VYR_SCAN_FAILURE_SIZE, gScanFailure);
    }
    LogCall(VYR_LOG_QUERIES, r, "VYRReadScanFailure() \"%s\"", r ? "" : text);
    return r;
}

int VYRFirstScannedDevice(int* deviceCode, char* name, char* description) {
    int r = NextScanned(true, deviceCode, name, description);
    // The outputs are read for the log only on success, since on failure they may be null or
    // unwritten.
    LogCall(VYR_LOG_QUERIES, r, "VYRFirstScannedDevice() \"%s\" 0x%04X", r ? "" : name,
            r ? 0 : *deviceCode);
    return r;
}

int VYRNextScannedDevice(int* deviceCode, char* name, char* description) {
    int r = NextScanned(false, deviceCode, name, description);
    LogCall(VYR_LOG_QUERIES, r, "VYRNextScannedDevice() \"%s\" 0x%04X", r ? "" : name,
            r ? 0 : *deviceCode);
    return r;
}

int VYREndDeviceScan(void) {
    {
        std::lock_guard lock(gMutex);
        // The list goes, but the failure text stays readable; First and Next then fail with
        // VYR_ERROR_STATE until a new scan begins.
        gScan.clear();
        gScanActive = false;
    }
    LogCall(VYR_LOG_CHANGES, 0, "VYREndDeviceScan()");
    return 0;
}

int VYRReadLibraryVersion(char* text) {
    int r = text ? 0 : Fail(VYR_ERROR_ARGUMENT, "null text");
    // The version text is fixed; nothing is asked of any device.
    if (text) std::snprintf(text, VYR_LIBRARY_VERSION_SIZE, "libvyr 1.0.0 (simulated devices)");
    LogCall(VYR_LOG_QUERIES, r, "VYRReadLibraryVersion() \"%s\"", r ? "" : text);
    return r;
}

// Shared by the two model-name calls, which differ only in buffer size.
static int ReadModel(CameraHandle handle, char* text, size_t size) {
    return WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!text) return Fail(VYR_ERROR_ARGUMENT, "null text");
        std::string model;
        if (int r = c.ReadModelName(model)) return r;
        CopyText(text, size, model);
        return 0;
    });
}

int VYRReadModelName(CameraHandle handle, char* text) {
    int r = ReadModel(handle, text, VYR_MODEL_NAME_SIZE);
    LogCall(VYR_LOG_QUERIES, r, "VYRReadModelName(%d) \"%s\"", handle, r ? "" : text);
    return r;
}

int VYRReadFullModelName(CameraHandle handle, char* text) {
    int r = ReadModel(handle, text, VYR_FULL_MODEL_NAME_SIZE);
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFullModelName(%d) \"%s\"", handle, r ? "" : text);
    return r;
}

int VYRReadSerialText(CameraHandle handle, char* text) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!text) return Fail(VYR_ERROR_ARGUMENT, "null text");
        std::string serial;
        if (int r = c.ReadSerialText(serial)) return r;
        CopyText(text, VYR_SERIAL_TEXT_SIZE, serial);
        return 0;
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadSerialText(%d) \"%s\"", handle, r ? "" : text);
    return r;
}

static int ReadArea(CameraHandle handle, bool full, int* left, int* top, int* right, int* bottom) {
    return WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!left || !top || !right || !bottom) return Fail(VYR_ERROR_ARGUMENT, "null output");
        Area a;
        // full picks the full area rather than the imaging area; the outputs are written only when
        // the read succeeded.
        if (int r = full ? c.ReadFullArea(a) : c.ReadImagingArea(a)) return r;
        *left = a.left, *top = a.top, *right = a.right, *bottom = a.bottom;
        return 0;
    });
}

int VYRReadFullArea(CameraHandle handle, int* left, int* top, int* right, int* bottom) {
    int r = ReadArea(handle, true, left, top, right, bottom);
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFullArea(%d) %d %d %d %d", handle, r ? 0 : *left,
            r ? 0 : *top, r ? 0 : *right, r ? 0 : *bottom);
    return r;
}

int VYRReadImagingArea(CameraHandle handle, int* left, int* top, int* right, int* bottom) {
    int r = ReadArea(handle, false, left, top, right, bottom);
    LogCall(VYR_LOG_QUERIES, r, "VYRReadImagingArea(%d) %d %d %d %d", handle, r ? 0 : *left,
            r ? 0 : *top, r ? 0 : *right, r ? 0 : *bottom);
    return r;
}

int VYRReadModeName(CameraHandle handle, int index, char* text) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!text) return Fail(VYR_ERROR_ARGUMENT, "null text");
        std::string mode;
        if (int r = c.ReadModeName(index, mode)) return r;
        CopyText(text, VYR_MODE_NAME_SIZE, mode);
        return 0;
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadModeName(%d, %d) \"%s\"", handle, index, r ? "" : text);
    return r;
}

int VYRReadModeIndex(CameraHandle handle, int* index) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!index) return Fail(VYR_ERROR_ARGUMENT, "null index");
        return c.ReadModeIndex(index);
    });
    // -1 in the log marks a failure, since *index is then unset or the pointer null.
    LogCall(VYR_LOG_QUERIES, r, "VYRReadModeIndex(%d) %d", handle, r ? -1 : *index);
    return r;
}

int VYRSelectMode(CameraHandle handle, int index) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SelectMode(index); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSelectMode(%d, %d)", handle, index);
    return r;
}

int VYRCheckVideoSupport(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.CheckVideoSupport(); });
    LogCall(VYR_LOG_QUERIES, r, "VYRCheckVideoSupport(%d)", handle);
    return r;
}

int VYRSetTDI(CameraHandle handle, int rate, int reserved) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetTdi(rate, reserved); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetTDI(%d, %d, %d)", handle, rate, reserved);
    return r;
}

int VYRSetDarkMode(CameraHandle handle, int dark) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetDarkMode(dark); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetDarkMode(%d, %d)", handle, dark);
    return r;
}

int VYRDriveShutter(CameraHandle handle, int value) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.DriveShutter(value); });
    LogCall(VYR_LOG_CHANGES, r, "VYRDriveShutter(%d, %d)", handle, value);
    return r;
}

int VYRSetFlushCount(CameraHandle handle, int count) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetFlushCount(count); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetFlushCount(%d, %d)", handle, count);
    return r;
}

int VYRSetBinX(CameraHandle handle, int factor) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetBinX(factor); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetBinX(%d, %d)", handle, factor);
    return r;
}

int VYRSetBinY(CameraHandle handle, int factor) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetBinY(factor); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetBinY(%d, %d)", handle, factor);
    return r;
}

int VYRSetReadoutWindow(CameraHandle handle, int left, int top, int right, int bottom) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        return c.SetReadoutWindow(left, top, right, bottom);
    });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetReadoutWindow(%d, %d, %d, %d, %d)", handle, left, top, right,
            bottom);
    return r;
}

int VYRSetExposureMs(CameraHandle handle, int milliseconds) {
    int r =
        WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetExposureMs(milliseconds); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetExposureMs(%d, %d)", handle, milliseconds);
    return r;
}

int VYRStartExposure(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.StartExposure(); });
    LogCall(VYR_LOG_CHANGES, r, "VYRStartExposure(%d)", handle);
    return r;
}

int VYRStartVideo(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.StartVideo(); });
    LogCall(VYR_LOG_CHANGES, r, "VYRStartVideo(%d)", handle);
    return r;
}

int VYRReadCameraState(CameraHandle handle, unsigned int* status) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!status) return Fail(VYR_ERROR_ARGUMENT, "null status");
        return c.ReadState(status);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadCameraState(%d) 0x%08X", handle, r ? 0u : *status);
    return r;
}

int VYRReadTimeLeft(CameraHandle handle, int* milliseconds) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!milliseconds) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return c.ReadTimeLeft(milliseconds);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadTimeLeft(%d) %d ms", handle, r ? 0 : *milliseconds);
    return r;
}

int VYRReadImageRow(CameraHandle handle, unsigned short* row, int width) {
    // Image rows, like video frames, receive the device lock itself, unlike the other camera
    // calls.
    int r = WithCamera(handle, [&](CameraDevice& c, CameraDevice::Lock& lock) {
        if (!row) return Fail(VYR_ERROR_ARGUMENT, "null row");
        return c.ReadImageRow(lock, row, width);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadImageRow(%d, %d)", handle, width);
    return r;
}

int VYRReadVideoFrame(CameraHandle handle, unsigned short* buffer, int sizeBytes) {
    int r = WithCamera(handle, [&](CameraDevice& c, CameraDevice::Lock& lock) {
        if (!buffer) return Fail(VYR_ERROR_ARGUMENT, "null buffer");
        return c.ReadVideoFrame(lock, buffer, sizeBytes);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadVideoFrame(%d, %d bytes)", handle, sizeBytes);
    return r;
}

int VYRAbortExposure(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.Abort(); });
    LogCall(VYR_LOG_CHANGES, r, "VYRAbortExposure(%d)", handle);
    return r;
}

int VYRFinishExposure(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.FinishExposure(); });
    LogCall(VYR_LOG_CHANGES, r, "VYRFinishExposure(%d)", handle);
    return r;
}

int VYRFireTrigger(CameraHandle handle) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.FireTrigger(); });
    LogCall(VYR_LOG_CHANGES, r, "VYRFireTrigger(%d)", handle);
    return r;
}

int VYRSetIdleFlushing(CameraHandle handle, int on) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) { return c.SetIdleFlushing(on); });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetIdleFlushing(%d, %d)", handle, on);
    return r;
}

int VYRSetCoolerTarget(CameraHandle handle, double setPoint) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        // Checked before the device is asked: NaN, infinities and values outside -100..100 are
        // refused, so 100.0 passes and 100.01 does not.
        if (!std::isfinite(setPoint) || setPoint < -100.0 || setPoint > 100.0)
            return Fail(VYR_ERROR_ARGUMENT, "set-point out of -100..100");
        return c.SetCoolerTarget(setPoint);
    });
    LogCall(VYR_LOG_CHANGES, r, "VYRSetCoolerTarget(%d, %.2f)", handle, setPoint);
    return r;
}

int VYRMeasureTemperature(CameraHandle handle, int channel, double* value) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!value) return Fail(VYR_ERROR_ARGUMENT, "null value");
        // Only the two named channels are accepted; any other value fails before the camera is
        // asked.
        if (channel != VYR_TEMPERATURE_SENSOR && channel != VYR_TEMPERATURE_BASE)
            return Fail(VYR_ERROR_ARGUMENT, "no such channel");
        return c.MeasureTemperature(channel, value);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRMeasureTemperature(%d, %d) %.2f", handle, channel,
            r ? 0.0 : *value);
    return r;
}

int VYRReadCoolerDuty(CameraHandle handle, double* percent) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!percent) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return c.ReadCoolerDuty(percent);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadCoolerDuty(%d) %.1f%%", handle, r ? 0.0 : *percent);
    return r;
}

int VYRReadSaturationLevel(CameraHandle handle, int* level) {
    int r = WithCamera(handle, [&](CameraDevice& c, auto&) {
        if (!level) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return c.ReadSaturationLevel(level);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadSaturationLevel(%d) %d", handle, r ? 0 : *level);
    return r;
}

int VYRReadFilterSlotCount(CameraHandle handle, int* count) {
    int r = WithWheel(handle, [&](WheelDevice& w) {
        if (!count) return Fail(VYR_ERROR_ARGUMENT, "null count");
        return w.ReadSlotCount(count);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFilterSlotCount(%d) %d", handle, r ? 0 : *count);
    return r;
}

int VYRReadFilterName(CameraHandle handle, int slot, char* text) {
    int r = WithWheel(handle, [&](WheelDevice& w) {
        if (!text) return Fail(VYR_ERROR_ARGUMENT, "null text");
        std::string name;
        if (int r = w.ReadSlotName(slot, name)) return r;
        CopyText(text, VYR_FILTER_NAME_SIZE, name);
        return 0;
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFilterName(%d, %d) \"%s\"", handle, slot, r ? "" : text);
    return r;
}

int VYRMoveFilterSlot(CameraHandle handle, int slot) {
    int r = WithWheel(handle, [&](WheelDevice& w) { return w.MoveToSlot(slot); });
    LogCall(VYR_LOG_CHANGES, r, "VYRMoveFilterSlot(%d, %d)", handle, slot);
    return r;
}

int VYRReadFilterSlot(CameraHandle handle, int* slot, int* moving) {
    int r = WithWheel(handle, [&](WheelDevice& w) {
        if (!slot || !moving) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return w.ReadSlot(slot, moving);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFilterSlot(%d) %d moving %d", handle, r ? 0 : *slot,
            r ? 0 : *moving);
    return r;
}

int VYRReadFocuserLimits(CameraHandle handle, int* minimum, int* maximum) {
    int r = WithFocuser(handle, [&](FocuserDevice& f) {
        if (!minimum || !maximum) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return f.ReadLimits(minimum, maximum);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFocuserLimits(%d) %d %d", handle, r ? 0 : *minimum,
            r ? 0 : *maximum);
    return r;
}

int VYRReadFocuserPosition(CameraHandle handle, int* position, int* moving) {
    int r = WithFocuser(handle, [&](FocuserDevice& f) {
        if (!position || !moving) return Fail(VYR_ERROR_ARGUMENT, "null output");
        return f.ReadPosition(position, moving);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRReadFocuserPosition(%d) %d moving %d", handle,
            r ? 0 : *position, r ? 0 : *moving);
    return r;
}

int VYRMoveFocuserTo(CameraHandle handle, int position) {
    int r = WithFocuser(handle, [&](FocuserDevice& f) { return f.MoveTo(position); });
    LogCall(VYR_LOG_CHANGES, r, "VYRMoveFocuserTo(%d, %d)", handle, position);
    return r;
}

int VYRMoveFocuserBy(CameraHandle handle, int steps) {
    int r = WithFocuser(handle, [&](FocuserDevice& f) { return f.MoveBy(steps); });
    LogCall(VYR_LOG_CHANGES, r, "VYRMoveFocuserBy(%d, %d)", handle, steps);
    return r;
}

int VYRMeasureFocuserTemperature(CameraHandle handle, double* value) {
    int r = WithFocuser(handle, [&](FocuserDevice& f) {
        if (!value) return Fail(VYR_ERROR_ARGUMENT, "null value");
        return f.MeasureTemperature(value);
    });
    LogCall(VYR_LOG_QUERIES, r, "VYRMeasureFocuserTemperature(%d) %.2f", handle, r ? 0.0 : *value);
    return r;
}

int VYRPipeTransfer(CameraHandle handle, int endpoint, unsigned char* buffer, int* length) {
    // Taken before the call because a reply overwrites *length; -1 in the log means length was
    // null.
    int requested = length ? *length : -1;
    int r = GpsTransfer(handle, endpoint, buffer, length);
    LogCall(VYR_LOG_QUERIES, r, "VYRPipeTransfer(%d, 0x%02X, %d bytes) moved %d", handle, endpoint,
            requested, r ? 0 : *length);
    return r;
}

int VYRSetLogOutput(const char* path, int levelMask) {
    int r = SetLogOutput(path, levelMask);
    // Only a failure is logged here.
    if (r)
        LogCall(VYR_LOG_CHANGES, r, "VYRSetLogOutput(\"%s\", %d)", path ? path : "(null)",
                levelMask);
    return r;
}

}  // extern "C"
