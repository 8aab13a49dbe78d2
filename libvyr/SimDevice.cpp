// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimDevice.h"

#include <cmath>

#include "libvyr/CallLog.h"
#include "libvyr/SimAccessories.h"
#include "libvyr/SimCamera.h"
#include "libvyr/SimConfig.h"
#include "libvyr/SimModels.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

// Adapts one SimCamera, which it owns, to the CameraDevice interface. Calls that depend on the
// configuration fetch CurrentConfig() on every call, so a configuration replaced while the device
// is open governs its later operations, faults included.
class SimDevice : public CameraDevice {
  public:
    explicit SimDevice(std::unique_ptr<SimCamera> camera) : c_(std::move(camera)) {}

    std::mutex& Mutex() override { return c_->Mutex(); }
    void Close() override { c_->Close(); }
    bool Closed() const override { return c_->Closed(); }

    int ReadModelName(std::string& name) override {
        name = c_->Model().name;
        return 0;
    }
    int ReadSerialText(std::string& serial) override {
        serial = c_->Serial();
        return 0;
    }
    int ReadFullArea(Area& area) override {
        area = c_->FullArea();
        return 0;
    }
    int ReadImagingArea(Area& area) override {
        area = c_->ImagingArea();
        return 0;
    }
    // The index is checked against the model's mode count before the modes array is read, so
    // negative and out-of-range values fail with an argument error.
    int ReadModeName(int index, std::string& name) override {
        if (index < 0 || index >= c_->Model().modeCount)
            return Fail(VYR_ERROR_ARGUMENT, "no such mode");
        name = c_->Model().modes[index].name;
        return 0;
    }
    int ReadModeIndex(int* index) override {
        *index = c_->ModeIndex();
        return 0;
    }
    int SelectMode(int index) override { return c_->SelectMode(index); }
    int CheckVideoSupport() override {
        return c_->Model().video ? 0 : Fail(VYR_ERROR_UNSUPPORTED, "model has no video");
    }

    int SetTdi(int rateUs, int reserved) override { return c_->SetTdi(rateUs, reserved); }
    int SetDarkMode(int dark) override { return c_->SetDarkMode(dark); }
    int DriveShutter(int value) override { return c_->DriveShutter(value); }
    int SetFlushCount(int count) override { return c_->SetFlushCount(count); }
    int SetBinX(int factor) override { return c_->SetBinX(factor); }
    int SetBinY(int factor) override { return c_->SetBinY(factor); }
    int SetReadoutWindow(int left, int top, int right, int bottom) override {
        return c_->SetReadoutWindow(left, top, right, bottom);
    }
    int SetExposureMs(int ms) override { return c_->SetExposureMs(ms); }
    int SetIdleFlushing(int on) override { return c_->SetIdleFlushing(on); }

    // The configuration passed is the one in force when the call is made, not the one the camera
    // was opened with.
    int StartExposure() override { return c_->StartExposure(*CurrentConfig()); }
    int StartVideo() override { return c_->StartVideo(); }
    int ReadState(unsigned int* status) override { return c_->ReadState(*CurrentConfig(), status); }
    int ReadTimeLeft(int* ms) override { return c_->ReadTimeLeft(ms); }
    int ReadImageRow(Lock& lock, unsigned short* row, int width) override {
        return c_->ReadImageRow(lock, *CurrentConfig(), row, width);
    }
    int ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes) override {
        return c_->ReadVideoFrame(lock, buffer, sizeBytes);
    }
    int Abort() override { return c_->Abort(); }
    int FinishExposure() override { return c_->FinishExposure(); }
    int FireTrigger() override { return c_->FireTrigger(); }

    // The fault check comes before the cooler is touched, so a simulated failure leaves the
    // previous set-point and on state unchanged.
    int SetCoolerTarget(double setPoint) override {
        if (CurrentConfig()->faultSetpoint)
            return Fail(VYR_ERROR_DEVICE, "simulated set-point failure");
        c_->Cooler().SetTarget(setPoint, SimCamera::Clock::now());
        return 0;
    }
    // The sensor channel reads the cooled sensor. Any other channel reads the base if the model
    // reports one, else the no-base value. Rounding to hundredths: 12.3456 becomes 1234.56, rounds
    // to 1235, and is returned as 12.35.
    int MeasureTemperature(int channel, double* value) override {
        if (CurrentConfig()->faultTemperature)
            return Fail(VYR_ERROR_DEVICE, "simulated temperature failure");
        const auto now = SimCamera::Clock::now();
        double t;
        if (channel == VYR_TEMPERATURE_SENSOR)
            t = c_->Cooler().SensorTemperature(now);
        else if (c_->Model().baseTemperature)
            t = c_->Cooler().BaseTemperature(now);
        else
            t = VYR_NO_BASE_TEMPERATURE;
        *value = std::round(t * 100.0) / 100.0;  // the sensors resolve 0.01 degrees
        return 0;
    }
    // Looked up by name in the current configuration, so a camera since dropped from it reports
    // 65535.
    int ReadSaturationLevel(int* level) override {
        const DeviceConfig* device = CurrentConfig()->FindCamera(c_->Name());
        *level = device ? device->maxAdu : 65535;
        return 0;
    }
    // Rounded to tenths of a percent: a duty of 37.46 becomes 374.6, rounds to 375, and is
    // returned as 37.5.
    int ReadCoolerDuty(double* percent) override {
        if (CurrentConfig()->faultDuty) return Fail(VYR_ERROR_DEVICE, "simulated duty failure");
        *percent = std::round(c_->Cooler().Duty(SimCamera::Clock::now()) * 10.0) / 10.0;
        return 0;
    }

  private:
    std::unique_ptr<SimCamera> c_;
};

}  // namespace

