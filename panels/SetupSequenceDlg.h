// SPDX-License-Identifier: GPL-3.0-or-later
// "Setup Sequence": where and under which names the frames of a sequence are saved, and how
// many are taken. The values live in the "Sequence" settings.
#pragma once

#include "acquisition/SequenceName.h"

#include <QDialog>
#include <optional>

#include "acquisition/CameraSession.h"

class QCheckBox;
class QLineEdit;

inline constexpr char kEmptyPrefixMessage[] = "Filename prefix is empty!";
inline constexpr char kEmptyPathMessage[] = "Filename path is empty!";
inline constexpr char kInvalidPathMessage[] = "Verify that the save path is valid!";

class CSetupSequenceDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CSetupSequenceDlg(QWidget* parent = nullptr);

    const SequenceSettings& Settings() const { return settings_; }
    // Shows the dialog; the settings after Begin, nothing after Cancel.
    static std::optional<SequenceSettings> Ask(QWidget* parent);

  public slots:
    // Begin: checks, then stores the values whether or not the checks passed.
    void accept() override;

  private:
    void BrowseFolder();

    QLineEdit* folder_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* count_ = nullptr;
    QCheckBox* appendSeq_ = nullptr;
    QCheckBox* appendDate_ = nullptr;
    QCheckBox* appendTime_ = nullptr;
    QCheckBox* appendFilter_ = nullptr;
    QCheckBox* overwrite_ = nullptr;
    SequenceSettings settings_;
};
