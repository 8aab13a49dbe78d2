// SPDX-License-Identifier: GPL-3.0-or-later
// "Camera Port Settings": the choice of the camera device among those the library lists, or a
// typed name.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <thread>

#include "acquisition/CameraSession.h"

class QComboBox;
class QLabel;
class QPushButton;

inline constexpr char kNoDevicesText[] = "No devices found.";
inline constexpr char kScanningText[] = "Looking for devices...";

class CPortSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CPortSettingsDialog(QWidget* parent = nullptr);
    ~CPortSettingsDialog() override;

    // Starts listing the library's cameras, sorted by name, each with its code and
    // description. The list is asked for on a thread of its own, since a camera server on the
    // network may take seconds to answer; the dialog stays usable meanwhile.
    void Scan();
    bool Scanning() const { return scanning_; }

    // After OK: the list's text with the chosen entry's code, or the typed-name code.
    // After Cancel: empty name, code 0.
    const std::string& ChosenName() const { return name_; }
    int ChosenCode() const { return code_; }
    const std::string& ChosenDescription() const { return chosenDescription_; }

    // Shows the dialog; the choice after OK, nothing after Cancel.
    static std::optional<DeviceChoice> Ask(QWidget* parent);

  signals:
    void scanFinished();

  public slots:
    void accept() override;
    void reject() override;

  private:
    struct ScanResult;
    void ShowScan(const ScanResult& result);
    void ShowDescription(int index);
    void StopScan();

    QComboBox* devices_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* rescan_ = nullptr;
    std::thread scanThread_;
    bool scanning_ = false;
    std::string name_;
    int code_ = 0;
    std::string chosenDescription_;
};
