// SPDX-License-Identifier: GPL-3.0-or-later
// "Camera Port Settings": the choice of the camera device among those the library lists, or a
// typed name.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "acquisition/CameraSession.h"

class QComboBox;
class QLabel;

inline constexpr char kNoDevicesText[] = "No devices found.";

class CPortSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CPortSettingsDialog(QWidget* parent = nullptr);

    // Lists the library's cameras sorted by name, each with its code and description.
    void Scan();

    // After OK: the list's text with the chosen entry's code, or the typed-name code.
    // After Cancel: empty name, code 0.
    const std::string& ChosenName() const { return name_; }
    int ChosenCode() const { return code_; }
    const std::string& ChosenDescription() const { return chosenDescription_; }

    // Shows the dialog; the choice after OK, nothing after Cancel.
    static std::optional<DeviceChoice> Ask(QWidget* parent);

  public slots:
    void accept() override;
    void reject() override;

  private:
    void ShowDescription(int index);

    QComboBox* devices_ = nullptr;
    QLabel* description_ = nullptr;
    std::string name_;
    int code_ = 0;
    std::string chosenDescription_;
};