// Only cameras whose model is in the model table are listed. An entry with an unknown model is
// skipped without error, and Open rejects it as not found.
void SimBackend::ListCameras(std::vector<ScanEntry>& list) {
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    for (const DeviceConfig& d : config->cameras) {
        const ModelSpec* m = FindModel(d.model);
        if (m) list.push_back({m->deviceCode, d.name, m->description});
    }
}

// Coolers are kept per camera name, so a reconnect is given the same CoolerState. The ambient,
// range and rate are used only when a cooler is created; an existing one keeps the values it was
// built with until the generation changes.
std::shared_ptr<CoolerState> SimBackend::CoolerFor(const std::string& name, double ambient,
                                                   double maxDelta, double rate) {
    std::lock_guard lock(mutex_);
    // A new configuration starts every cooler afresh.
    uint64_t generation = ConfigGeneration();
    // On a new configuration generation every cooler is dropped from the map. A shared pointer
    // already handed out still keeps its cooler alive.
    if (generation != coolerGeneration_) {
        coolers_.clear();
        coolerGeneration_ = generation;
    }
    auto& cooler = coolers_[name];
    if (!cooler) cooler = std::make_shared<CoolerState>(ambient, maxDelta, rate);
    return cooler;
}

int SimBackend::Open(const std::string& name, int deviceCode, std::unique_ptr<CameraDevice>& out) {
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    const DeviceConfig* camera = config->FindCamera(name);
    const ModelSpec* model = camera ? FindModel(camera->model) : nullptr;
    if (!model) return Fail(VYR_ERROR_NOT_FOUND, "no such device");
    // Besides the model's own code, the generic camera code and kTypedNameCode are accepted. The
    // name is resolved first, so an unknown name fails as not found even if it is also listed for
    // a connect fault.
    if (deviceCode != model->deviceCode && deviceCode != VYR_DEVICE_CAMERA &&
        deviceCode != kTypedNameCode)
        return Fail(VYR_ERROR_NOT_FOUND, "device code does not match");
    if (config->ConnectRefused(name)) return Fail(VYR_ERROR_DEVICE, "simulated connect failure");
    // The cooler is fetched before the device is built, so the new SimCamera starts from the
    // thermal state the last connection left.
    auto cooler = CoolerFor(name, config->ambient, model->maxCoolingDelta, config->coolerRate);
    out = std::make_unique<SimDevice>(
        std::make_unique<SimCamera>(*camera, *model, config->seed, std::move(cooler)));
    return 0;
}

// Wheels and focusers are handled by the accessory functions, and the backend only forwards to
// them.
void SimBackend::ListWheels(std::vector<ScanEntry>& list) {
    ListSimWheels(list);
}
void SimBackend::ListFocusers(std::vector<ScanEntry>& list) {
    ListSimFocusers(list);
}
int SimBackend::OpenWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) {
    return OpenSimWheel(name, out);
}
int SimBackend::OpenFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) {
    return OpenSimFocuser(name, out);
}

// A function-local static, built on first use with thread-safe initialisation.
SimBackend& TheSimBackend() {
    static SimBackend backend;
    return backend;
}

}  // namespace vyrsim
