// SPDX-License-Identifier: GPL-3.0-or-later
// Validation of dialog fields with the standard texts ("Enter an integer.", "Enter a number
// between 0 and 0.99.", ...). A refused field is reported through ShowMessage and gets the
// focus with its text selected, so the dialog stays open on it.
#pragma once

#include <QString>
#include <optional>

class QLineEdit;

// The number a text holds, or none when it is not one (surrounding blanks allowed).
std::optional<double> ParseDialogNumber(const QString& text);
std::optional<long long> ParseDialogInteger(const QString& text);

// The value of the field when it is a number within [low, high]; otherwise shows the standard
// message, focuses the field and returns none.
std::optional<double> ValidateNumber(QLineEdit* field, double low, double high);
std::optional<int> ValidateInteger(QLineEdit* field, int low, int high);

// The bound as the messages write it: "0", "0.99", "65535".
QString FormatBound(double value);
