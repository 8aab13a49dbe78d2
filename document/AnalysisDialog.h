// SPDX-License-Identifier: GPL-3.0-or-later
// The modal "Analysis Settings" dialog: edits the stored defaults of section "Analysis".
// "Set Default" stores all six values and closes as if cancelled; "Apply" closes with
// QDialog::Accepted and hands the three contrast values to the caller without storing them.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class CAnalysisDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CAnalysisDialog(QWidget* parent = nullptr);

    // The values of the last successful validation.
    double LowCutoff() const { return lowCutoff_; }
    double HighCutoff() const { return highCutoff_; }
    double DisplayPower() const { return displayPower_; }

    // The controls, for tests that type into them.
    QLineEdit* LowCutoffField() const { return lowField_; }
    QLineEdit* HighCutoffField() const { return highField_; }
    QLineEdit* PowerField() const { return powerField_; }
    QCheckBox* DiscardBox() const { return discardBox_; }
    QLineEdit* DiscardPixelsField() const { return discardPixelsField_; }
    QLineEdit* SubtractOffsetField() const { return offsetField_; }
    QPushButton* SetDefaultButton() const { return setDefaultButton_; }
    QPushButton* ApplyButton() const { return applyButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    // The two closing buttons' steps.
    void OnSetDefault();
    void OnApply();

  private:
    bool Validate();

    QLineEdit* lowField_;
    QLineEdit* highField_;
    QLineEdit* powerField_;
    QCheckBox* discardBox_;
    QLineEdit* discardPixelsField_;
    QLineEdit* offsetField_;
    QPushButton* setDefaultButton_;
    QPushButton* applyButton_;
    QPushButton* cancelButton_;

    double lowCutoff_ = 0;
    double highCutoff_ = 0;
    double displayPower_ = 0;
    bool discard_ = false;
    int discardPixels_ = 0;
    int subtractOffset_ = 0;
};
