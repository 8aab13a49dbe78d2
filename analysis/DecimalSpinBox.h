// SPDX-License-Identifier: GPL-3.0-or-later
// A number field that takes a typed decimal comma as the decimal point. The program reads and
// writes numbers with a point whatever the locale, and a plain spin box would take an operator's
// habitual "0,5" as a group separator and read 5.
#pragma once

#include <QDoubleSpinBox>

class CDecimalSpinBox : public QDoubleSpinBox {
  public:
    using QDoubleSpinBox::QDoubleSpinBox;

    QValidator::State validate(QString& text, int& pos) const override {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return QDoubleSpinBox::validate(text, pos);
    }
};
