// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/QtSettingsBackend.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <climits>
#include <cstdlib>

namespace {

QString Path(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(key);
}

// An INI file holds every value as text, and a hand-edited one may hold anything: read the
// leading integer as the C library would ("12abc" is 12, "abc" is 0), clamped to int.
int ParseInt(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string ToText(const QVariant& value) {
    // An unquoted hand-written "a, b" comes back from an INI file as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().toStdString();
}

}  // namespace

QtSettingsBackend::QtSettingsBackend()
    : settings_(std::make_unique<QSettings>(QStringLiteral("Korvath"), QStringLiteral("Lumenta"))) {
}

QtSettingsBackend::QtSettingsBackend(const std::string& iniPath)
    : settings_(
          std::make_unique<QSettings>(QString::fromStdString(iniPath), QSettings::IniFormat)) {}

QtSettingsBackend::~QtSettingsBackend() = default;

std::optional<int> QtSettingsBackend::ReadInt(const std::string& section, const std::string& key) {
    QVariant value = settings_->value(Path(section, key));
    if (!value.isValid()) return std::nullopt;
    // The registry gives numbers; an INI file gives text, parsed here so that out-of-range
    // text clamps instead of wrapping.
    const int type = value.typeId();
    if (type == QMetaType::QString || type == QMetaType::QStringList ||
        type == QMetaType::QByteArray)
        return ParseInt(ToText(value));
    return value.toInt();
}

void QtSettingsBackend::WriteInt(const std::string& section, const std::string& key, int value) {
    settings_->setValue(Path(section, key), value);
    // Written through at once, as the registry does: a crash must not lose what was stored.
    settings_->sync();
}

std::optional<std::string> QtSettingsBackend::ReadString(const std::string& section,
                                                         const std::string& key) {
    QVariant value = settings_->value(Path(section, key));
    if (!value.isValid()) return std::nullopt;
    return ToText(value);
}

void QtSettingsBackend::WriteString(const std::string& section, const std::string& key,
                                    const std::string& value) {
    settings_->setValue(Path(section, key), QString::fromStdString(value));
    settings_->sync();
}
