// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store on QSettings: the registry key Software\Korvath\Lumenta on Windows, an INI
// file under the XDG config folder elsewhere. Sections are groups, keys are keys.
#pragma once

#include <memory>
#include <string>

#include "base/SettingsStore.h"

class QSettings;

class QtSettingsBackend : public SettingsBackend {
  public:
    // The user's own store, organisation "Korvath", application "Lumenta".
    QtSettingsBackend();
    // An INI file at the given path; tests use it so that they never touch the user's store.
    explicit QtSettingsBackend(const std::string& iniPath);
    ~QtSettingsBackend() override;

    std::optional<int> ReadInt(const std::string& section, const std::string& key) override;
    void WriteInt(const std::string& section, const std::string& key, int value) override;
    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& key) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

  private:
    std::unique_ptr<QSettings> settings_;
};
