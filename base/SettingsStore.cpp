// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SettingsStore.h"

#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// The default is an in-memory backend, created on first use; InstallSettingsBackend replaces it.
std::unique_ptr<SettingsBackend>& Backend() {
    static std::unique_ptr<SettingsBackend> backend = std::make_unique<MemorySettingsBackend>();
    return backend;
}

// The C library's strtod follows LC_NUMERIC, which Qt sets from the environment; settings
// are always written with a decimal point, so they are read in the "C" locale.
locale_t CLocale() {
    // The "C" locale is created once and never freed.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

}  // namespace

std::optional<int> MemorySettingsBackend::ReadInt(const std::string& section,
                                                  const std::string& key) {
    // Values are keyed by the pair of section and key.
    auto it = values_.find({section, key});
    if (it == values_.end()) return std::nullopt;
    // strtol in base 10 ignores trailing text, so "12x" reads as 12, and text with no leading
    // number reads as 0.
    return static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

void MemorySettingsBackend::WriteInt(const std::string& section, const std::string& key,
                                     int value) {
    // Integers are stored as decimal text, so ReadString returns the same text.
    values_[{section, key}] = std::to_string(value);
}

std::optional<std::string> MemorySettingsBackend::ReadString(const std::string& section,
                                                             const std::string& key) {
    auto it = values_.find({section, key});
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettingsBackend::WriteString(const std::string& section, const std::string& key,
                                        const std::string& value) {
    values_[{section, key}] = value;
}

std::unique_ptr<SettingsBackend> InstallSettingsBackend(std::unique_ptr<SettingsBackend> backend) {
    // A null backend installs a fresh in-memory one; the previous backend is returned so that the
    // caller can put it back.
    if (!backend) backend = std::make_unique<MemorySettingsBackend>();
    std::swap(Backend(), backend);
    return backend;
}

int ReadSettingInt(const std::string& section, const std::string& key, int defaultValue) {
    // A missing key gives the default; a key that is present is parsed even when its text is not a
    // number.
    return Backend()->ReadInt(section, key).value_or(defaultValue);
}

void WriteSettingInt(const std::string& section, const std::string& key, int value) {
    Backend()->WriteInt(section, key, value);
}

std::string ReadSettingString(const std::string& section, const std::string& key,
                              const std::string& defaultText) {
    return Backend()->ReadString(section, key).value_or(defaultText);
}

void WriteSettingString(const std::string& section, const std::string& key,
                        const std::string& text) {
    Backend()->WriteString(section, key, text);
}

double ParseSettingDouble(const std::string& text) {
    // Text that does not parse gives 0.
    return strtod_l(text.c_str(), nullptr, CLocale());
}

std::string FormatSettingDouble(double value) {
    char text[400];
    // Fixed notation with six decimals turns 1.5 into "1.500000"; 400 characters hold even the
    // largest double written out in full.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(text, result.ptr);
}

double ReadSettingDouble(const std::string& section, const std::string& key,
                         const std::string& defaultText) {
    // The default text goes through the same parse, so it must be written with a decimal point as
    // well.
    return ParseSettingDouble(ReadSettingString(section, key, defaultText));
}

void WriteSettingDouble(const std::string& section, const std::string& key, double value) {
    WriteSettingString(section, key, FormatSettingDouble(value));
}
