// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/DataValidation.h"

#include <QLineEdit>
#include <cmath>

#include "base/OperatorHooks.h"

namespace {

// The message comes first; focus and selection then let the next keystroke replace the refused
// text.
void Refuse(QLineEdit* field, const QString& text) {
    ShowMessage(text.toStdString());
    field->setFocus();
    field->selectAll();
}

}  // namespace

std::optional<double> ParseDialogNumber(const QString& text) {
    // QString's conversion uses the C locale's decimal point, whatever the desktop's locale.
    bool ok = false;
    // Trimming accepts " 0.5 " as 0.5, while "0.5 s" fails to parse.
    const double value = text.trimmed().toDouble(&ok);
    // "nan" and "inf" parse, but no field takes them (a NaN would pass every range check).
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> ParseDialogInteger(const QString& text) {
    bool ok = false;
    // Base 10 reads "010" as ten and refuses "0x10".
    const long long value = text.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QString FormatBound(double value) {
    // The 'g' format with 15 significant digits drops trailing zeros: 0.99 prints "0.99", 65535
    // prints "65535".
    return QString::number(value, 'g', 15);
}

std::optional<double> ValidateNumber(QLineEdit* field, double low, double high) {
    const auto value = ParseDialogNumber(field->text());
    if (!value) {
        Refuse(field, "Enter a number.");
        return std::nullopt;
    }
    if (*value < low || *value > high) {
        Refuse(
            field,
            QString("Enter a number between %1 and %2.").arg(FormatBound(low), FormatBound(high)));
        return std::nullopt;
    }
    return value;
}

std::optional<int> ValidateInteger(QLineEdit* field, int low, int high) {
    const auto value = ParseDialogInteger(field->text());
    if (!value) {
        Refuse(field, "Enter an integer.");
        return std::nullopt;
    }
    // The range is checked on the long long before narrowing, so 4294967296 is refused instead of
    // wrapping.
    if (*value < low || *value > high) {
        Refuse(field, QString("Enter an integer between %1 and %2.").arg(low).arg(high));
        return std::nullopt;
    }
    return static_cast<int>(*value);
}
