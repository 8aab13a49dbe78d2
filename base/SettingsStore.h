// SPDX-License-Identifier: GPL-3.0-or-later
// Per-user settings in sections and keys. The core reads and writes them through the six
// functions below without knowing where they live; the program installs the QSettings backend,
// tests install a temporary one. Until one is installed an in-memory store is used.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class SettingsBackend {
  public:
    virtual ~SettingsBackend() = default;
    virtual std::optional<int> ReadInt(const std::string& section, const std::string& key) = 0;
    virtual void WriteInt(const std::string& section, const std::string& key, int value) = 0;
    virtual std::optional<std::string> ReadString(const std::string& section,
                                                  const std::string& key) = 0;
    virtual void WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
};

// Keeps everything in memory; the default store and a convenient one for tests.
class MemorySettingsBackend : public SettingsBackend {
  public:
    std::optional<int> ReadInt(const std::string& section, const std::string& key) override;
    void WriteInt(const std::string& section, const std::string& key, int value) override;
    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& key) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

  private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

// Installs the store used by the functions below and returns the previous one.
std::unique_ptr<SettingsBackend> InstallSettingsBackend(std::unique_ptr<SettingsBackend> backend);

int ReadSettingInt(const std::string& section, const std::string& key, int defaultValue);
void WriteSettingInt(const std::string& section, const std::string& key, int value);
std::string ReadSettingString(const std::string& section, const std::string& key,
                              const std::string& defaultText);
void WriteSettingString(const std::string& section, const std::string& key,
                        const std::string& text);
// Reads the stored text (or defaultText when the key is missing) as a decimal number:
// "12abc" reads 12, "abc" reads 0. Independent of the process locale.
double ReadSettingDouble(const std::string& section, const std::string& key,
                         const std::string& defaultText);
// Stores the value as "%f" text: -10 is stored as "-10.000000".
void WriteSettingDouble(const std::string& section, const std::string& key, double value);

// The decimal conversions used above, shared with the dialogs that show stored numbers.
double ParseSettingDouble(const std::string& text);
std::string FormatSettingDouble(double value);
