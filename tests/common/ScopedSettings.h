// SPDX-License-Identifier: GPL-3.0-or-later
// Gives a test its own in-memory settings store and puts the previous one back at scope end,
// so no test reads or leaves settings of another.
#pragma once

#include <memory>
#include <utility>

#include "base/SettingsStore.h"

class ScopedSettings {
  public:
    ScopedSettings() : previous_(InstallSettingsBackend(std::make_unique<MemorySettingsBackend>())) {}
    explicit ScopedSettings(std::unique_ptr<SettingsBackend> backend)
        : previous_(InstallSettingsBackend(std::move(backend))) {}
    ~ScopedSettings() { InstallSettingsBackend(std::move(previous_)); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

  private:
    std::unique_ptr<SettingsBackend> previous_;
};
