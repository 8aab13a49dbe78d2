#include "LibraryCallLog.h"

#include <dlfcn.h>

#include <mutex>

#include "libvyr/libvyr.h"

namespace {

std::mutex logLock;
std::vector<std::string> calls;

void Record(std::string call) {
    std::lock_guard<std::mutex> guard(logLock);
    calls.push_back(std::move(call));
}

template <typename Function>
Function* Real(const char* name) {
    static_assert(sizeof(Function*) == sizeof(void*));
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<std::string> LibraryCalls() {
    std::lock_guard<std::mutex> guard(logLock);
    return calls;
}

std::vector<std::string> LibraryCalls(const std::string& function) {
    std::vector<std::string> matching;
    for (const auto& call : LibraryCalls())
        if (call == function || call.rfind(function + " ", 0) == 0) matching.push_back(call);
    return matching;
}

void ClearLibraryCalls() {
    std::lock_guard<std::mutex> guard(logLock);
    calls.clear();
}

extern "C" int VYRSetTDI(CameraHandle handle, int rate, int reserved) {
    Record("VYRSetTDI " + std::to_string(rate));
    static auto* real = Real<int(CameraHandle, int, int)>("VYRSetTDI");
    return real(handle, rate, reserved);
}

extern "C" int VYRSetDarkMode(CameraHandle handle, int dark) {
    Record("VYRSetDarkMode " + std::to_string(dark));
    static auto* real = Real<int(CameraHandle, int)>("VYRSetDarkMode");
    return real(handle, dark);
}

extern "C" int VYRDriveShutter(CameraHandle handle, int value) {
    Record("VYRDriveShutter " + std::to_string(value));
    static auto* real = Real<int(CameraHandle, int)>("VYRDriveShutter");
    return real(handle, value);
}

extern "C" int VYRSetFlushCount(CameraHandle handle, int count) {
    Record("VYRSetFlushCount " + std::to_string(count));
    static auto* real = Real<int(CameraHandle, int)>("VYRSetFlushCount");
    return real(handle, count);
}

extern "C" int VYRSetReadoutWindow(CameraHandle handle, int left, int top, int right, int bottom) {
    Record("VYRSetReadoutWindow " + std::to_string(left) + " " + std::to_string(top) + " " +
           std::to_string(right) + " " + std::to_string(bottom));
    static auto* real = Real<int(CameraHandle, int, int, int, int)>("VYRSetReadoutWindow");
    return real(handle, left, top, right, bottom);
}

extern "C" int VYRStartExposure(CameraHandle handle) {
    Record("VYRStartExposure");
    static auto* real = Real<int(CameraHandle)>("VYRStartExposure");
    return real(handle);
}

extern "C" int VYRStartVideo(CameraHandle handle) {
    Record("VYRStartVideo");
    static auto* real = Real<int(CameraHandle)>("VYRStartVideo");
    return real(handle);
}

extern "C" int VYRAbortExposure(CameraHandle handle) {
    Record("VYRAbortExposure");
    static auto* real = Real<int(CameraHandle)>("VYRAbortExposure");
    return real(handle);
}
