// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/AutoFocusRunner.h"

AutoFocusRunner::~AutoFocusRunner() {
    Abort();
    Wait();
}

bool AutoFocusRunner::Start(std::unique_ptr<IAutoFocusDevices> devices,
                            const AutoFocusSettings& settings, IAutoFocusReport& report) {
    // Refuses a second run while one is running, and refuses a null devices.
    if (running_.load() || !devices) return false;
    if (thread_.joinable()) thread_.join();  // the last run has reported; its thread is ending
    // Both flags are set before the thread starts. An earlier Abort therefore cannot end the new
    // run, and Running is true as soon as Start returns.
    abort_ = false;
    running_ = true;
    thread_ = std::thread([this, devices = std::move(devices), settings, &report] {
        const AutoFocusResult result = RunAutoFocus(*devices, settings, abort_, &report);
        report.Finished(result);
        // Cleared only after Finished returns, so Running stays true through the report.
        running_ = false;
    });
    return true;
}

void AutoFocusRunner::Wait() {
    if (thread_.joinable()) thread_.join();
}
